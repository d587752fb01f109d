// Streaming Quen decoder: stream bytes in, samples out, rendered in
// parallel (quen::render); <quen/reader.h> is the single-thread pull form.
//
// No files. Bytes may be fed in any chunks, one at a time included; the
// output is the same. Samples leave through a SampleSink in blocks of sample
// values, in stream order, one thread at a time: the caller's, or a helper
// of the process's shared pool that rendered them; finish() returns once
// every block has been handed over, and an exception from the sink leaves
// feed() or finish() on the caller's thread. The working storage is fixed
// when the decoder is created and does not grow with the stream; the
// Decoder object itself is small enough for the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <quen/render_export.h>
#include <quen/sample_sink.h>

namespace quen {

class QUEN_RENDER_EXPORT Decoder {
public:
    // Renders with at most default_render_threads() helpers.
    explicit Decoder(SampleSink& sink);
    // render_threads: the most helpers that render this stream at once, asked
    // for only when a stream is longer than its first chunk; 0 renders on the
    // caller's thread alone. The output does not depend on it.
    Decoder(SampleSink& sink, unsigned render_threads);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the next chunk of the stream. False once the sink has refused a
    // block (or thrown); nothing more is written after that.
    bool feed(const uint8_t* data, size_t size);
    // Hands over the samples still pending. An incomplete last record is dropped.
    bool finish();

    // Samples of the segments fed so far; all written once finish() succeeded.
    uint64_t samples_written() const;

    // Most helpers by default: one fewer than the processors this process may
    // use (its CPU affinity and cgroup quota), at most 8. While helpers
    // render the stream, the thread in feed() or finish() stays on the
    // processor it is on until the call returns (a thread that a sink starts
    // from it meanwhile inherits that), and the helpers keep off that
    // processor until the stream is finished or the decoder destroyed.
    static unsigned default_render_threads();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    bool failed_ = false;
};

}  // namespace quen
