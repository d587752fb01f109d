// Encoding of an RGB raster as a PNG file, for the desktop icon.
#pragma once

#include <cstdint>
#include <vector>

#include "bmp.h"

namespace quen::tools {

// A truecolour 8-bit PNG: signature, IHDR, one IDAT holding the rows
// (filter 0) in uncompressed deflate blocks, IEND. Icons are small, so
// leaving the data uncompressed costs little and keeps the encoder short.
std::vector<uint8_t> encode_png(const Image& image);

// The image with every pixel repeated factor times each way.
Image enlarged(const Image& image, int factor);

}  // namespace quen::tools
