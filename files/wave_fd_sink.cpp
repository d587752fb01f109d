// The wave writer on a descriptor (see wave_fd_sink.h).
#include "wave_fd_sink.h"

#include <algorithm>
#include <cerrno>

#include "fd_io.h"
#include "wave_samples.h"

namespace quen {

// The decoder has applied kWaveSampleMask already.
void WaveFdSink::prepare(SampleBlock block) noexcept {
    order_wave_samples(block.samples, block.count);
}

uint16_t WaveFdSink::sample_mask() const { return kWaveSampleMask; }

bool WaveFdSink::write_pieces(const iovec* pieces, size_t count, size_t size) {
    if (reservation_ != nullptr) reservation_->before_write(size);
    if (write_all_vectors(fd_, pieces, count)) return true;
    error_number_ = errno;
    return false;
}

bool WaveFdSink::write_blocks(const SampleBlock* blocks, size_t count) {
    while (count != 0) {
        const size_t n = std::min(count, kMostPieces - 1);
        if (aligned_) {
            if (!write_aligned(blocks, n, n == count)) return false;
        } else {
            iovec pieces[kMostPieces];
            size_t size = 0;
            for (size_t i = 0; i < n; ++i) {
                pieces[i] = iovec{blocks[i].samples, 2 * blocks[i].count};
                size += pieces[i].iov_len;
            }
            if (!write_pieces(pieces, n, size)) return false;
        }
        blocks += n;
        count -= n;
    }
    return true;
}

// Writes the kept bytes and the blocks, at most kMostPieces - 1. With
// keep_end, the write stops at the last boundary when that lies inside the
// last block, whose end is then kept: only the last block of a call may be
// kept. Otherwise everything goes, and the next write starts off a boundary.
bool WaveFdSink::write_aligned(const SampleBlock* blocks, size_t count, bool keep_end) {
    iovec pieces[kMostPieces];
    size_t n = 0;
    if (kept_size_ != 0) pieces[n++] = iovec{const_cast<uint8_t*>(kept_), kept_size_};
    uint64_t end = position_ + kept_size_;
    for (size_t i = 0; i < count; ++i) {
        pieces[n++] = iovec{blocks[i].samples, 2 * blocks[i].count};
        end += 2 * blocks[i].count;
    }
    const uint64_t last_start = end - pieces[n - 1].iov_len;
    const uint64_t boundary = end - end % kWriteAlignment;
    size_t keep = 0;
    if (keep_end && count != 0 && boundary > last_start) keep = size_t(end - boundary);
    pieces[n - 1].iov_len -= keep;
    const size_t size = size_t(end - keep - position_);
    if (size != 0 && !write_pieces(pieces, n, size)) return false;
    position_ = end - keep;
    kept_ = static_cast<const uint8_t*>(pieces[n - 1].iov_base) + pieces[n - 1].iov_len;
    kept_size_ = keep;
    return true;
}

bool WaveFdSink::write_kept() {
    if (kept_size_ == 0) return true;
    const iovec piece{const_cast<uint8_t*>(kept_), kept_size_};
    if (!write_pieces(&piece, 1, kept_size_)) return false;
    position_ += kept_size_;
    kept_size_ = 0;
    return true;
}

}  // namespace quen
