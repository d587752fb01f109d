#include "wave_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder.h"
#include "wave_header.h"

namespace quen {
namespace {

constexpr size_t kReadBlock = 1 << 16;

Status error(ErrorKind kind, int error_number = 0) { return make_error(kind, error_number, {}); }

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size != 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Reads up to one block; returns the byte count, 0 at end of input, -1 on error.
ssize_t read_block(int fd, uint8_t* block) {
    for (;;) {
        const ssize_t got = ::read(fd, block, kReadBlock);
        if (got >= 0 || errno != EINTR) return got;
    }
}

class FdSink : public ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(const uint8_t* data, size_t size) override {
        if (write_all(fd_, data, size)) return true;
        error_number_ = errno;
        return false;
    }
    int error_number() const { return error_number_; }

private:
    int fd_;
    int error_number_ = 0;
};

bool is_seekable_file(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
}

// Counts the samples of the stream on in_fd. A pipe is copied into an
// unnamed temporary file on the way, which *source then names; a regular file
// is rewound and used itself.
Status count_samples(int in_fd, int* source, bool* source_is_copy, uint64_t* samples) {
    uint8_t block[kReadBlock];
    SampleCounter counter;
    *source = in_fd;
    *source_is_copy = false;
    off_t start = 0;
    if (is_seekable_file(in_fd)) {
        start = lseek(in_fd, 0, SEEK_CUR);
    } else {
        FILE* copy = std::tmpfile();
        if (copy == nullptr) return error(ErrorKind::input_read, errno);
        *source = dup(fileno(copy));
        std::fclose(copy);
        if (*source < 0) return error(ErrorKind::input_read, errno);
        *source_is_copy = true;
    }
    for (;;) {
        const ssize_t got = read_block(in_fd, block);
        if (got < 0) return error(ErrorKind::input_read, errno);
        if (got == 0) break;
        counter.feed(block, size_t(got));
        if (*source_is_copy && !write_all(*source, block, size_t(got)))
            return error(ErrorKind::input_read, errno);
    }
    if (lseek(*source, *source_is_copy ? 0 : start, SEEK_SET) < 0)
        return error(ErrorKind::input_read, errno);
    *samples = counter.samples();
    return {};
}

Status decode_to(int source, int out_fd, uint64_t expected_samples) {
    uint8_t block[kReadBlock];
    FdSink sink(out_fd);
    // The decoder's working storage is fixed and sizeable; keep it off the stack.
    auto decoder = std::make_unique<Decoder>(sink);
    for (;;) {
        const ssize_t got = read_block(source, block);
        if (got < 0) return error(ErrorKind::input_read, errno);
        if (got == 0) break;
        if (!decoder->feed(block, size_t(got))) return error(ErrorKind::output_write, sink.error_number());
    }
    if (!decoder->finish()) return error(ErrorKind::output_write, sink.error_number());
    // The header already promised this count; a file that changed under us breaks it.
    if (decoder->samples_written() != expected_samples) return error(ErrorKind::input_read, 0);
    return {};
}

bool path_is_existing_non_regular(const char* path, mode_t* mode) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    *mode = info.st_mode;
    return !S_ISREG(info.st_mode);
}

}  // namespace

Status convert_fd(int in_fd, int out_fd, const ConvertOptions& options, ConvertReport* report) {
    int source = -1;
    bool source_is_copy = false;
    uint64_t samples = 0;
    Status status = count_samples(in_fd, &source, &source_is_copy, &samples);
    if (status.ok()) {
        uint8_t header[kWaveHeaderSize];
        const bool clamped = write_wave_header(header, samples, options.size_field_limit);
        if (report != nullptr) *report = ConvertReport{samples, clamped};
        if (!write_all(out_fd, header, sizeof header))
            status = error(ErrorKind::output_write, errno);
        else
            status = decode_to(source, out_fd, samples);
    }
    if (source_is_copy && source >= 0) close(source);
    return status;
}

Status TemporaryOutput::create(const char* target_path) {
    discard();
    const size_t length = std::strlen(target_path);
    if (length == 0 || length >= sizeof target_path_)
        return make_error(ErrorKind::output_open, ENAMETOOLONG, target_path);
    std::memcpy(target_path_, target_path, length + 1);
    std::snprintf(temp_path_, sizeof temp_path_, "%s.XXXXXX", target_path);
    fd_ = mkostemp(temp_path_, O_CLOEXEC);
    if (fd_ < 0) {
        const int saved = errno;
        temp_path_[0] = '\0';
        return make_error(ErrorKind::output_open, saved, target_path);
    }
    // mkstemp makes the file private; a finished wave file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return {};
}

Status TemporaryOutput::commit(bool overwrite) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        const int saved = errno;
        discard();
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    int result = overwrite ? rename(temp_path_, target_path_)
                           : renameat2(AT_FDCWD, temp_path_, AT_FDCWD, target_path_, RENAME_NOREPLACE);
    if (result != 0 && !overwrite && errno == EINVAL) {
        // Filesystems without the no-replace rename: a hard link fails just as atomically.
        result = link(temp_path_, target_path_);
        if (result == 0) unlink(temp_path_);
    }
    if (result != 0) {
        const int saved = errno;
        discard();
        if (saved == EEXIST) return make_error(ErrorKind::output_exists, 0, target_path_);
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    temp_path_[0] = '\0';
    return {};
}

void TemporaryOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temp_path_[0] != '\0') unlink(temp_path_);
    temp_path_[0] = '\0';
}

Status convert_to_path(int in_fd, const char* out_path, const ConvertOptions& options,
                       ConvertReport* report) {
    Status status;
    mode_t out_mode = 0;
    if (path_is_existing_non_regular(out_path, &out_mode)) {
        // A device or a pipe is written in place: there is no file to replace.
        if (S_ISDIR(out_mode)) return make_error(ErrorKind::output_open, EISDIR, out_path);
        const int out_fd = open(out_path, O_WRONLY | O_CLOEXEC);
        if (out_fd < 0) return make_error(ErrorKind::output_open, errno, out_path);
        status = convert_fd(in_fd, out_fd, options, report);
        if (close(out_fd) != 0 && status.ok())
            status = make_error(ErrorKind::output_write, errno, out_path);
    } else if (!options.overwrite && access(out_path, F_OK) == 0) {
        return make_error(ErrorKind::output_exists, 0, out_path);
    } else {
        TemporaryOutput output;
        status = output.create(out_path);
        if (!status.ok()) return status;
        if (options.on_temporary_file != nullptr) options.on_temporary_file(output.temporary_path());
        status = convert_fd(in_fd, output.fd(), options, report);
        if (status.ok())
            status = output.commit(options.overwrite);
        else
            output.discard();
        if (options.on_temporary_file != nullptr) options.on_temporary_file(nullptr);
    }
    if (!status.ok() && status.path.empty() && status.kind != ErrorKind::input_read)
        status.path = out_path;
    return status;
}

Status convert_file(const char* in_path, const char* out_path, const ConvertOptions& options,
                    ConvertReport* report) {
    const int in_fd = open(in_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return make_error(ErrorKind::input_open, errno, in_path);
    struct stat info;
    Status status;
    if (fstat(in_fd, &info) == 0 && S_ISDIR(info.st_mode))
        status = make_error(ErrorKind::input_open, EISDIR, in_path);
    else
        status = convert_to_path(in_fd, out_path, options, report);
    close(in_fd);
    if (!status.ok() && status.path.empty()) status.path = in_path;
    return status;
}

}  // namespace quen
