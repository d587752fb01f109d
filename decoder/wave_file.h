// File edge of the decoder: converts a Quen stream into a wave file.
//
// The core (decoder.h) knows no files; these functions read and write file
// descriptors and paths around it.
#pragma once

#include <cstdint>

#include "status.h"

namespace quen {

struct ConvertOptions {
    // Largest value the header's 32-bit size fields may hold; a larger RIFF
    // size makes both fields 0xFFFFFFFF. A parameter so tests can show the
    // clamp without writing gigabytes.
    uint64_t size_field_limit = 0xFFFFFFFFu;
    // With overwrite false, an existing output file is left alone and the
    // conversion fails with ErrorKind::output_exists.
    bool overwrite = true;
    // Called with the path of the temporary file once it exists and with
    // nullptr once it is gone, so that a signal handler can remove it.
    void (*on_temporary_file)(const char* path) = nullptr;
    // Most render threads of the decoder in one conversion, so that several
    // conversions at once share the processors; negative: the decoder's default.
    int render_threads = -1;
    // Header sizes 0xFFFFFFFF at once and no counting pass, as a live stream has.
    bool live_stream = false;
};

struct ConvertReport {
    uint64_t samples = 0;        // samples written after the header
    bool sizes_clamped = false;  // the header's size fields hold 0xFFFFFFFF
};

// Reads the whole Quen stream from in_fd and writes header and samples to
// out_fd. The header always holds the true sizes: a regular output file gets
// a provisional header that is rewritten in place at the end; for a pipe the
// samples are counted before the header goes out (over in_fd itself when it
// can seek, otherwise over a temporary copy). Neither descriptor is closed.
Status convert_fd(int in_fd, int out_fd, const ConvertOptions& options,
                  ConvertReport* report = nullptr);

// A temporary file beside a target path that becomes the target only when
// committed; destroying it uncommitted removes it.
class TemporaryOutput {
public:
    TemporaryOutput() = default;
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput() { discard(); }

    Status create(const char* target_path);
    int fd() const { return fd_; }
    // Path of the temporary file, valid from create() until commit or discard;
    // a signal handler may unlink it.
    const char* temporary_path() const { return temp_path_; }
    // Closes the file (reporting close errors) and renames it to the target;
    // with overwrite false an existing target is kept and output_exists returned.
    Status commit(bool overwrite);
    void discard();

private:
    int fd_ = -1;
    char target_path_[4096] = {};
    char temp_path_[4096 + 16] = {};
};

// Converts the stream on in_fd into out_path. A regular file (or a new one) is
// written through a TemporaryOutput; an existing device or pipe is written in
// place. in_fd is not closed.
Status convert_to_path(int in_fd, const char* out_path, const ConvertOptions& options = {},
                       ConvertReport* report = nullptr);

// Converts in_path into out_path. The wave file is written to a temporary
// file beside out_path and renamed into place only once it is complete, so a
// failure never leaves a partial file under out_path.
Status convert_file(const char* in_path, const char* out_path,
                    const ConvertOptions& options = {}, ConvertReport* report = nullptr);

}  // namespace quen
