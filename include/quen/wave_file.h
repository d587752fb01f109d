// File edge of the decoder: converts a Quen stream into a wave file.
//
// The core (<quen/decoder.h>) knows no files; these functions read and write
// file descriptors and paths around it.
#pragma once

#include <cstdint>

#include <quen/files_export.h>
#include <quen/status.h>

namespace quen {

struct ConvertOptions {
    // Largest value the header's 32-bit size fields may hold; a larger RIFF
    // size makes both fields 0xFFFFFFFF. A parameter so tests can show the
    // clamp without writing gigabytes.
    uint64_t size_field_limit = 0xFFFFFFFFu;
    // With overwrite false, an existing output file is left alone and the
    // conversion fails with ErrorKind::output_exists.
    bool overwrite = true;
    // Called with the path of a named temporary file once it exists and with
    // nullptr once it is gone, so that a signal handler can remove it. An
    // unnamed temporary file (one the file system lets exist without a name
    // until it is complete) is never announced.
    void (*on_temporary_file)(const char* path) = nullptr;
    // Most render threads of the decoder in one conversion, so that several
    // conversions at once share the processors; negative:
    // conversion_render_threads().
    int render_threads = -1;
    // Header sizes 0xFFFFFFFF at once and no counting pass, as a live stream has.
    bool live_stream = false;
};

struct ConvertReport {
    uint64_t samples = 0;        // samples written after the header
    bool sizes_clamped = false;  // the header's size fields hold 0xFFFFFFFF
};

// Render threads a conversion uses by default: as many as keep pace with
// writing the wave file, which one thread does at a time (at most 1), and
// never more than the decoder's default.
QUEN_FILES_EXPORT unsigned conversion_render_threads();

// Reads the whole Quen stream from in_fd and writes header and samples to
// out_fd. The header holds the true sizes: a seekable output file gets a
// provisional header that is rewritten in place at the end; otherwise the
// samples are counted before the header goes out (over in_fd itself when it
// is a regular file, otherwise over an unnamed temporary copy in TMPDIR, or
// /tmp). A regular input that changes meanwhile (its size or its time of
// modification, or its count against the header) fails with
// ErrorKind::input_changed. With options.live_stream the header goes out
// first with both sizes 0xFFFFFFFF and is never rewritten, nothing is
// counted or copied, the samples leave in the decoder's blocks as they are
// rendered, and sizes_clamped stays false. Neither descriptor is closed.
QUEN_FILES_EXPORT Status convert_fd(int in_fd, int out_fd, const ConvertOptions& options,
                                     ConvertReport* report = nullptr);

// Converts the stream on in_fd into out_path. A symbolic link is followed to
// the file it names, and that file is created or replaced through a
// temporary file beside it. Written in place instead: an existing device,
// pipe or socket, and whatever a link of /proc names (such as /dev/stdout or
// /proc/self/fd/N), a regular file there truncated first. With overwrite
// false an existing regular file or block device is left alone. An output
// that is the input itself fails with ErrorKind::usage. in_fd is not closed.
QUEN_FILES_EXPORT Status convert_to_path(int in_fd, const char* out_path,
                                          const ConvertOptions& options = {},
                                          ConvertReport* report = nullptr);

// Converts in_path into out_path. The wave file is written to a temporary
// file beside out_path and renamed into place only once it is complete, so a
// failure never leaves a partial file under out_path.
QUEN_FILES_EXPORT Status convert_file(const char* in_path, const char* out_path,
                                       const ConvertOptions& options = {},
                                       ConvertReport* report = nullptr);

// For a signal handler that removes the files announced to
// on_temporary_file and then ends the process. After
// close_temporary_naming() no conversion makes a new temporary name (it
// fails with ErrorKind::interrupted instead). While
// temporary_naming_under_way() some thread is between making a temporary
// name and announcing it, or between giving an unnamed file a temporary name
// and renaming it onto its target; once it is false, every temporary name
// that exists has been announced. Such a step holds signals on its own
// thread, so that a handler never waits for itself. Both are
// async-signal-safe.
QUEN_FILES_EXPORT void close_temporary_naming();
QUEN_FILES_EXPORT bool temporary_naming_under_way();

}  // namespace quen
