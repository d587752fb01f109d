#include "wave_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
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

// Writes the blocks in order with as few calls as the system allows.
bool write_all_blocks(int fd, const ByteBlock* blocks, size_t count) {
    constexpr size_t kMostVectors = 16;
    while (count != 0) {
        iovec vectors[kMostVectors];
        const size_t n = count < kMostVectors ? count : kMostVectors;
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) {
            vectors[i].iov_base = const_cast<uint8_t*>(blocks[i].data);
            vectors[i].iov_len = blocks[i].size;
            total += blocks[i].size;
        }
        const ssize_t written = ::writev(fd, vectors, int(n));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (size_t(written) != total) {
            // A short write: finish these blocks one by one.
            size_t skip = size_t(written);
            for (size_t i = 0; i < n; ++i) {
                const size_t done = skip < blocks[i].size ? skip : blocks[i].size;
                skip -= done;
                if (!write_all(fd, blocks[i].data + done, blocks[i].size - done)) return false;
            }
        }
        blocks += n;
        count -= n;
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

// Counts the samples of a regular input file on a thread of its own, reading
// it with pread, while the decoder reads the same file and renders.
class BackgroundCount {
public:
    BackgroundCount(int fd, off_t start) : fd_(fd), start_(start) {}
    BackgroundCount(const BackgroundCount&) = delete;
    BackgroundCount& operator=(const BackgroundCount&) = delete;
    ~BackgroundCount() {
        if (thread_.joinable()) thread_.join();
    }

    // False when no thread could be started.
    bool start() {
        try {
            thread_ = std::thread([this] { count(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Waits for the count.
    const Status& result(uint64_t* samples) {
        if (thread_.joinable()) thread_.join();
        *samples = samples_;
        return status_;
    }

    // Counts on the calling thread instead; for a short input that is done
    // before a new thread would run.
    void count_here() { count(); }

    // Without waiting: true, with the count, once the count has succeeded.
    bool ready(uint64_t* samples) const {
        if (!counted_.load(std::memory_order_acquire)) return false;
        *samples = samples_;
        return true;
    }

private:
    void count() {
        auto block = std::make_unique<uint8_t[]>(kReadBlock);
        SampleCounter counter;
        off_t offset = start_;
        for (;;) {
            const ssize_t got = pread(fd_, block.get(), kReadBlock, offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                status_ = error(ErrorKind::input_read, errno);
                return;
            }
            if (got == 0) break;
            counter.feed(block.get(), size_t(got));
            offset += got;
        }
        samples_ = counter.samples();
        counted_.store(true, std::memory_order_release);
    }

    int fd_;
    off_t start_;
    std::thread thread_;
    Status status_;
    uint64_t samples_ = 0;
    std::atomic<bool> counted_{false};
};

// Reserves the blocks of a regular output file ahead of its writes. Where
// the file system allocates blocks only when they are written back, each
// written page otherwise takes a reservation of its own; writing into blocks
// reserved in large steps takes a tenth to a third less time on ext4. The
// reservation keeps the file's size. Once a count of the input's samples
// tells where the file ends, the rest is reserved in one step to that end;
// until then steps grow with the file, and whatever lies past its end is
// given back at the end. Memory file systems have no blocks to reserve and
// are left alone, and so is a file that is not written at its end. Reserving
// is only a speed-up: a file system that cannot reserve, or has no room for
// a step, is simply written without it, and a full disk is still reported by
// the write itself.
class BlockReservation {
public:
    explicit BlockReservation(int fd) : fd_(fd) {
        struct stat info;
        struct statfs system;
        position_ = lseek(fd, 0, SEEK_CUR);
        active_ = position_ >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  info.st_size == position_ && fstatfs(fd, &system) == 0 &&
                  !is_memory_file_system(system);
        start_ = reserved_end_ = position_;
    }
    BlockReservation(const BlockReservation&) = delete;
    BlockReservation& operator=(const BlockReservation&) = delete;

    // Gives back the blocks reserved past the end of the file; truncating a
    // file to its own size frees them and changes nothing else.
    ~BlockReservation() {
        if (reserved_end_ == start_ && !call_failed_) return;  // nothing reserved
        struct stat info;
        if (fstat(fd_, &info) == 0 && (call_failed_ || info.st_size < reserved_end_))
            (void)ftruncate(fd_, info.st_size);
    }

    bool active() const { return active_; }

    // The count of the samples that follow the file's position, once it is ready.
    void end_from(const BackgroundCount* count) { count_ = count; }

    // Called before `size` more bytes are written at the file's position.
    void before_write(size_t size) {
        if (!active_) return;
        const off_t end = position_ + off_t(size);
        uint64_t samples = 0;
        if (count_ != nullptr && count_->ready(&samples)) {
            count_ = nullptr;
            const off_t file_end = start_ + off_t(2 * samples);
            if (file_end > reserved_end_) reserve(file_end - reserved_end_);
        }
        position_ = end;
        if (end <= reserved_end_ || !active_) return;
        // Steps grow with what was written, so that a long file takes few calls.
        const off_t step = std::clamp<off_t>(end - start_, kLeastStep, kMostStep);
        reserve(end - reserved_end_ + step);
    }

private:
    static constexpr off_t kLeastStep = off_t(1) << 20;
    static constexpr off_t kMostStep = off_t(1) << 26;

    static bool is_memory_file_system(const struct statfs& system) {
        const auto type = static_cast<unsigned long>(system.f_type);
        return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
    }

    void reserve(off_t length) {
        if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, reserved_end_, length) != 0) {
            call_failed_ = true;  // it may still have reserved a part
            active_ = false;
            return;
        }
        reserved_end_ += length;
    }

    int fd_;
    const BackgroundCount* count_ = nullptr;
    bool active_ = false;
    bool call_failed_ = false;
    off_t start_ = 0;
    off_t position_ = 0;
    off_t reserved_end_ = 0;
};

// Offset of the next byte written to fd in its file; 0 for a pipe or a device.
uint64_t file_position(int fd) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    return position > 0 ? uint64_t(position) : 0;
}

class FdSink : public ByteSink {
public:
    // reservation: reserves blocks ahead of the writes, or nullptr.
    explicit FdSink(int fd, BlockReservation* reservation = nullptr)
        : fd_(fd), reservation_(reservation), start_(file_position(fd)) {}
    bool write(const uint8_t* data, size_t size) override {
        if (reservation_ != nullptr) reservation_->before_write(size);
        if (write_all(fd_, data, size)) return true;
        error_number_ = errno;
        return false;
    }
    bool write_blocks(const ByteBlock* blocks, size_t count) override {
        if (reservation_ != nullptr) {
            size_t size = 0;
            for (size_t i = 0; i < count; ++i) size += blocks[i].size;
            reservation_->before_write(size);
        }
        if (write_all_blocks(fd_, blocks, count)) return true;
        error_number_ = errno;
        return false;
    }
    uint64_t destination_offset() const override { return start_; }
    int error_number() const { return error_number_; }

private:
    int fd_;
    BlockReservation* reservation_;
    uint64_t start_;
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

// The decoder's working storage is fixed and sizeable; keep it off the stack.
std::unique_ptr<Decoder> make_decoder(ByteSink& sink, const ConvertOptions& options) {
    if (options.render_threads < 0) return std::make_unique<Decoder>(sink);
    return std::make_unique<Decoder>(sink, unsigned(options.render_threads));
}

Status decode_to(int source, int out_fd, uint64_t expected_samples, const ConvertOptions& options) {
    uint8_t block[kReadBlock];
    FdSink sink(out_fd);
    auto decoder = make_decoder(sink, options);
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

// A regular output file that is not in append mode can take its header last:
// a provisional header goes first, and once the samples are written the true
// one replaces it, so that no counting pass is needed.
bool takes_header_last(int fd, off_t* start) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || !is_seekable_file(fd)) return false;
    *start = lseek(fd, 0, SEEK_CUR);
    return *start >= 0;
}

Status convert_header_last(int in_fd, int out_fd, off_t header_offset,
                           const ConvertOptions& options, ConvertReport* report) {
    uint8_t header[kWaveHeaderSize];
    write_wave_header(header, 0, options.size_field_limit);
    if (!write_all(out_fd, header, sizeof header)) return error(ErrorKind::output_write, errno);
    auto block = std::make_unique<uint8_t[]>(kReadBlock);
    BlockReservation reservation(out_fd);
    // A regular input is counted, a long one alongside the decoding, so that
    // the output's blocks are reserved to its end and none past it are left
    // to give back.
    constexpr off_t kCountHereBytes = off_t(4) * kReadBlock;
    struct stat input;
    const off_t input_position = lseek(in_fd, 0, SEEK_CUR);
    std::unique_ptr<BackgroundCount> count;
    if (reservation.active() && is_seekable_file(in_fd) && fstat(in_fd, &input) == 0) {
        count = std::make_unique<BackgroundCount>(in_fd, input_position);
        if (input.st_size - input_position <= kCountHereBytes)
            count->count_here();
        else
            (void)count->start();  // without a thread, the reservation goes in steps
        reservation.end_from(count.get());
    }
    FdSink sink(out_fd, &reservation);
    uint64_t samples = 0;
    {
        auto decoder = make_decoder(sink, options);
        for (;;) {
            const ssize_t got = read_block(in_fd, block.get());
            if (got < 0) return error(ErrorKind::input_read, errno);
            if (got == 0) break;
            if (!decoder->feed(block.get(), size_t(got)))
                return error(ErrorKind::output_write, sink.error_number());
        }
        if (!decoder->finish()) return error(ErrorKind::output_write, sink.error_number());
        samples = decoder->samples_written();
    }
    const bool clamped = write_wave_header(header, samples, options.size_field_limit);
    for (size_t done = 0; done < sizeof header;) {
        const ssize_t put = pwrite(out_fd, header + done, sizeof header - done, header_offset + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return error(ErrorKind::output_write, errno);
        done += size_t(put);
    }
    if (report != nullptr) *report = ConvertReport{samples, clamped};
    return {};
}

// Writes the wave header before the first block of samples, as soon as the
// background count has the number of samples.
class HeaderFirstSink : public ByteSink {
public:
    HeaderFirstSink(int fd, BackgroundCount& count, const ConvertOptions& options)
        : fd_(fd), count_(count), options_(options), start_(file_position(fd) + kWaveHeaderSize) {}

    bool write(const uint8_t* data, size_t size) override {
        if (!put_header()) return false;
        if (write_all(fd_, data, size)) return true;
        error_number_ = errno;
        return false;
    }
    bool write_blocks(const ByteBlock* blocks, size_t count) override {
        if (!put_header()) return false;
        if (write_all_blocks(fd_, blocks, count)) return true;
        error_number_ = errno;
        return false;
    }

    // Writes the header once; false when the count failed or writing did.
    bool put_header() {
        if (header_done_) return header_written_;
        header_done_ = true;
        if (!count_.result(&samples_).ok()) return false;
        uint8_t header[kWaveHeaderSize];
        clamped_ = write_wave_header(header, samples_, options_.size_field_limit);
        header_written_ = write_all(fd_, header, sizeof header);
        if (!header_written_) error_number_ = errno;
        return header_written_;
    }

    uint64_t destination_offset() const override { return start_; }
    int error_number() const { return error_number_; }
    uint64_t samples() const { return samples_; }
    bool clamped() const { return clamped_; }

private:
    int fd_;
    BackgroundCount& count_;
    const ConvertOptions& options_;
    uint64_t start_;  // the samples follow the header
    bool header_done_ = false;
    bool header_written_ = false;
    bool clamped_ = false;
    uint64_t samples_ = 0;
    int error_number_ = 0;
};

// A regular input file: counting and decoding run at once, and the samples
// leave as soon as the header can be written. Sets *started to false, doing
// nothing, when no thread is available for the count.
Status convert_regular_file(int in_fd, int out_fd, const ConvertOptions& options,
                            ConvertReport* report, bool* started) {
    const off_t start = lseek(in_fd, 0, SEEK_CUR);
    BackgroundCount count(in_fd, start);
    *started = count.start();
    if (!*started) return {};
    HeaderFirstSink sink(out_fd, count, options);
    auto block = std::make_unique<uint8_t[]>(kReadBlock);
    {
        // Declared after the sink and the count, so its threads end first.
        auto decoder = make_decoder(sink, options);
        Status status;
        for (;;) {
            const ssize_t got = read_block(in_fd, block.get());
            if (got < 0) {
                status = error(ErrorKind::input_read, errno);
                break;
            }
            if (got == 0) break;
            if (!decoder->feed(block.get(), size_t(got))) break;
        }
        const bool decoded = status.ok() && decoder->finish();
        uint64_t counted = 0;
        const Status& count_status = count.result(&counted);
        if (!count_status.ok()) return count_status;
        if (!status.ok()) return status;
        // A stream without samples has written no block, so no header yet.
        if (!decoded || !sink.put_header()) return error(ErrorKind::output_write, sink.error_number());
        // The header promised this count; a file that changed under us breaks it.
        if (decoder->samples_written() != counted) return error(ErrorKind::input_read, 0);
    }
    if (report != nullptr) *report = ConvertReport{sink.samples(), sink.clamped()};
    return {};
}

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; they arrive afterwards.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

bool path_is_existing_non_regular(const char* path, mode_t* mode) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    *mode = info.st_mode;
    return !S_ISREG(info.st_mode);
}

// A live stream: the header goes out at once with both sizes 0xFFFFFFFF, as
// for a stream of unknown length, and the samples follow as they are decoded;
// nothing is counted or copied first.
Status convert_live(int in_fd, int out_fd, const ConvertOptions& options, ConvertReport* report) {
    uint8_t header[kWaveHeaderSize];
    write_wave_header(header, 0, 0);  // any RIFF size exceeds a limit of 0
    if (!write_all(out_fd, header, sizeof header)) return error(ErrorKind::output_write, errno);
    auto block = std::make_unique<uint8_t[]>(kReadBlock);
    FdSink sink(out_fd);
    auto decoder = make_decoder(sink, options);
    for (;;) {
        const ssize_t got = read_block(in_fd, block.get());
        if (got < 0) return error(ErrorKind::input_read, errno);
        if (got == 0) break;
        if (!decoder->feed(block.get(), size_t(got)))
            return error(ErrorKind::output_write, sink.error_number());
    }
    if (!decoder->finish()) return error(ErrorKind::output_write, sink.error_number());
    if (report != nullptr) *report = ConvertReport{decoder->samples_written(), true};
    return {};
}

}  // namespace

Status convert_fd(int in_fd, int out_fd, const ConvertOptions& options, ConvertReport* report) {
    if (options.live_stream) return convert_live(in_fd, out_fd, options, report);
    off_t header_offset = 0;
    if (takes_header_last(out_fd, &header_offset))
        return convert_header_last(in_fd, out_fd, header_offset, options, report);
    // Otherwise the header goes first and needs the count of the samples.
    if (is_seekable_file(in_fd)) {
        bool started = false;
        const Status status = convert_regular_file(in_fd, out_fd, options, report, &started);
        if (started) return status;
    }
    // A pipe (or no thread to spare): count first, over a copy if need be.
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
            status = decode_to(source, out_fd, samples, options);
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
        {
            // A signal between creating the file and announcing its name
            // would leave the file behind: hold those signals meanwhile.
            const SignalsHeld held;
            status = output.create(out_path);
            if (!status.ok()) return status;
            if (options.on_temporary_file != nullptr)
                options.on_temporary_file(output.temporary_path());
        }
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
