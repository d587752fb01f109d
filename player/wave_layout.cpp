/*
 * Finds the samples of an open wave file by walking its chunks from the end of the 12-byte RIFF
 * header. The format chunk must come before the data chunk and describe the one format accepted.
 * The layout is filled in only on success, the reason only on failure. Reads name their own
 * offset, so the descriptor's position does not move.
 */
#include "wave_layout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quen::player {
namespace {

constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;
// Chunks before the samples are skipped, but only so many of them.
constexpr int kMostChunks = 64;

// Starts from the last byte, the highest: 44 AC 00 00 in hex gives 0xAC44, which is 44100.
uint32_t little_endian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// pread() may return less than asked, so it is repeated until size bytes are in; the end of the
// file before that counts as failure.
bool read_exactly(int fd, uint64_t offset, unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += size_t(got);
    }
    return true;
}

bool fail(std::string* reason, const char* text) {
    *reason = text;
    return false;
}

}  // namespace

bool read_wave_layout(int fd, uint64_t file_size, WaveLayout* layout, std::string* reason) {
    unsigned char riff[12];
    if (!read_exactly(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail(reason, "not a wave file");
    bool format_seen = false;
    uint64_t offset = sizeof riff;
    for (int chunk = 0; chunk < kMostChunks; ++chunk) {
        unsigned char head[8];
        if (!read_exactly(fd, offset, head, sizeof head)) return fail(reason, "the wave file holds no samples");
        const uint32_t size = little_endian(head + 4, 4);
        offset += sizeof head;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char format[16];
            // A longer format chunk is accepted: its first 16 bytes are read and the rest is
            // skipped with the chunk.
            if (size < sizeof format || !read_exactly(fd, offset, format, sizeof format))
                return fail(reason, "the wave file's format is cut short");
            const bool playable = little_endian(format, 2) == 1 && little_endian(format + 2, 2) == 1 &&
                                  little_endian(format + 4, 4) == 44100 && little_endian(format + 14, 2) == 16;
            if (!playable) return fail(reason, "not a 16-bit mono 44100 Hz wave file");
            format_seen = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!format_seen) return fail(reason, "the wave file's samples come before their format");
            const uint64_t available = file_size > offset ? file_size - offset : 0;
            layout->data_offset = offset;
            // The declared size is cut to what the file holds: 5000 bytes declared at offset 44 of
            // a 1044-byte file become 1000.
            layout->data_bytes = size == kSizeUnknown ? available : std::min<uint64_t>(size, available);
            return true;
        }
        // Without a size the next chunk cannot be found. Going on would also add 1 to 0xFFFFFFFF,
        // which wraps to 0 in 32 bits.
        if (size == kSizeUnknown) break;
        offset += size + (size & 1);  // chunks are padded to an even length
    }
    return fail(reason, "the wave file holds no samples");
}

}  // namespace quen::player
