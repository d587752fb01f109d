// Reserving a regular output file's blocks ahead of its writes (see
// block_reservation.h).
#include "block_reservation.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace quen {
namespace {

constexpr off_t kLeastStep = off_t(1) << 20;
constexpr off_t kMostStep = off_t(1) << 26;
// The most a count of the input reserves at once. A few bytes of input can
// stand for many gigabytes of output; taking them all from the disk before
// a sample is written would starve other programs for as long as the
// conversion runs, and for nothing if it is stopped. Past this, the writes
// reserve in steps as they go.
constexpr off_t kMostExpected = off_t(1) << 30;

#ifdef __linux__
bool on_memory_file_system(int fd) {
    struct statfs system;
    if (fstatfs(fd, &system) != 0) return true;  // unknown: leave it alone
    const auto type = static_cast<unsigned long>(system.f_type);
    return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}
#endif

}  // namespace

BlockReservation::BlockReservation(int fd) : fd_(fd) {
#ifdef __linux__
    struct stat info;
    position_ = lseek(fd, 0, SEEK_CUR);
    active_ = position_ >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              info.st_size == position_ && !on_memory_file_system(fd);
    start_ = reserved_end_ = std::max<off_t>(position_, 0);
#endif
}

// Truncating a file to its own size frees the blocks past its end and
// changes nothing else.
BlockReservation::~BlockReservation() {
    if (reserved_end_ == start_ && !call_failed_) return;  // nothing reserved
    struct stat info;
    if (fstat(fd_, &info) == 0 && (call_failed_ || info.st_size < reserved_end_) &&
        ftruncate(fd_, info.st_size) != 0) {
        // The blocks stay reserved until the file shrinks; its content is whole.
    }
}

void BlockReservation::expect(uint64_t size) {
    const off_t end = start_ + off_t(std::min<uint64_t>(size, uint64_t(kMostExpected)));
    if (active_ && end > reserved_end_) reserve(end - reserved_end_);
}

void BlockReservation::before_write(size_t size) {
    if (!active_) return;
    const off_t end = position_ + off_t(size);
    position_ = end;
    if (end <= reserved_end_) return;
    // Steps grow with what was written, so that a long file takes few calls.
    const off_t step = std::clamp<off_t>(end - start_, kLeastStep, kMostStep);
    reserve(end - reserved_end_ + step);
}

void BlockReservation::reserve(off_t length) {
#ifdef __linux__
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, reserved_end_, length) == 0) {
        reserved_end_ += length;
        return;
    }
#endif
    call_failed_ = true;  // it may still have reserved a part
    active_ = false;
}

}  // namespace quen
