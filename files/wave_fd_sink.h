// The wave writer on a descriptor: a SampleSink whose samples the decoder
// renders as the wave file's bytes (its sample mask; prepare() swaps the bytes
// on a big-endian machine), and that writes them, reserving the file's blocks
// ahead when given a reservation.
//
// Into a regular file it can line its writes up on kWriteAlignment
// boundaries of the file: the page cache then takes each write in whole
// large pages, where writes that start and end a few bytes off a boundary
// (the samples follow a 44-byte header) fall back to small ones. The bytes
// of the last block past the last boundary are not copied: the sink keeps a
// pointer to them and writes them first with the next call, or in
// write_kept(), and the decoder leaves them untouched until then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

#include <quen/sample_sink.h>
#include "block_reservation.h"

namespace quen {

class WaveFdSink : public SampleSink {
public:
    static constexpr size_t kWriteAlignment = size_t(1) << 18;

    // reservation: reserves blocks ahead of the writes, or nullptr.
    explicit WaveFdSink(int fd, BlockReservation* reservation = nullptr)
        : fd_(fd), reservation_(reservation) {}
    // Lines the writes up on kWriteAlignment boundaries of the file;
    // `position` is the file offset the next byte goes to. For a regular
    // file written at its position only, and before the sink is handed to a
    // decoder.
    void align_writes(uint64_t position) {
        aligned_ = true;
        position_ = position;
    }
    void prepare(SampleBlock block) noexcept override;
    uint16_t sample_mask() const override;
    bool write(SampleBlock block) override { return write_blocks(&block, 1); }
    bool write_blocks(const SampleBlock* blocks, size_t count) override;
    bool keeps_last_block_end() const override { return aligned_; }
    bool write_kept() override;
    // The errno of the failed write, 0 if none failed.
    int error_number() const { return error_number_; }

private:
    static constexpr size_t kMostPieces = 16;
    bool write_pieces(const iovec* pieces, size_t count, size_t size);
    bool write_aligned(const SampleBlock* blocks, size_t count, bool keep_end);

    int fd_;
    BlockReservation* reservation_;
    int error_number_ = 0;
    bool aligned_ = false;
    // Alignment: the file offset of the first byte not written, and the end
    // of the last block kept from there, in the decoder's samples.
    uint64_t position_ = 0;
    const uint8_t* kept_ = nullptr;
    size_t kept_size_ = 0;
};

}  // namespace quen
