// The one small result type of the decoder library and its file edge.
#pragma once

#include <string>

#include <quen/decoder_export.h>

namespace quen {

enum class ErrorKind {
    none,
    usage,         // a caller asked for something that cannot be done
    input_open,    // the input could not be opened
    input_read,    // reading the input failed (never taken for end of input)
    output_open,   // the output (or its temporary file) could not be created
    output_write,  // writing, flushing or closing the output failed
    output_exists, // the output exists and overwriting was not allowed
    interrupted,   // the conversion was stopped by a signal
    input_changed, // the input file changed while it was being converted
    input_copy,    // the temporary copy of a piped input could not be made
};

struct Status {
    ErrorKind kind = ErrorKind::none;
    int error_number = 0;  // errno of the failing call, 0 if none
    std::string path;      // the file the failure concerns, empty if none

    bool ok() const { return kind == ErrorKind::none; }
    // One line without the path, for example "cannot open input: No such file or directory".
    QUEN_DECODER_EXPORT std::string message() const;
};

QUEN_DECODER_EXPORT Status make_error(ErrorKind kind, int error_number, std::string path);

}  // namespace quen
