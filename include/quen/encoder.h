// The Quen encoder: 16-bit mono samples at 44 100 Hz in, Quen stream bytes
// out. The segments are chosen so that the decoded stream comes as close to
// the samples as the quality allows; samples that are exactly a chain of
// glides (a wave decoded from a Quen stream) are found out and encoded so
// that they decode to the very same samples.
//
//     quen::EncodeOptions options;
//     options.quality = 7;
//     std::vector<uint8_t> stream = quen::encode(samples.data(), samples.size(), options);
//
// Encoder takes the samples in pieces of any size and gives the bytes as the
// windows of its search complete, with memory that does not grow with the
// sound's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <quen/encoder_export.h>

namespace quen {

struct EncodeOptions {
    // 1 (fewest bytes) to 9 (closest sound). At 5 the stream takes no more
    // bytes than one segment for each turning point of the sound.
    int quality = 5;
    // A quicker search for a somewhat larger error at the same bytes.
    bool fast = false;
    enum class Mode {
        automatic,  // exact where the samples are a chain of glides, else lossy
        lossy,      // never look for a chain of glides
        exact,      // look for it everywhere (report().exact tells if it held)
    };
    Mode mode = Mode::automatic;
};

struct EncodeReport {
    uint64_t samples = 0;         // samples taken, and decoded from the stream
    uint64_t segments = 0;        // records written
    uint64_t exact_samples = 0;   // samples encoded as an exact chain of glides
    double signal_energy = 0;     // sum of the squared input samples
    double error_energy = 0;      // sum of the squared decoded errors
    uint64_t bytes() const { return segments * 4; }
    bool exact() const { return error_energy == 0; }
    // 10 log10(signal / error); infinite for an exact result, 0 for silence
    // decoded with an error.
    QUEN_ENCODER_EXPORT double snr_db() const;
};

class Encoder {
public:
    QUEN_ENCODER_EXPORT explicit Encoder(const EncodeOptions& options = {});
    QUEN_ENCODER_EXPORT ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Takes the next samples; appends to out the bytes of the segments
    // that are settled.
    QUEN_ENCODER_EXPORT void feed(const int16_t* samples, size_t count, std::vector<uint8_t>& out);
    // Encodes what is left; appends its bytes to out. Call once, at the end.
    QUEN_ENCODER_EXPORT void finish(std::vector<uint8_t>& out);
    // What was encoded so far, measured on the stream's exact decoding.
    QUEN_ENCODER_EXPORT const EncodeReport& report() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Encodes samples in one call.
QUEN_ENCODER_EXPORT std::vector<uint8_t> encode(const int16_t* samples, size_t count,
                                                const EncodeOptions& options = {},
                                                EncodeReport* report = nullptr);

}  // namespace quen
