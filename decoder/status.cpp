// The messages of the result type (see status.h).
#include <quen/status.h>

#include <cstring>
#include <utility>

namespace quen {
namespace {

// Returns string literals, so the pointer stays valid for the life of the program.
const char* describe(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::none: return "no error";
    case ErrorKind::usage: return "invalid request";
    case ErrorKind::input_open: return "cannot open input";
    case ErrorKind::input_read: return "cannot read input";
    case ErrorKind::output_open: return "cannot create output";
    case ErrorKind::output_write: return "cannot write output";
    case ErrorKind::output_exists: return "output exists (not overwritten)";
    case ErrorKind::interrupted: return "interrupted";
    case ErrorKind::input_changed: return "input changed during conversion";
    case ErrorKind::input_copy: return "cannot write the temporary copy of the input";
    }
    // Reached only by a kind without a case above, such as an integer cast to ErrorKind.
    return "unknown error";
}

}  // namespace

// The path is left out, so a caller that wants it shown must add it.
std::string Status::message() const {
    std::string text = describe(kind);
    // Zero means no system error: commit() passes 0 with output_exists, and the text ends after
    // "(not overwritten)".
    if (error_number != 0) {
        text += ": ";
        text += std::strerror(error_number);
    }
    return text;
}

Status make_error(ErrorKind kind, int error_number, std::string path) {
    return Status{kind, error_number, std::move(path)};
}

}  // namespace quen
