// Properties that every Quen stream must satisfy when decoded. The fuzz
// target and the corpus replay test share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quen::fuzz {

// How much work one stream may cost, and how it is decoded.
struct CheckOptions {
    // A four-byte record can ask for 65,279 samples, so the work is bounded
    // by samples, not by input bytes: only the longest prefix of a stream
    // that decodes to at most this many samples is checked.
    uint64_t max_samples = 1u << 21;
    // The naive decoder searches the byte map for every byte; it sees only
    // checked prefixes up to this length.
    size_t naive_max_bytes = SIZE_MAX;
    // Helper threads of the chunked and of the refusing decoder; the whole
    // one renders on the caller's thread.
    unsigned chunked_threads = 3;
    unsigned refusing_threads = 1;
};

// Longest prefix of the stream whose samples stay within max_samples.
size_t checked_prefix_length(const uint8_t* data, size_t size, uint64_t max_samples);

// Decodes the checked prefix of the stream segment by segment, whole on the
// caller's thread, in chunks derived from its bytes, and into a sink that
// gives up part-way, and returns an empty string when all of these hold
// (otherwise what failed):
// - every sample lies between the two levels of its segment, and a segment
//   of duration 0 or 1 is its new level;
// - each segment yields segment_sample_count samples, and the stream as many
//   as SampleCounter predicts, fed whole or in chunks;
// - the Decoder's bytes are exactly those samples, whatever the chunking and
//   the number of helper threads, and those of the deliberately naive
//   decoder (reference/);
// - after its sink refuses a block the Decoder writes nothing more.
std::string check_stream(const uint8_t* data, size_t size, const CheckOptions& options = {});

// For the fuzz targets: check_stream, and on a failure its description on
// standard error and abort(), so that libFuzzer keeps the input.
void check_stream_or_abort(const uint8_t* data, size_t size, const CheckOptions& options);

}  // namespace quen::fuzz
