// Streaming Quen decoder: stream bytes in, encoded wave samples out.
//
// Pure: no files, no allocation. Bytes may be fed in any chunks, one at a time
// included; the output is the same. Samples leave through a ByteSink in blocks
// of encoded little-endian 16-bit words (the sample data of the wave file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "glide_table.h"
#include "record_reader.h"

namespace quen {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes the next block of sample bytes; false stops the decoder.
    virtual bool write(const uint8_t* data, size_t size) = 0;
};

class Decoder {
public:
    explicit Decoder(ByteSink& sink);

    // Decodes the next chunk of the stream. False once the sink has refused a
    // block; nothing more is written after that.
    bool feed(const uint8_t* data, size_t size);
    // Hands over the samples still buffered. An incomplete last record is dropped.
    bool finish();

    uint64_t samples_written() const { return samples_; }

private:
    bool flush();

    ByteSink& sink_;
    GlideTable table_;
    RecordReader reader_;
    uint64_t samples_ = 0;
    size_t used_ = 0;
    bool failed_ = false;
    static constexpr size_t kBufferBytes = 1 << 16;
    uint8_t buffer_[kBufferBytes];
};

// Counts the samples a stream decodes to without rendering them; the wave
// header needs the count before the first sample.
class SampleCounter {
public:
    void feed(const uint8_t* data, size_t size);
    uint64_t samples() const { return samples_; }

private:
    RecordReader reader_;
    uint64_t samples_ = 0;
};

}  // namespace quen
