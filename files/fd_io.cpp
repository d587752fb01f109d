// Plain descriptor I/O for the file edge (see fd_io.h).
#include "fd_io.h"

namespace quen {

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size != 0) {
        // A call may take only part of the data: if 10 of 16 bytes go out, the loop comes round
        // again for the other 6.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // Interrupted before any byte was taken, so the same range is simply tried again.
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool write_all_vectors(int fd, const iovec* pieces, size_t count) {
    constexpr size_t kMostVectors = 16;
    while (count != 0) {
        // Larger counts go out in batches, in order: 20 pieces make one call of 16 and one of 4.
        const size_t n = count < kMostVectors ? count : kMostVectors;
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) total += pieces[i].iov_len;
        const ssize_t written = ::writev(fd, pieces, int(n));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (size_t(written) != total) {
            // A short write: finish these pieces one by one.
            size_t skip = size_t(written);
            // skip counts the bytes already written, used up piece by piece. With pieces of 44 and
            // 100 bytes and 60 written, the first is passed over whole and the second resumes at
            // byte 16 for its last 84.
            for (size_t i = 0; i < n; ++i) {
                const size_t done = skip < pieces[i].iov_len ? skip : pieces[i].iov_len;
                skip -= done;
                const auto* base = static_cast<const uint8_t*>(pieces[i].iov_base);
                if (!write_all(fd, base + done, pieces[i].iov_len - done)) return false;
            }
        }
        pieces += n;
        count -= n;
    }
    return true;
}

bool pwrite_all(int fd, const uint8_t* data, size_t size, off_t offset) {
    while (size != 0) {
        const ssize_t put = ::pwrite(fd, data, size, offset);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= size_t(put);
        // pwrite does not move the file position, so the offset must advance in step with data.
        offset += put;
    }
    return true;
}

}  // namespace quen
