// The C interface of the WebAssembly core: a stream in the module's memory,
// read through the pull reader in blocks, and the wave header. JavaScript
// calls these by name (see site/quen-decode.js); the decoding is all the
// core's.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <emscripten/emscripten.h>

#include <quen/reader.h>
#include <quen/version.h>

namespace {

// A reader over a stream that JavaScript placed in the module's memory.
struct WebStream {
    WebStream(const uint8_t* data, size_t size) : source(data, size), reader(source) {}
    quen::MemorySource source;
    quen::Reader reader;
    std::string message;  // the text of the last error, kept for JavaScript to read
};

}  // namespace

extern "C" {

// A reader over `size` bytes at `data`, which must stay valid until
// quen_web_close; null when there is no memory for it.
EMSCRIPTEN_KEEPALIVE WebStream* quen_web_open(const uint8_t* data, size_t size) {
    return new (std::nothrow) WebStream(data, size);
}

EMSCRIPTEN_KEEPALIVE void quen_web_close(WebStream* stream) { delete stream; }

// The stream's length in samples, or -1 after an error (quen_web_error).
// A double holds every count exactly up to 2^53, far beyond any stream.
EMSCRIPTEN_KEEPALIVE double quen_web_sample_count(WebStream* stream) {
    uint64_t samples = 0;
    const quen::Status status = stream->reader.sample_count(samples);
    if (!status.ok()) {
        stream->message = status.message();
        return -1;
    }
    return double(samples);
}

// Up to `max` samples into `out`; fewer only at the end or after an error.
EMSCRIPTEN_KEEPALIVE size_t quen_web_read(WebStream* stream, int16_t* out, size_t max) {
    return stream->reader.read(out, max);
}

// The text of the reader's error, or null while there is none.
EMSCRIPTEN_KEEPALIVE const char* quen_web_error(WebStream* stream) {
    const quen::Status& status = stream->reader.status();
    if (status.ok() && stream->message.empty()) return nullptr;
    if (!status.ok()) stream->message = status.message();
    return stream->message.c_str();
}

// The 44-byte header of the wave file of `samples` samples into `out`.
EMSCRIPTEN_KEEPALIVE void quen_web_wave_header(uint8_t* out, double samples) {
    quen::wave_header(out, uint64_t(samples));
}

EMSCRIPTEN_KEEPALIVE size_t quen_web_wave_header_bytes() { return quen::kWaveHeaderBytes; }

EMSCRIPTEN_KEEPALIVE const char* quen_web_version() { return quen::version(); }

}  // extern "C"
