// Reserving a regular output file's blocks ahead of its writes (Linux; a
// no-op elsewhere).
//
// Where the file system allocates blocks only when they are written back,
// each written page otherwise takes a reservation of its own; writing into
// blocks reserved in large steps takes a tenth to a quarter less time on
// ext4. The reservation keeps the file's size. Told where the file ends, it
// reserves to there in one step (a gigabyte at most, then steps); otherwise
// steps grow with the file, and whatever lies past its end is given back at
// the end. Memory file systems have no blocks to reserve and are left alone,
// and so is a file that is not written at its end. Reserving is only a
// speed-up: a file system that cannot reserve, or has no room for a step, is
// simply written without it, and a full disk is still reported by the write
// itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace quen {

class BlockReservation {
public:
    explicit BlockReservation(int fd);
    // Gives back the blocks reserved past the end of the file.
    ~BlockReservation();
    BlockReservation(const BlockReservation&) = delete;
    BlockReservation& operator=(const BlockReservation&) = delete;

    bool active() const { return active_; }
    // The file will hold `size` more bytes after its position of now.
    void expect(uint64_t size);
    // Called before `size` more bytes are written at the file's position.
    void before_write(size_t size);

private:
    void reserve(off_t length);

    int fd_;
    bool active_ = false;
    bool call_failed_ = false;
    off_t start_ = 0;
    off_t position_ = 0;
    off_t reserved_end_ = 0;
};

}  // namespace quen
