/*
 * Holds a raster in memory and turns it into the bytes of a BMP file. Pixels sit in one flat array
 * that the constructor fills and set() changes. encode_bmp() appends both headers and then the
 * rows to a single vector in file order. Nothing is patched afterwards, so the row stride and
 * total size are worked out before the first byte is written.
 */
#include "bmp.h"

#include <stdexcept>

namespace quen::tools {

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint16_t kBitsPerPixel = 24;
// 72 dots per inch, the customary default, in pixels per metre.
constexpr int32_t kPixelsPerMetre = 2835;

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t((value >> shift) & 0xFF));
}

// The conversion to unsigned keeps the two's complement bit pattern.
void put_i32(std::vector<uint8_t>& out, int32_t value) { put_u32(out, uint32_t(value)); }

}  // namespace

Image::Image(int width, int height, Rgb fill) : width_(width), height_(height) {
    // The limit keeps every size field of the file well inside 32 bits.
    if (width < 1 || height < 1 || width > 8192 || height > 8192)
        throw std::invalid_argument("image size must be 1..8192 pixels each way");
    pixels_.assign(size_t(width) * size_t(height), fill);
}

void Image::set(int x, int y, Rgb colour) {
    // index() does no range check, and an x just past the right edge would land in the next row.
    if (contains(x, y)) pixels_[index(x, y)] = colour;
}

// Integer division rounds up to a multiple of four: width 5 gives 15 bytes, and (15 + 3) / 4 * 4 =
// 16.
uint32_t bmp_row_stride(int width) { return (uint32_t(width) * 3 + 3) / 4 * 4; }

std::vector<uint8_t> encode_bmp(const Image& image) {
    const uint32_t stride = bmp_row_stride(image.width());
    // At the 8192 x 8192 limit this is 24576 * 8192 = 201326592, which fits in 32 bits.
    const uint32_t pixel_bytes = stride * uint32_t(image.height());
    const uint32_t data_offset = kFileHeaderSize + kInfoHeaderSize;

    std::vector<uint8_t> out;
    out.reserve(data_offset + pixel_bytes);

    out.push_back('B');
    out.push_back('M');
    put_u32(out, data_offset + pixel_bytes);  // file size
    put_u16(out, 0);                          // reserved
    put_u16(out, 0);                          // reserved
    put_u32(out, data_offset);

    put_u32(out, kInfoHeaderSize);
    put_i32(out, image.width());
    put_i32(out, image.height());  // positive: rows stored bottom-up
    put_u16(out, 1);               // colour planes
    put_u16(out, kBitsPerPixel);
    put_u32(out, 0);  // no compression
    put_u32(out, pixel_bytes);
    put_i32(out, kPixelsPerMetre);
    put_i32(out, kPixelsPerMetre);
    put_u32(out, 0);  // no palette
    put_u32(out, 0);  // all colours important

    // Between 0 and 3 zero bytes per row; width 5 needs 16 - 15 = 1.
    const size_t padding = stride - uint32_t(image.width()) * 3;
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const Rgb p = image.at(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
        out.insert(out.end(), padding, 0);
    }
    return out;
}

}  // namespace quen::tools
