// A whole wave file in memory (see decode_to_wave.h).
#include <quen/decode_to_wave.h>

#include "wave_header.h"
#include "wave_samples.h"

namespace quen {

// The decoder has applied kWaveSampleMask already.
void WaveBytesSink::prepare(SampleBlock block) noexcept {
    order_wave_samples(block.samples, block.count);
}

uint16_t WaveBytesSink::sample_mask() const { return kWaveSampleMask; }

bool WaveBytesSink::write(SampleBlock block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.samples);
    // The count is in samples of two bytes each, so a block of 3 appends 6 bytes. They are copied
    // as they lie in memory, so prepare() must have ordered them first.
    out_.insert(out_.end(), bytes, bytes + 2 * block.count);
    return true;
}

std::vector<uint8_t> decode_to_wave(const uint8_t* stream, size_t size, unsigned render_threads) {
    // Holds the header's place, so that samples append straight after it; its contents need the
    // final count.
    std::vector<uint8_t> wave(kWaveHeaderSize);
    WaveBytesSink sink(wave);
    Decoder decoder(sink, render_threads);
    decoder.feed(stream, size);
    decoder.finish();
    // Appending may move the vector's storage, so data() is taken only after finish().
    write_wave_header(wave.data(), decoder.samples_written());
    return wave;
}

std::vector<uint8_t> decode_to_wave(const std::vector<uint8_t>& stream) {
    return decode_to_wave(stream.data(), stream.size());
}

}  // namespace quen
