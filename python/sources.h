// The byte sources the module reads Quen streams from: a file path, a
// bytes-like object, or a Python file object with read(). Each adapts one
// kind of Python input to the pull reader's ByteSource.
#pragma once

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include <quen/reader.h>
#include <quen/status.h>

namespace quen::python {

namespace py = pybind11;

// A Python exception caught inside a source that ran without a Python caller
// above it (the reader called it), kept until the caller can raise it.
class PendingError {
public:
    // Takes the exception being raised now. The GIL must be held.
    void take();
    // Sets a new exception of `type` with `message`. The GIL must be held.
    void set(PyObject* type, const std::string& message);
    bool pending() const { return static_cast<bool>(type_); }
    // Raises the kept exception (as py::error_already_set). The GIL must be held.
    [[noreturn]] void raise();

private:
    py::object type_, value_, traceback_;
};

// The input a call reads: the source and what it keeps alive.
struct Input {
    std::unique_ptr<ByteSource> source;
    // Set for file objects: an exception their read() or seek() raised.
    PendingError* python_error = nullptr;
    // A path or a buffer: counted before it is decoded, without the GIL,
    // which a file object needs for each of its reads.
    bool count_first = false;
};

// Opens `src`: a str or os.PathLike names a file (opened here and closed
// with the source), a bytes-like object of single bytes is read in place
// (and stays alive and unresized while the source lives), and any other
// object with read() is read through it. Raises TypeError for anything else
// and OSError when the file cannot be opened. The GIL must be held.
Input open_input(const py::object& src);

// The file-system path of a str or os.PathLike object, encoded as Python
// encodes file names; TypeError for other objects, ValueError for an
// embedded NUL byte.
std::string path_of(const py::object& path_like, const char* argument);

// Whether `object` is a str or os.PathLike, the objects taken for paths.
bool is_path(const py::handle& object);

}  // namespace quen::python
