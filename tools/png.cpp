// PNG encoding: chunks with their CRC, and the zlib wrapping of stored deflate blocks.
#include "png.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace quen::tools {

namespace {

constexpr uint8_t kColourTypeTruecolour = 2;
// A stored block gives its length in 16 bits, so longer data has to be split.
constexpr size_t kLargestStoredBlock = 65535;

// Entry n is what eight single-bit CRC steps make of the byte n, worked out at compile time, so
// crc32 needs one lookup per byte.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        // Reducing at each step keeps both sums below 65521, so nothing overflows and each fits
        // its 16-bit half. The single byte 97 gives a = b = 98, hence 0x00620062.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put_u32_be(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t((value >> shift) & 0xFF));
}

void put_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& body) {
    put_u32_be(out, uint32_t(body.size()));
    // The length above counts the body alone, but the CRC covers type and body, so the start of
    // the type is remembered.
    const size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32_be(out, crc32(out.data() + type_at, out.size() - type_at));
}

// zlib stream (no compression) of the raw bytes.
std::vector<uint8_t> stored_zlib(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    // Runs at least once, because even empty data needs a block marked as last. 100000 bytes
    // become blocks of 65535 and 34465.
    do {
        const size_t size = std::min(kLargestStoredBlock, raw.size() - at);
        const bool last = at + size == raw.size();
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        out.push_back(uint8_t(size & 0xFF));
        out.push_back(uint8_t(size >> 8));
        // The length is repeated with its bits inverted, as deflate requires. Both fields are
        // little-endian, unlike the checksum at the end.
        out.push_back(uint8_t(~size & 0xFF));
        out.push_back(uint8_t((~size >> 8) & 0xFF));
        out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + size));
        at += size;
    } while (at < raw.size());
    // Taken over the raw bytes, without the block headers.
    put_u32_be(out, adler32(raw));
    return out;
}

}  // namespace

std::vector<uint8_t> encode_png(const Image& image) {
    std::vector<uint8_t> header;
    put_u32_be(header, uint32_t(image.width()));
    put_u32_be(header, uint32_t(image.height()));
    header.insert(header.end(), {8, kColourTypeTruecolour, 0, 0, 0});  // depth, colour, deflate, filter, no interlace

    std::vector<uint8_t> rows;
    // A row takes one filter byte plus three per pixel: 32 x 32 pixels need 32 * 97 = 3104 bytes.
    rows.reserve(size_t(image.height()) * (1 + 3 * size_t(image.width())));
    for (int y = 0; y < image.height(); ++y) {
        rows.push_back(0);  // filter type None
        for (int x = 0; x < image.width(); ++x) {
            const Rgb p = image.at(x, y);
            rows.insert(rows.end(), {p.r, p.g, p.b});
        }
    }

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG wants IHDR first and IEND last.
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", stored_zlib(rows));
    put_chunk(out, "IEND", {});
    return out;
}

Image enlarged(const Image& image, int factor) {
    if (factor < 1) throw std::invalid_argument("the enlargement factor must be at least 1");
    Image out(image.width() * factor, image.height() * factor);
    // Integer division repeats each source pixel as a factor x factor block: with factor 3,
    // columns 3 to 5 all read source column 1. Edges stay hard because nothing is blended.
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) out.set(x, y, image.at(x / factor, y / factor));
    return out;
}

}  // namespace quen::tools
