/*
 * Compares the size a BMP header declares with the bytes the file holds from its pixel offset on,
 * and refuses a picture too large for them. Only a regular file with 54 readable bytes beginning
 * "BM" is judged; anything else passes.
 */
#include "picture_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace quen::player {
namespace {

constexpr uint32_t kRunLength8 = 1;
constexpr uint32_t kRunLength4 = 2;
// A run-length pair of two bytes stands for at most 255 pixels.
constexpr uint64_t kMostPixelsPerRunByte = 128;

// Reads count bytes, lowest first: 36 0C gives 0x0C36, or 3126. The result has room for four.
uint32_t le(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

bool picture_fits_its_file(const std::string& path, std::string* reason) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; fstat then rules out all
    // but regular files.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat info;
    unsigned char header[54] = {};
    const bool readable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                          read(fd, header, sizeof header) == ssize_t(sizeof header);
    close(fd);
    if (!readable || header[0] != 'B' || header[1] != 'M') return true;
    const uint64_t file_size = uint64_t(info.st_size);
    const uint64_t pixels_offset = le(header + 10, 4);
    const uint32_t info_size = le(header + 14, 4);
    uint64_t width, height;
    uint32_t bits, compression = 0;
    if (info_size == 12) {  // the old core header: 16-bit sizes
        width = le(header + 18, 2);
        height = le(header + 20, 2);
        bits = le(header + 24, 2);
    } else {
        width = uint64_t(std::llabs(int32_t(le(header + 18, 4))));
        height = uint64_t(std::llabs(int32_t(le(header + 22, 4))));  // negative: rows top first
        bits = le(header + 28, 2);
        compression = le(header + 30, 4);
    }
    // An offset past the end counts as no pixel bytes, where the subtraction would wrap round.
    const uint64_t pixel_bytes = file_size > pixels_offset ? file_size - pixels_offset : 0;
    bool fits;
    if (compression == kRunLength8 || compression == kRunLength4) {
        // An upper bound: 255 pixels in two bytes are 127.5 a byte, rounded up. Neither side
        // length exceeds 2^31, so their product fits 64 bits.
        fits = width * height <= pixel_bytes * kMostPixelsPerRunByte;
    } else {
        // Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, so 8 words or
        // 32 bytes.
        const uint64_t row_bytes = (width * (bits == 0 ? 32 : bits) + 31) / 32 * 4;
        fits = height == 0 || row_bytes <= pixel_bytes / height;  // no product that could overflow
    }
    if (fits) return true;
    *reason = path + ": the picture declares " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels, more than its " + std::to_string(file_size) + " bytes can hold";
    return false;
}

}  // namespace quen::player
