// The Python module quen._quen: Quen streams decoded into numpy arrays of
// 16-bit samples, through the pull reader. Samples are rendered with the
// interpreter lock released; a source over a Python file object takes it
// back for each read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <quen/reader.h>
#include <quen/version.h>
#include <quen/wave_file.h>

#include "encode.h"
#include "errors.h"
#include "sources.h"

namespace quen::python {
namespace {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 1;
constexpr size_t kDefaultBlock = 4096;

// Raises what ended reading early: the file object's own exception first,
// then the reader's status. Nothing when reading reached the end.
void raise_if_failed(const Input& input, const Status& status) {
    if (input.python_error && input.python_error->pending()) input.python_error->raise();
    if (!status.ok()) raise_status(status);
}

// Samples in memory that grow as they are read, handed to numpy without a
// copy when they fill their storage exactly.
class SampleBuffer {
public:
    explicit SampleBuffer(size_t capacity) { reserve(capacity); }

    // Reads until the reader has no more samples (it gives fewer than asked
    // only then). The GIL must be released.
    void fill(Reader& reader) {
        for (;;) {
            if (size_ < capacity_) {
                const size_t asked = capacity_ - size_;
                const size_t got = reader.read(data_.get() + size_, asked);
                size_ += got;
                if (got < asked) return;
                continue;
            }
            // Full: storage sized by a count grows only if the stream holds
            // more samples than counted (a file that grew meanwhile).
            int16_t probe[4096];
            const size_t got = reader.read(probe, std::size(probe));
            if (got == 0) return;
            reserve(capacity_ < 65536 ? 65536 : capacity_ * 2);
            std::memcpy(data_.get() + size_, probe, got * sizeof(int16_t));
            size_ += got;
            if (got < std::size(probe)) return;
        }
    }

    // The samples as a 1-D int16 array that owns them.
    py::array_t<int16_t> release_to_numpy() {
        if (size_ != capacity_) {
            py::array_t<int16_t> copy(static_cast<py::ssize_t>(size_));
            if (size_ != 0) std::memcpy(copy.mutable_data(), data_.get(), size_ * sizeof(int16_t));
            return copy;
        }
        int16_t* samples = data_.release();
        py::capsule owner(samples, [](void* p) { delete[] static_cast<int16_t*>(p); });
        return py::array_t<int16_t>(static_cast<py::ssize_t>(size_), samples, owner);
    }

private:
    void reserve(size_t capacity) {
        // Default-initialised: every sample is written before it is read.
        std::unique_ptr<int16_t[]> bigger(new int16_t[capacity]);
        if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(int16_t));
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<int16_t[]> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

py::array_t<int16_t> decode(const py::object& src) {
    Input input = open_input(src);
    Reader reader(*input.source);
    std::optional<SampleBuffer> samples;
    {
        py::gil_scoped_release unlocked;
        // A path or a buffer is counted first (no rendering), so the array
        // is allocated once at its size; a file object is read only once.
        uint64_t count = 0;
        if (!input.count_first || !reader.sample_count(count).ok()) count = 0;
        samples.emplace(static_cast<size_t>(count));
        samples->fill(reader);
    }
    raise_if_failed(input, reader.status());
    return samples->release_to_numpy();
}

py::int_ sample_count(const py::object& src) {
    Input input = open_input(src);
    uint64_t count = 0;
    Status status;
    {
        py::gil_scoped_release unlocked;
        status = quen::sample_count(*input.source, count);
    }
    raise_if_failed(input, status);
    return py::int_(count);
}

// A copy of a stream that is not a file, in an unnamed file in memory, so
// that the file edge converts it as it converts a file.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("quen-input", MFD_CLOEXEC)) {
        if (fd_ < 0) raise_status(make_error(ErrorKind::input_copy, errno, {}));
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Copies what the source holds. The GIL must be released.
    Status copy_from(ByteSource& source) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[1 << 16]);
        for (;;) {
            size_t got = 0;
            Status status = source.read(block.get(), 1 << 16, got);
            if (!status.ok()) return status;
            if (got == 0) break;
            for (size_t done = 0; done < got;) {
                const ssize_t written = ::write(fd_, block.get() + done, got - done);
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) return make_error(ErrorKind::input_copy, errno, {});
                done += static_cast<size_t>(written);
            }
        }
        if (::lseek(fd_, 0, SEEK_SET) != 0) return make_error(ErrorKind::input_copy, errno, {});
        return {};
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

void convert(const py::object& src, const py::object& dst, bool overwrite) {
    const std::string out_path = path_of(dst, "dst");
    ConvertOptions options;
    options.overwrite = overwrite;
    Status status;
    if (is_path(src)) {
        const std::string in_path = path_of(src, "src");
        py::gil_scoped_release unlocked;
        status = convert_file(in_path.c_str(), out_path.c_str(), options);
    } else {
        Input input = open_input(src);
        MemoryFile copy;
        {
            py::gil_scoped_release unlocked;
            status = copy.copy_from(*input.source);
            if (status.ok()) status = convert_to_path(copy.fd(), out_path.c_str(), options);
        }
        raise_if_failed(input, status);
    }
    if (!status.ok()) raise_status(status);
}

// quen.Decoder: the stream read block by block. One call at a time reads
// the reader; a second thread waits for the first (without the GIL), and a
// call from inside the file object's own read() is refused.
class StreamDecoder {
public:
    StreamDecoder(const py::object& src, py::ssize_t block) : input_(open_input(src)) {
        if (block < 1) throw py::value_error("block must be at least 1 sample");
        block_ = static_cast<size_t>(block);
        reader_ = std::make_unique<Reader>(*input_.source);
    }

    ~StreamDecoder() = default;

    py::array_t<int16_t> read(py::ssize_t max) {
        if (max < 0) max = static_cast<py::ssize_t>(block_);
        py::array_t<int16_t> out(max);
        int16_t* data = out.mutable_data();
        size_t got = 0;
        {
            Lock lock(*this);
            got = reader_->read(data, static_cast<size_t>(max));
            if (got < static_cast<size_t>(max)) {
                lock.reacquire_gil();
                raise_if_failed(input_, reader_->status());
            }
        }
        if (got == static_cast<size_t>(max)) return out;
        return py::array_t<int16_t>(static_cast<py::ssize_t>(got), data);
    }

    py::array_t<int16_t> next() {
        py::array_t<int16_t> block = read(static_cast<py::ssize_t>(block_));
        if (block.size() == 0) throw py::stop_iteration();
        return block;
    }

    void seek(const py::object& position) {
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(position.ptr()));
        if (!index) throw py::error_already_set();
        if (PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT) == 1)
            throw py::value_error("cannot seek to a negative sample");
        const unsigned long long sample = PyLong_AsUnsignedLongLong(index.ptr());
        if (sample == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error("cannot seek past the end of the stream");
        }
        Lock lock(*this);
        require_seekable(lock);
        const Status status = reader_->seek(sample);
        lock.reacquire_gil();
        raise_if_failed(input_, status);
    }

    uint64_t tell() {
        Lock lock(*this);
        return reader_->tell();
    }

    uint64_t samples() {
        Lock lock(*this);
        require_seekable(lock);
        uint64_t count = 0;
        const Status status = reader_->sample_count(count);
        lock.reacquire_gil();
        raise_if_failed(input_, status);
        return count;
    }

    void close() {
        if (owner_ == std::this_thread::get_id())
            throw std::runtime_error("the Decoder cannot close while it reads on this thread");
        std::unique_lock<std::mutex> held;
        {
            py::gil_scoped_release unlocked;
            held = std::unique_lock<std::mutex>(mutex_);
        }
        reader_.reset();
        input_.source.reset();
        input_.python_error = nullptr;
    }

    bool closed() const { return !reader_; }

private:
    // Holds the decoder for one call: releases the GIL, then takes the
    // mutex, so that a thread waiting for it never holds the GIL that the
    // thread inside may need for its file object.
    class Lock {
    public:
        explicit Lock(StreamDecoder& decoder) : decoder_(decoder) {
            if (!decoder.reader_) throw py::value_error("I/O operation on a closed Decoder");
            if (decoder.owner_ == std::this_thread::get_id())
                throw std::runtime_error("the Decoder is already reading on this thread");
            release_.emplace();
            mutex_ = std::unique_lock<std::mutex>(decoder.mutex_);
            if (!decoder.reader_) {
                mutex_.unlock();
                release_.reset();
                throw py::value_error("I/O operation on a closed Decoder");
            }
            decoder.owner_ = std::this_thread::get_id();
        }
        ~Lock() {
            decoder_.owner_ = std::thread::id();
            if (mutex_.owns_lock()) mutex_.unlock();
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // Takes the GIL back before the call raises or touches Python
        // objects; the mutex stays held until the call ends.
        void reacquire_gil() { release_.reset(); }

    private:
        StreamDecoder& decoder_;
        std::optional<py::gil_scoped_release> release_;
        std::unique_lock<std::mutex> mutex_;
    };

    void require_seekable(Lock& lock) {
        if (input_.source->seekable()) return;
        lock.reacquire_gil();
        py::object unsupported = py::module_::import("io").attr("UnsupportedOperation");
        PyErr_SetString(unsupported.ptr(), "the source is not seekable");
        throw py::error_already_set();
    }

    Input input_;
    size_t block_ = kDefaultBlock;
    std::unique_ptr<Reader> reader_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace
}  // namespace quen::python

PYBIND11_MODULE(_quen, m) {
    using namespace quen::python;
    namespace py = pybind11;
    // The docstrings carry the signatures as users write them.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Quen audio streams decoded into numpy arrays of 16-bit samples, and encoded from them.";
    m.attr("__version__") = quen::version();
    m.attr("SAMPLE_RATE") = kSampleRate;
    m.attr("CHANNELS") = kChannels;

    m.def("decode", &decode, py::arg("src"),
          R"(decode(src) -> numpy.ndarray

Decodes a whole Quen stream into a 1-D int16 array: the samples exactly as
quen2wav writes them into the wave file's data chunk (44100 per second, mono).

src is a path (str or os.PathLike), a bytes-like object (bytes, bytearray,
memoryview, a numpy uint8 array) or a binary file object with read(), which
is read from its current position to its end.)");

    add_encode(m);

    m.def("sample_count", &sample_count, py::arg("src"),
          R"(sample_count(src) -> int

The number of samples the stream decodes to, found without rendering them.
src is as for decode(); a file object is read to its end.)");

    m.def("convert", &convert, py::arg("src"), py::arg("dst"), py::arg("overwrite") = false,
          R"(convert(src, dst, overwrite=False) -> None

Writes the wave file of the stream src to the path dst, byte for byte what
quen2wav writes. The file is written beside dst under a temporary name and
renamed into place once complete, so a failure leaves no partial file.
Without overwrite an existing dst is left alone and FileExistsError raised.
src is as for decode(); dst is a str or os.PathLike path.)");

    py::class_<StreamDecoder>(m, "Decoder", R"(Decoder(src, block=4096)

A Quen stream read block by block, with memory that stays flat however long
the stream. Iterating gives int16 arrays of at most `block` samples whose
concatenation equals decode(src). src is as for decode(). seek() and
sample_count need a seekable source (a path, a buffer, or a file object whose
seekable() is true). Used as a context manager it closes what it opened; a
file object passed in stays open.)")
        .def(py::init<const py::object&, py::ssize_t>(), py::arg("src"),
             py::arg("block") = static_cast<py::ssize_t>(kDefaultBlock),
             "__init__(self, src, block=4096)\n\nOpens src for reading, block samples per iteration.")
        .def("read", &StreamDecoder::read, py::arg("max_samples") = -1,
             R"(read(max_samples=-1) -> numpy.ndarray

The next samples, at most max_samples (by default the block size); fewer only
at the end of the stream, and an empty array there.)")
        .def("__iter__", [](py::object self) { return self; }, "The Decoder itself: its blocks.")
        .def("__next__", &StreamDecoder::next,
             "The next block of at most `block` samples; StopIteration at the end.")
        .def("seek", &StreamDecoder::seek, py::arg("sample"),
             R"(seek(sample) -> None

Moves to sample `sample` (0 is the first, sample_count the end): reading then
gives exactly the samples decode() has from there on. ValueError past the end,
io.UnsupportedOperation for a source that cannot seek.)")
        .def("tell", &StreamDecoder::tell, "tell() -> int\n\nThe position: samples read or sought so far.")
        .def_property_readonly("sample_count", &StreamDecoder::samples,
                               "The stream's length in samples, counted without rendering.")
        .def_property_readonly("sample_rate", [](const StreamDecoder&) { return kSampleRate; },
                               "Samples per second: 44100.")
        .def_property_readonly("channels", [](const StreamDecoder&) { return kChannels; },
                               "Channels: 1 (mono).")
        .def_property_readonly("closed", &StreamDecoder::closed,
                               "True once close() has been called.")
        .def("close", &StreamDecoder::close,
             "close() -> None\n\nCloses the file the Decoder opened and releases its source.")
        .def("__enter__", [](py::object self) { return self; }, "The Decoder itself.")
        .def("__exit__", [](StreamDecoder& self, const py::args&) { self.close(); },
             "Closes the Decoder (see close()).");
}
