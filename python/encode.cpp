/*
 * Turns a numpy array of samples or a sound file into the bytes of a Quen stream for Python. The
 * options are checked first, then the kind of src picks the route: int16 arrays are fed to the
 * encoder whole, float arrays in converted pieces, files block by block. Each route appends to one
 * byte vector, which is copied into a Python bytes object at the end. The encoding itself runs
 * with the GIL released, so failures met there are kept in local variables and raised once the
 * lock is held again.
 */
#include "encode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/numpy.h>

#include <quen/encoder.h>
#include <quen/status.h>

#include "errors.h"
#include "sources.h"

#ifdef QUEN_PYTHON_SOUND_FILES
#include "sound_input.h"
#endif

namespace quen::python {
namespace {

namespace py = pybind11;

// Float samples are converted to 16-bit in pieces of this many, so that a
// long array needs no second copy of itself.
constexpr size_t kFloatPiece = 65536;

// Names must match exactly, case included: "Auto" raises ValueError.
EncodeOptions::Mode mode_named(const std::string& name) {
    if (name == "auto") return EncodeOptions::Mode::automatic;
    if (name == "lossy") return EncodeOptions::Mode::lossy;
    if (name == "exact") return EncodeOptions::Mode::exact;
    throw py::value_error("mode must be 'auto', 'lossy' or 'exact', not '" + name + "'");
}

EncodeOptions options_of(int quality, bool fast, const std::string& mode) {
    // 1 and 9 are both allowed. encode() comes here before it looks at src, so a bad option is
    // reported even when src is bad too.
    if (quality < 1 || quality > 9)
        throw py::value_error("quality must be 1 to 9, not " + std::to_string(quality));
    EncodeOptions options;
    options.quality = quality;
    options.fast = fast;
    options.mode = mode_named(mode);
    return options;
}

// -1..1 to the 16-bit range as a sound file's float samples are read:
// x * 32768 rounded, beyond the range clipped.
int16_t sample_of_float(double value) {
    // Halves round upward: 1.5 / 32768 becomes 2, while -1.5 / 32768 becomes -1. Full scale is not
    // symmetric: -1.0 gives -32768, but 1.0 gives 32768 and is clipped to 32767 below.
    const double scaled = std::floor(value * 32768.0 + 0.5);
    // The clamp has to come before the cast, because casting a double that int16_t cannot hold is
    // undefined. It does not stop a NaN, so callers check all_finite first.
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Feeds the samples in order and leaves finish() to the caller. 150000 samples go in as pieces of
// 65536, 65536 and 18928. The samples must be finite.
template <typename Float>
void encode_floats(const Float* samples, size_t count, Encoder& encoder, std::vector<uint8_t>& out) {
    std::vector<int16_t> piece;
    // A short array reserves only what it needs. clear() keeps the storage, so one allocation
    // serves all pieces.
    piece.reserve(std::min(count, kFloatPiece));
    for (size_t at = 0; at < count; at += kFloatPiece) {
        const size_t n = std::min(kFloatPiece, count - at);
        piece.clear();
        for (size_t i = 0; i < n; ++i) piece.push_back(sample_of_float(samples[at + i]));
        encoder.feed(piece.data(), piece.size(), out);
    }
}

// Stops at the first NaN or infinity; an empty array counts as finite.
template <typename Float>
bool all_finite(const Float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return false;
    return true;
}

// A 1-D numpy array of int16, float32 or float64 samples.
std::vector<uint8_t> encode_array(const py::array& samples, const EncodeOptions& options) {
    // The number of dimensions counts, not the shape: a 2-D array with a single column is refused
    // as well.
    if (samples.ndim() != 1)
        throw py::value_error("samples must be a 1-D array (mono), not " +
                              std::to_string(samples.ndim()) + "-D");
    const py::dtype type = samples.dtype();
    std::vector<uint8_t> out;
    Encoder encoder(options);
    // is() compares the dtype objects themselves and converts nothing, so an int32 or byte-swapped
    // array ends at the TypeError below.
    if (type.is(py::dtype::of<int16_t>())) {
        // An array that is already contiguous is used as it is; a strided one, such as
        // samples[::2], is packed into a copy. Holding the result keeps the memory alive while the
        // GIL is released.
        const auto contiguous = py::array_t<int16_t, py::array::c_style>::ensure(samples);
        if (!contiguous) throw py::error_already_set();
        // Declared after contiguous and so destroyed before it: the GIL is back when the array
        // reference is dropped.
        py::gil_scoped_release unlocked;
        encoder.feed(contiguous.data(), static_cast<size_t>(contiguous.size()), out);
        encoder.finish(out);
        return out;
    }
    // The argument serves only to name the type: float{} makes Float float, double{} makes it
    // double.
    const auto encode_as = [&](auto tag) {
        using Float = decltype(tag);
        const auto contiguous = py::array_t<Float, py::array::c_style>::ensure(samples);
        if (!contiguous) throw py::error_already_set();
        const Float* data = contiguous.data();
        const auto count = static_cast<size_t>(contiguous.size());
        bool finite = false;
        {
            py::gil_scoped_release unlocked;
            // The whole array is checked before the first piece is fed, so a NaN in the last
            // sample is found before any encoding is done.
            finite = all_finite(data, count);
            if (finite) {
                encode_floats(data, count, encoder, out);
                encoder.finish(out);
            }
        }
        if (!finite) throw py::value_error("float samples must be finite (no NaN or infinity)");
    };
    if (type.is(py::dtype::of<float>())) {
        encode_as(float{});
    } else if (type.is(py::dtype::of<double>())) {
        encode_as(double{});
    } else {
        throw py::type_error("samples must be int16, float32 or float64, not " +
                             py::str(py::handle(type)).cast<std::string>());
    }
    return out;
}

#ifdef QUEN_PYTHON_SOUND_FILES
// The file closed however reading ends.
class OpenFile {
public:
    // Takes ownership of fd. A negative one, from an open() that failed, is accepted and never
    // closed.
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Raises OSError(EIO, reason, path): a read that failed inside the sound
// library, which gives a reason but no errno. The GIL must be held.
[[noreturn]] void raise_read_error(const std::string& reason, const std::string& path) {
    // Decoded as Python decodes file names, so bytes that are not valid in the file system's
    // encoding still make a usable filename.
    py::object filename = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!filename) throw py::error_already_set();
    // Python calls OSError with the tuple's items, which fills errno, strerror and filename.
    PyErr_SetObject(PyExc_OSError, py::make_tuple(EIO, reason, filename).ptr());
    throw py::error_already_set();
}

// A sound file, read block by block into the encoder: memory stays flat
// however long the sound.
std::vector<uint8_t> encode_file(const std::string& path, const EncodeOptions& options) {
    std::vector<uint8_t> out;
    // At most one of these three is filled, since each step runs only when the one before it
    // succeeded. They carry the failure out of the block that runs without the GIL.
    Status open_failure;
    std::string not_sound;   // why the file is no sound the library reads
    std::string read_error;  // why reading it stopped early
    {
        py::gil_scoped_release unlocked;
        // Declared before sound, so the descriptor is closed only after the sound reader that uses
        // it is gone.
        OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        // fstat() runs only when open() succeeded, so errno belongs to whichever of the two
        // failed.
        if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) {
            open_failure = make_error(ErrorKind::input_open, errno, path);
        } else if (S_ISDIR(info.st_mode)) {
            // open() with O_RDONLY succeeds on a directory, so it is refused here; EISDIR reaches
            // Python as IsADirectoryError.
            open_failure = make_error(ErrorKind::input_open, EISDIR, path);
        } else {
            encoding::SoundInput sound;
            if (sound.open(file.fd(), &not_sound)) {
                Encoder encoder(options);
                std::vector<int16_t> samples;
                // Two things end the loop: read() returning false, or an empty block. The stream
                // is finished only if read_error stayed empty; otherwise out holds an unfinished
                // stream, which the raise below discards.
                while (sound.read(samples, &read_error) && !samples.empty())
                    encoder.feed(samples.data(), samples.size(), out);
                if (read_error.empty()) encoder.finish(out);
            }
        }
    }
    if (!open_failure.ok()) raise_status(open_failure);
    if (!not_sound.empty()) throw py::value_error(path + ": " + not_sound);
    if (!read_error.empty()) raise_read_error(read_error, path);
    return out;
}
#else
// Same signature as the version that reads files, so encode() needs no condition of its own. It
// raises without looking at the path, whether or not the file exists.
std::vector<uint8_t> encode_file(const std::string&, const EncodeOptions&) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "this build of quen reads no sound files (it was built without libsndfile "
                    "and libsoxr): pass the samples as a numpy array");
    throw py::error_already_set();
}
#endif

py::bytes encode(const py::object& src, int quality, bool fast, const std::string& mode) {
    const EncodeOptions options = options_of(quality, fast, mode);
    std::vector<uint8_t> stream;
    if (is_path(src)) {
        stream = encode_file(path_of(src, "src"), options);
    } else if (py::isinstance<py::array>(src)) {
        // Only real numpy arrays come here; a list or a bytes object is refused below, not
        // converted.
        stream = encode_array(py::reinterpret_borrow<py::array>(src), options);
    } else {
        throw py::type_error(
            "encode() takes a path (str or os.PathLike) or a numpy array of samples, not " +
            py::str(py::type::of(src).attr("__name__")).cast<std::string>());
    }
    return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

}  // namespace

// The macro that picks encode_file also sets READS_SOUND_FILES, so the flag matches what encode()
// does with a path.
void add_encode(py::module_& module) {
#ifdef QUEN_PYTHON_SOUND_FILES
    module.attr("READS_SOUND_FILES") = true;
#else
    module.attr("READS_SOUND_FILES") = false;
#endif
    // Everything after src must be given by name: encode(x, 9) is a TypeError, encode(x,
    // quality=9) is not.
    module.def("encode", &encode, py::arg("src"), py::kw_only(), py::arg("quality") = 5,
               py::arg("fast") = false, py::arg("mode") = "auto",
               R"(encode(src, *, quality=5, fast=False, mode="auto") -> bytes

Encodes sound into a Quen stream and returns its bytes.

src is a 1-D numpy array of mono samples at 44100 per second: int16, or
float32/float64 in -1..1 (scaled by 32768 and rounded; values beyond the
range are clipped). Or src is the path (str or os.PathLike) of a sound file
in any format and at any rate libsndfile reads (WAV, FLAC, Ogg, AIFF, ...):
its channels are averaged and its rate converted to 44100. READS_SOUND_FILES
tells whether this build reads sound files.

quality runs from 1 (fewest bytes) to 9 (closest sound); at 5 the stream takes
no more bytes than one segment for each turning point of the sound. fast
searches more quickly for a somewhat larger error. mode "auto" finds out
samples that are exactly a chain of glides (such as decode() gives) and
encodes them so that they decode to the very same samples; "lossy" never
looks for that; "exact" looks for it everywhere.

The interpreter lock is released while encoding. TypeError for another kind
of src or sample type; ValueError for a bad option, samples that are not
1-D or not finite, or a file that is not sound; NotImplementedError for a
path where READS_SOUND_FILES is false; OSError (FileNotFoundError,
...) when the file cannot be opened or read.)");
}

}  // namespace quen::python
