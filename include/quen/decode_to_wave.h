// A whole wave file in memory: the one-shot form of the decoder, beside the
// streaming one, and the sink it is built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <quen/decoder.h>
#include <quen/render_export.h>
#include <quen/sample_sink.h>

namespace quen {

// Appends the wave encoding of every sample it takes to a byte vector.
class QUEN_RENDER_EXPORT WaveBytesSink : public SampleSink {
public:
    explicit WaveBytesSink(std::vector<uint8_t>& out) : out_(out) {}
    void prepare(SampleBlock block) noexcept override;
    uint16_t sample_mask() const override;
    bool write(SampleBlock block) override;

private:
    std::vector<uint8_t>& out_;
};

// The wave file of a whole stream: the header with the true sizes, then the
// samples.
QUEN_RENDER_EXPORT std::vector<uint8_t> decode_to_wave(
    const uint8_t* stream, size_t size,
    unsigned render_threads = Decoder::default_render_threads());
QUEN_RENDER_EXPORT std::vector<uint8_t> decode_to_wave(const std::vector<uint8_t>& stream);

}  // namespace quen
