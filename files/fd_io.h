// Plain descriptor I/O for the file edge: whole writes, gathered writes, and
// the one loop that reads a descriptor to its end, feeding a decoder or a
// counter. EINTR is retried everywhere; errors leave errno set.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <quen/decoder.h>
#include <quen/status.h>

namespace quen {

inline constexpr size_t kReadBlock = 1 << 16;

// Writes all of data; false on an error.
bool write_all(int fd, const uint8_t* data, size_t size);
// Writes the pieces in order with as few calls as the system allows.
bool write_all_vectors(int fd, const iovec* pieces, size_t count);
// Writes all of data at offset, leaving the file position alone.
bool pwrite_all(int fd, const uint8_t* data, size_t size, off_t offset);

// Reads fd to its end, handing each block to take(data, size); a false from
// take stops the loop. Returns input_read with the errno on a read error.
template <class Take>
Status read_to_end(int fd, Take&& take) {
    const auto block = std::make_unique<uint8_t[]>(kReadBlock);
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kReadBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return make_error(ErrorKind::input_read, errno, {});
        if (got == 0 || !take(block.get(), size_t(got))) return {};
    }
}

// Feeds the decoder everything fd holds and finishes it. An output_write
// failure carries write_errno(), the error its sink met.
template <class WriteErrno>
Status decode_fd(int fd, Decoder& decoder, WriteErrno&& write_errno) {
    bool stopped = false;
    const Status read = read_to_end(fd, [&](const uint8_t* data, size_t size) {
        stopped = !decoder.feed(data, size);
        return !stopped;
    });
    if (!read.ok()) return read;
    if (stopped || !decoder.finish()) return make_error(ErrorKind::output_write, write_errno(), {});
    return {};
}

}  // namespace quen
