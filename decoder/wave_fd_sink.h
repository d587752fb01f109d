// The wave writer on a descriptor: a SampleSink that encodes the decoder's
// samples as the wave file's bytes, in place, as each block is rendered, and
// writes them, reserving the file's blocks ahead when given a reservation.
#pragma once

#include <quen/sample_sink.h>
#include "block_reservation.h"

namespace quen {

class WaveFdSink : public SampleSink {
public:
    // reservation: reserves blocks ahead of the writes, or nullptr.
    explicit WaveFdSink(int fd, BlockReservation* reservation = nullptr)
        : fd_(fd), reservation_(reservation) {}
    void prepare(SampleBlock block) noexcept override;
    bool write(SampleBlock block) override { return write_blocks(&block, 1); }
    bool write_blocks(const SampleBlock* blocks, size_t count) override;
    // The errno of the failed write, 0 if none failed.
    int error_number() const { return error_number_; }

private:
    int fd_;
    BlockReservation* reservation_;
    int error_number_ = 0;
};

}  // namespace quen
