// How the wave header gets the true sample count: the two conversion
// strategies of convert_fd.
//   - Header last, for a seekable output: a provisional header goes first,
//     the samples follow, and the true header is written over the first.
//   - Count first, otherwise (a pipe, a device, a file in append mode): the
//     samples are counted before the header goes out, over the input itself
//     when it is a regular file (then rewound), over a temporary copy of a
//     pipe in TMPDIR.
//   - A live stream: the header with both sizes 0xFFFFFFFF goes out at once
//     and the samples follow as they are rendered, with no count.
// Around them, the check that a regular input stayed the same meanwhile.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <quen/decoder.h>
#include <quen/wave_file.h>
#include "block_reservation.h"
#include "fd_io.h"
#include "sample_counter.h"
#include "temporary_output.h"
#include "wave_fd_sink.h"
#include "wave_header.h"

#ifndef QUEN_CONVERSION_HELPERS
#define QUEN_CONVERSION_HELPERS 1  // set by the build (QUEN_CONVERSION_HELPERS)
#endif

namespace quen {
namespace {

Status error(ErrorKind kind, int error_number = 0) { return make_error(kind, error_number, {}); }

bool is_seekable_file(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
}

// A regular output file that is not in append mode can take its header last.
bool takes_header_last(int fd, off_t* start) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0 || !is_seekable_file(fd)) return false;
    *start = lseek(fd, 0, SEEK_CUR);
    return *start >= 0;
}

// Decodes in_fd into out_fd after the header; out_fd's blocks are reserved
// ahead, to the end when expected_samples is known. With align, out_fd is a
// regular file written at its position, and the writes are lined up on the
// file's large pages. render_threads < 0 means conversion_render_threads().
Status decode_samples(int in_fd, int out_fd, const uint64_t* expected_samples, uint64_t* samples,
                      int render_threads, bool align = false) {
    BlockReservation reservation(out_fd);
    if (expected_samples != nullptr) reservation.expect(2 * *expected_samples);
    WaveFdSink sink(out_fd, &reservation);
    const off_t position = align ? lseek(out_fd, 0, SEEK_CUR) : -1;
    if (position >= 0) sink.align_writes(uint64_t(position));
    Decoder decoder(sink, render_threads < 0 ? conversion_render_threads() : unsigned(render_threads));
    const Status status = decode_fd(in_fd, decoder, [&sink] { return sink.error_number(); });
    *samples = decoder.samples_written();
    return status;
}

// The folder for temporary copies: TMPDIR, or /tmp without it.
const char* copy_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Counts the samples of the stream on in_fd and makes *source a descriptor
// positioned at the stream's start: in_fd itself, rewound, when it is a
// regular file, otherwise a temporary copy in TMPDIR (the caller closes it).
// A failure of the copy names the copy's folder.
Status count_samples(int in_fd, int* source, uint64_t* samples) {
    *source = in_fd;
    off_t start = 0;
    const char* folder = copy_folder();
    if (is_seekable_file(in_fd)) {
        start = lseek(in_fd, 0, SEEK_CUR);
    } else {
        *source = open_scratch_file(folder);
        if (*source < 0) return make_error(ErrorKind::input_copy, errno, folder);
    }
    SampleCounter counter;
    bool copied = true;
    Status status = read_to_end(in_fd, [&](const uint8_t* data, size_t size) {
        counter.feed(data, size);
        copied = *source == in_fd || write_all(*source, data, size);
        return copied;
    });
    if (status.ok() && !copied) status = make_error(ErrorKind::input_copy, errno, folder);
    if (status.ok() && lseek(*source, *source == in_fd ? start : 0, SEEK_SET) < 0)
        status = error(ErrorKind::input_read, errno);
    *samples = counter.samples();
    return status;
}

Status convert_header_last(int in_fd, int out_fd, off_t header_offset,
                           const ConvertOptions& options, ConvertReport* report) {
    // A regular input is counted first, which takes little time, so that
    // the output's blocks are reserved to its end in one step: in steps, the
    // file would end up in more pieces.
    uint64_t counted = 0;
    int source = in_fd;
    const bool known = is_seekable_file(in_fd) && count_samples(in_fd, &source, &counted).ok();
    uint8_t header[kWaveHeaderSize];
    write_wave_header(header, 0, options.size_field_limit);
    if (!write_all(out_fd, header, sizeof header)) return error(ErrorKind::output_write, errno);
    uint64_t samples = 0;
    const Status status = decode_samples(in_fd, out_fd, known ? &counted : nullptr, &samples,
                                         options.render_threads, true);
    if (!status.ok()) return status;
    const bool clamped = write_wave_header(header, samples, options.size_field_limit);
    if (!pwrite_all(out_fd, header, sizeof header, header_offset))
        return error(ErrorKind::output_write, errno);
    if (report != nullptr) *report = ConvertReport{samples, clamped};
    return {};
}

Status convert_count_first(int in_fd, int out_fd, const ConvertOptions& options,
                           ConvertReport* report) {
    int source = -1;
    uint64_t counted = 0;
    Status status = count_samples(in_fd, &source, &counted);
    if (status.ok()) {
        uint8_t header[kWaveHeaderSize];
        const bool clamped = write_wave_header(header, counted, options.size_field_limit);
        if (report != nullptr) *report = ConvertReport{counted, clamped};
        uint64_t samples = 0;
        if (!write_all(out_fd, header, sizeof header))
            status = error(ErrorKind::output_write, errno);
        else
            status = decode_samples(source, out_fd, &counted, &samples, options.render_threads);
        // The header promised the count; a file that changed under us breaks it.
        if (status.ok() && samples != counted) status = error(ErrorKind::input_changed);
    }
    if (source >= 0 && source != in_fd) close(source);
    return status;
}

Status convert_live(int in_fd, int out_fd, const ConvertOptions& options, ConvertReport* report) {
    uint8_t header[kWaveHeaderSize];
    // A size limit of 0 sets both size fields to 0xFFFFFFFF.
    write_wave_header(header, 0, 0);
    if (!write_all(out_fd, header, sizeof header)) return error(ErrorKind::output_write, errno);
    uint64_t samples = 0;
    const Status status = decode_samples(in_fd, out_fd, nullptr, &samples, options.render_threads);
    if (!status.ok()) return status;
    if (report != nullptr) *report = ConvertReport{samples, false};
    return {};
}

// What a regular input file looked like when its conversion began. A file
// that another program truncates, extends or rewrites meanwhile would give an
// output that matches neither version.
class InputSnapshot {
public:
    explicit InputSnapshot(int fd) {
        regular_ = fstat(fd, &before_) == 0 && S_ISREG(before_.st_mode);
    }

    // True when the file's size or its time of last modification differs now.
    bool changed(int fd) const {
        struct stat now;
        if (!regular_ || fstat(fd, &now) != 0) return false;
        return now.st_size != before_.st_size || now.st_mtim.tv_sec != before_.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != before_.st_mtim.tv_nsec;
    }

private:
    bool regular_ = false;
    struct stat before_ {};
};

Status convert_stream(int in_fd, int out_fd, const ConvertOptions& options,
                      ConvertReport* report) {
    if (options.live_stream) return convert_live(in_fd, out_fd, options, report);
    off_t header_offset = 0;
    if (takes_header_last(out_fd, &header_offset))
        return convert_header_last(in_fd, out_fd, header_offset, options, report);
    return convert_count_first(in_fd, out_fd, options, report);
}

}  // namespace

// One thread writes at a time, and its pace sets the conversion's. With the
// caller and one helper on processors of their own, a second helper bought
// no wall time on average and cost a tenth more CPU time, as the writer
// then takes samples from more caches than its own. Measured on 15
// processors with the feeding thread kept in place (caller_processor.h)
// either way, against two helpers: three minutes of computed glides took
// 0.95 to 0.97 of the wall time and 0.85 to 0.89 of the CPU time (two runs),
// an hour 0.93 to 1.12 of the wall time, 1.03 on average, and 0.90 to 0.95
// of the CPU time (four).
unsigned conversion_render_threads() {
    constexpr unsigned kKeepingPace = QUEN_CONVERSION_HELPERS;
    return std::min(Decoder::default_render_threads(), kKeepingPace);
}

Status convert_fd(int in_fd, int out_fd, const ConvertOptions& options, ConvertReport* report) {
    const InputSnapshot input(in_fd);
    const Status status = convert_stream(in_fd, out_fd, options, report);
    // A live stream promises no sizes, so a growing input breaks nothing.
    if (status.ok() && !options.live_stream && input.changed(in_fd))
        return error(ErrorKind::input_changed);
    return status;
}

}  // namespace quen
