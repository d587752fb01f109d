// The pull reader's source over a file descriptor (see file_source.h).
#include <quen/file_source.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quen {

FileSource::FileSource(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
        // The descriptor may already stand past the beginning of the file; that position becomes
        // offset 0 for seek().
        const off_t here = ::lseek(fd_, 0, SEEK_CUR);
        seekable_ = here >= 0;
        start_ = seekable_ ? uint64_t(here) : 0;
    }
}

FileSource::FileSource(const char* path) : name_(path) {
    do {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // A constructor has no status to return, so the failure is kept and each read() reports
        // it.
        open_status_ = make_error(ErrorKind::input_open, errno, name_);
        return;
    }
    owned_ = true;
    struct stat info {};
    seekable_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

FileSource::~FileSource() {
    if (owned_) ::close(fd_);
}

Status FileSource::read(uint8_t* out, size_t max, size_t& got) {
    // Cleared first, so that every error return leaves a count of 0. The end of the input is no
    // error: it gives an ok status with got at 0.
    got = 0;
    if (!open_status_.ok()) return open_status_;
    for (;;) {
        const ssize_t n = ::read(fd_, out, max);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(ErrorKind::input_read, errno, name_);
        got = size_t(n);
        return {};
    }
}

Status FileSource::seek(uint64_t offset) {
    if (!seekable_) return ByteSource::seek(offset);
    // Offsets count from start_, not from the file's beginning: with start_ at 44, seek(100) moves
    // to byte 144.
    if (::lseek(fd_, off_t(start_ + offset), SEEK_SET) < 0)
        return make_error(ErrorKind::input_read, errno, name_);
    return {};
}

}  // namespace quen
