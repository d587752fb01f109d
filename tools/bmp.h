// A small RGB raster and its encoding as an uncompressed 24-bit BMP file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quen::tools {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels row by row, top row first.
class Image {
public:
    Image(int width, int height, Rgb fill = {});

    int width() const { return width_; }
    int height() const { return height_; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    // (x, y) must lie inside the image.
    Rgb at(int x, int y) const { return pixels_[index(x, y)]; }
    // Points outside the image are ignored, so shapes may overhang the border.
    void set(int x, int y, Rgb colour);

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + std::size_t(x); }

    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

// Bytes of one pixel row in the file: three per pixel, padded to a multiple of four.
uint32_t bmp_row_stride(int width);

// The whole file: 14-byte file header, 40-byte info header, then the rows
// bottom row first, each pixel as blue, green, red. Every header field is
// written byte by byte in little-endian order, whatever the host's byte order.
std::vector<uint8_t> encode_bmp(const Image& image);

}  // namespace quen::tools
