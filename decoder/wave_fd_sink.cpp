// The wave writer on a descriptor (see wave_fd_sink.h).
#include "wave_fd_sink.h"

#include <cerrno>
#include <sys/uio.h>

#include "fd_io.h"
#include "wave_samples.h"

namespace quen {

// Turns the samples into file bytes in place; write_blocks() sends that same memory as it stands,
// so a block must pass through here exactly once before it is written.
void WaveFdSink::prepare(SampleBlock block) noexcept {
    encode_wave_samples(block.samples, block.count);
}

// Writes in batches of up to 16 pieces: 40 blocks go as 16, 16 and 8. A failure ends it with
// earlier batches already written.
bool WaveFdSink::write_blocks(const SampleBlock* blocks, size_t count) {
    constexpr size_t kMostPieces = 16;
    while (count != 0) {
        iovec pieces[kMostPieces];
        const size_t n = count < kMostPieces ? count : kMostPieces;
        size_t size = 0;
        for (size_t i = 0; i < n; ++i) {
            pieces[i] = iovec{blocks[i].samples, 2 * blocks[i].count};
            size += pieces[i].iov_len;
        }
        if (reservation_ != nullptr) reservation_->before_write(size);
        if (!write_all_vectors(fd_, pieces, n)) {
            error_number_ = errno;
            return false;
        }
        blocks += n;
        count -= n;
    }
    return true;
}

}  // namespace quen
