/*
 * Wraps what Python passes as src in a ByteSource, so that the reader can pull bytes without
 * knowing where they come from. open_input picks the kind: a path is opened as a file, a buffer is
 * read in place, and an object with read() is called back for each block. Reading is done without
 * the GIL, and the file object source takes it for each call. An exception raised there does not
 * travel through the reader: it is stored in a PendingError, a plain input_read status goes back,
 * and the caller raises the stored one through the pointer in Input.
 */
#include "sources.h"

#include <cstring>
#include <utility>

#include <quen/file_source.h>

#include "errors.h"

namespace quen::python {

namespace {

// A bytes-like object read in place. The buffer export keeps the object
// alive and forbids resizing it (a bytearray refuses to change its size
// while exported), so the pointer stays valid without the GIL.
class BufferSource : public ByteSource {
public:
    explicit BufferSource(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            // Not contiguous (a strided memoryview): read a contiguous copy.
            PyErr_Clear();
            // The local copy may go out of scope afterwards: the export taken from it holds its
            // own reference to the bytes object.
            py::object copy = py::module_::import("builtins").attr("memoryview")(object)
                                  .attr("tobytes")();
            if (PyObject_GetBuffer(copy.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0)
                throw py::error_already_set();
        }
        // Refuses, for example, a float32 array, whose items are 4 bytes each.
        if (view_.itemsize != 1) {
            const auto itemsize = view_.itemsize;
            // Released by hand, because the destructor does not run for an object whose
            // constructor throws.
            PyBuffer_Release(&view_);
            throw py::type_error("a Quen stream is bytes; this buffer holds items of " +
                                 std::to_string(itemsize) + " bytes");
        }
        memory_ = std::make_unique<MemorySource>(static_cast<const uint8_t*>(view_.buf),
                                                 static_cast<size_t>(view_.len));
    }
    ~BufferSource() override {
        // Releasing the export changes Python reference counts. Taking the GIL here works whether
        // or not the thread already holds it.
        py::gil_scoped_acquire gil;
        PyBuffer_Release(&view_);
    }
    BufferSource(const BufferSource&) = delete;
    BufferSource& operator=(const BufferSource&) = delete;

    Status read(uint8_t* out, size_t max, size_t& got) override {
        return memory_->read(out, max, got);
    }
    bool seekable() const override { return true; }
    Status seek(uint64_t offset) override { return memory_->seek(offset); }
    const std::string& name() const override { return memory_->name(); }

private:
    Py_buffer view_{};
    std::unique_ptr<MemorySource> memory_;
};

// A Python file object: read(max) with the GIL taken for the call. What the
// object raises, or returns that is not bytes, is kept as the pending error
// and ends reading with an input_read status.
class FileObjectSource : public ByteSource {
public:
    // The GIL must be held. What the object's seekable() or tell() raises leaves the constructor
    // directly and is not stored as a pending error.
    explicit FileObjectSource(const py::object& file) : file_(file), read_(file.attr("read")) {
        // An object that lacks one of these methods is still accepted, but only for reading
        // forward.
        if (py::hasattr(file, "seekable") && py::hasattr(file, "seek") &&
            py::hasattr(file, "tell") && file.attr("seekable")().cast<bool>()) {
            // The stream starts where the file object stands now.
            start_ = file.attr("tell")().cast<uint64_t>();
            seekable_ = true;
        }
        if (py::hasattr(file, "name")) {
            py::object name = file.attr("name");
            // The name of a file opened from a descriptor is an integer; name_ then stays empty.
            if (py::isinstance<py::str>(name)) name_ = name.cast<std::string>();
        }
    }
    ~FileObjectSource() override {
        py::gil_scoped_acquire gil;
        // Dropped here by hand, because members are destroyed after the body, when gil has already
        // been given back.
        read_ = py::object();
        file_ = py::object();
    }
    FileObjectSource(const FileObjectSource&) = delete;
    FileObjectSource& operator=(const FileObjectSource&) = delete;

    Status read(uint8_t* out, size_t max, size_t& got) override {
        // Set first, so that every early return reports no bytes.
        got = 0;
        py::gil_scoped_acquire gil;
        // After a failure the object is not called again, so the first exception is the one that
        // is kept.
        if (error_.pending()) return failed();
        try {
            py::object data = read_(max);
            if (data.is_none()) return {};  // a non-blocking stream with nothing for now
            // A str has no buffer and would fail below anyway; testing it first allows a message
            // that names the usual cause.
            if (PyUnicode_Check(data.ptr())) {
                error_.set(PyExc_TypeError,
                           "the file object's read() returned str, not bytes: open the file "
                           "in binary mode ('rb')");
                return failed();
            }
            Py_buffer view;
            if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
                // Python's own error is replaced by one that names the type read() returned.
                PyErr_Clear();
                error_.set(PyExc_TypeError,
                           "the file object's read() returned " +
                               std::string(Py_TYPE(data.ptr())->tp_name) +
                               ", not a bytes-like object");
                return failed();
            }
            const auto length = static_cast<size_t>(view.len);
            // out has room for max bytes only, so this must come before the copy. A read(4096)
            // that returns 5000 bytes is an error, not cut short.
            if (length > max) {
                PyBuffer_Release(&view);
                error_.set(PyExc_ValueError, "the file object's read(" + std::to_string(max) +
                                                 ") returned " + std::to_string(length) +
                                                 " bytes");
                return failed();
            }
            std::memcpy(out, view.buf, length);
            PyBuffer_Release(&view);
            got = length;
            return {};
        } catch (py::error_already_set& error) {
            // Puts the exception back where Python keeps the current one, because take() fetches
            // it from there. The GIL is still held: gil was declared outside the try block.
            error.restore();
            error_.take();
            return failed();
        }
    }

    bool seekable() const override { return seekable_; }

    Status seek(uint64_t offset) override {
        if (!seekable_) return ByteSource::seek(offset);
        py::gil_scoped_acquire gil;
        if (error_.pending()) return failed();
        try {
            // Offsets count from where the file object stood when it was wrapped: with start_ at
            // 100, seek(20) moves it to 120.
            file_.attr("seek")(start_ + offset);
            return {};
        } catch (py::error_already_set& error) {
            error.restore();
            error_.take();
            return failed();
        }
    }

    const std::string& name() const override { return name_; }

    // The reference is valid only as long as this source lives.
    PendingError& error() { return error_; }

private:
    // The error number is 0 because no system call failed; the cause is in error_.
    Status failed() const { return make_error(ErrorKind::input_read, 0, name_); }

    py::object file_;
    py::object read_;
    bool seekable_ = false;
    uint64_t start_ = 0;
    std::string name_;
    PendingError error_;
};

}  // namespace

// Moves Python's current exception into this object and leaves none set. Fetching hands over the
// references, so they are stolen, not counted again. Normalising makes the value a real exception
// instance. The GIL must be held.
void PendingError::take() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    type_ = py::reinterpret_steal<py::object>(type);
    value_ = py::reinterpret_steal<py::object>(value);
    traceback_ = py::reinterpret_steal<py::object>(traceback);
}

// Goes through Python's current exception, so that an error made here is stored in the same form
// as one the file object raised.
void PendingError::set(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    take();
}

// Call it only while an exception is stored, with the GIL held. PyErr_Restore takes over the
// references, so the object is empty afterwards and cannot raise the same exception twice.
void PendingError::raise() {
    PyErr_Restore(type_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
    throw py::error_already_set();
}

// __fspath__ is looked up on the type, as Python does for its special methods. A bytes object is
// not a path here: open_input reads it as the stream itself.
bool is_path(const py::handle& object) {
    return PyUnicode_Check(object.ptr()) || py::hasattr(py::type::handle_of(object), "__fspath__");
}

std::string path_of(const py::object& path_like, const char* argument) {
    if (!is_path(path_like))
        throw py::type_error(std::string(argument) + " must be a str or os.PathLike path, not " +
                             Py_TYPE(path_like.ptr())->tp_name);
    py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(path_like.ptr()));
    if (!path) throw py::error_already_set();
    // __fspath__ may return str or bytes; only str needs encoding, and bytes are used as they are.
    if (PyUnicode_Check(path.ptr())) {
        path = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!path) throw py::error_already_set();
    }
    std::string bytes = path.cast<std::string>();
    // The path is later passed as a C string, which would end at the null: "a\0b" would open "a".
    if (bytes.find('\0') != std::string::npos)
        throw py::value_error(std::string(argument) + ": embedded null byte");
    return bytes;
}

// The order of the tests matters where an object fits more than one. An mmap object has both a
// buffer and read(): it is taken as a buffer, so it is read from its first byte, not from its
// current position.
Input open_input(const py::object& src) {
    Input input;
    if (is_path(src)) {
        const std::string path = path_of(src, "src");
        std::unique_ptr<FileSource> file;
        {
            // Opening may wait (a FIFO until its writer comes, a network file
            // system): other threads run meanwhile.
            py::gil_scoped_release unlocked;
            file = std::make_unique<FileSource>(path.c_str());
        }
        // Checked outside the block above, because raising a Python exception needs the GIL.
        if (!file->open_status().ok()) raise_status(file->open_status());
        input.source = std::move(file);
        input.count_first = true;
    } else if (PyObject_CheckBuffer(src.ptr())) {
        input.source = std::make_unique<BufferSource>(src);
        input.count_first = true;
    } else if (py::hasattr(src, "read")) {
        auto file = std::make_unique<FileObjectSource>(src);
        // Moving the unique_ptr does not move the source, so this address stays valid for as long
        // as input.source holds it.
        input.python_error = &file->error();
        input.source = std::move(file);
    } else {
        throw py::type_error(
            std::string("src must be a path, a bytes-like object or a binary file object "
                        "with read(), not ") +
            Py_TYPE(src.ptr())->tp_name);
    }
    return input;
}

}  // namespace quen::python
