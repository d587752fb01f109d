#include "errors.h"

#include <cerrno>
#include <string>

#include <pybind11/pybind11.h>

namespace quen::python {

namespace py = pybind11;

namespace {

// OSError(errno, message, filename): Python picks the subclass from errno,
// as it does for its own failed calls.
[[noreturn]] void raise_os_error(int error_number, const std::string& message,
                                 const std::string& path) {
    py::object filename = py::none();
    if (!path.empty()) {
        filename = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
        if (!filename) throw py::error_already_set();
    }
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        error_number, message, filename);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

}  // namespace

void raise_status(const Status& status) {
    const std::string message = status.message();
    switch (status.kind) {
    case ErrorKind::none:
        throw std::logic_error("raise_status called with a status that is ok");
    case ErrorKind::usage:
        throw py::value_error(status.path.empty() ? message : message + ": " + status.path);
    case ErrorKind::output_exists:
        raise_os_error(EEXIST, message, status.path);
    case ErrorKind::interrupted:
        raise_os_error(status.error_number != 0 ? status.error_number : EINTR, message,
                       status.path);
    default:
        if (status.error_number != 0) raise_os_error(status.error_number, message, status.path);
        // A failure without a system call behind it (an input that changed
        // meanwhile): a plain OSError that still names the file.
        raise_os_error(0, message, status.path);
    }
}

}  // namespace quen::python
