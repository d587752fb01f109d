// Seeded Quen streams for the benchmark and the cross-platform check (see workloads.h).
#include "workloads.h"

#include <algorithm>
#include <random>

#include <quen/decoder.h>
#include "glide.h"
#include "sample_counter.h"

namespace quen::bench {
namespace {

constexpr int kHighestLevel = 65278;

// Values whose low or high byte is 255 cannot be stored; step below them.
int storable(int value) {
    value = std::clamp(value, 0, kHighestLevel);
    if ((value & 0xFF) == 0xFF) --value;
    return value;
}

class StreamWriter {
public:
    explicit StreamWriter(Workload& workload) : workload_(workload) {}

    void record(int level, int duration) {
        level = storable(level);
        duration = storable(duration);
        put_index(level & 0xFF);
        put_index(level >> 8);
        put_index(duration & 0xFF);
        put_index(duration >> 8);
        workload_.samples += segment_sample_count(previous_, level, duration);
        ++workload_.segments;
        previous_ = level;
        last_duration_ = duration;
    }
    // A 0x7F between records: one more stretch at the current level.
    void stretch() {
        workload_.stream.push_back(0x7F);
        workload_.samples += segment_sample_count(previous_, previous_, last_duration_);
        ++workload_.segments;
    }
    void raw(uint8_t byte) { workload_.stream.push_back(byte); }

private:
    void put_index(int index) { workload_.stream.push_back(uint8_t(index ^ 0x80)); }

    Workload& workload_;
    int previous_ = 0;
    int last_duration_ = 1;  // the reader's start state: last index 1, latch 0
};

int uniform(std::mt19937& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

void tone_note(StreamWriter& out, std::mt19937& rng) {
    const int half_period = uniform(rng, 2, 105);
    // A quarter of the notes have round amplitudes (multiples of 5^5 around
    // a round centre): with five-decimal factors their offsets often lie a
    // hair from a whole number, where only the extended format gives the
    // right level.
    const bool round = uniform(rng, 0, 3) == 0;
    const int amplitude = round ? 3125 * uniform(rng, 1, 10) : uniform(rng, 200, 32000);
    const int centre = round ? 32500 : 32639 + uniform(rng, -2000, 2000);
    const int note_samples = uniform(rng, 4410, 22050);  // 0.1 s to 0.5 s
    for (int done = 0, i = 0; done < note_samples; done += half_period, ++i)
        out.record(centre + (i % 2 == 0 ? amplitude : -amplitude), half_period);
}

void varied_tone_note(StreamWriter& out, std::mt19937& rng) {
    const int half_period = uniform(rng, 35, 65);
    const int amplitude = uniform(rng, 200, 32000);
    const int centre = 32639 + uniform(rng, -2000, 2000);
    const int note_samples = uniform(rng, 4410, 22050);  // 0.1 s to 0.5 s
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int done = 0, i = 0; done < note_samples; ++i) {
        const int swing = int(amplitude * (0.6 + 0.4 * unit(rng)));
        const int duration = half_period + uniform(rng, -4, 4);
        out.record(centre + (i % 2 == 0 ? swing : -swing), duration);
        done += duration;
    }
}

void computed_glide(StreamWriter& out, std::mt19937& rng) {
    out.record(uniform(rng, 0, kHighestLevel), uniform(rng, 106, 3000));
}

// Runs step(out, rng) until the workload holds target_samples samples.
template <class Step>
Workload generate(const char* name, uint64_t target_samples, uint32_t seed, Step step) {
    Workload w{name, {}, 0};
    std::mt19937 rng(seed);
    StreamWriter out(w);
    while (w.samples < target_samples) step(out, rng);
    return w;
}

}  // namespace

Workload tone_workload(uint64_t target_samples, uint32_t seed) {
    return generate("tone", target_samples, seed, tone_note);
}

Workload varied_tone_workload(uint64_t target_samples, uint32_t seed) {
    return generate("varied", target_samples, seed, varied_tone_note);
}

Workload computed_workload(uint64_t target_samples, uint32_t seed) {
    return generate("computed", target_samples, seed, computed_glide);
}

Workload mixed_workload(uint64_t target_samples, uint32_t seed) {
    return generate("mixed", target_samples, seed, [](StreamWriter& out, std::mt19937& rng) {
        if (uniform(rng, 0, 1) == 0) {
            for (int i = uniform(rng, 1, 4); i > 0; --i) tone_note(out, rng);
        } else {
            for (int i = uniform(rng, 5, 40); i > 0; --i) computed_glide(out, rng);
        }
    });
}

Workload decimal_workload() {
    Workload w{"decimal", {}, 0};
    StreamWriter out(w);
    // Levels whose half-distances are multiples of 2^a x 5^5, both ways, for
    // every duration of a table row.
    const int levels[] = {0, 50000, 25000, 62500, 12500, 37500, 6250, 56250, 3125, 65000};
    for (int duration = 2; duration <= 105; ++duration)
        for (int level : levels) out.record(level, duration);
    return w;
}

Workload edge_workload(uint32_t seed) {
    Workload w{"edge", {}, 0};
    std::mt19937 rng(seed);
    StreamWriter out(w);
    out.stretch();  // a stream that begins with 0x7F
    for (int duration = 0; duration <= 400; ++duration) {
        out.record(uniform(rng, 0, kHighestLevel), duration);
        if (duration % 7 == 0) out.stretch();
    }
    const int extremes[] = {0, kHighestLevel, 1, kHighestLevel - 1, 32768, 32767};
    for (int level : extremes)
        for (int duration : {2, 3, 11, 12, 100, 105, 106, 107, 2999}) out.record(level, duration);
    // Long segments both ways, odd and even.
    out.record(0, 60000);
    out.record(kHighestLevel, 65277);
    out.record(0, 65278);
    out.record(12345, 40001);
    // 0x7F inside records is skipped.
    for (int i = 0; i < 200; ++i) {
        const int level = storable(uniform(rng, 0, kHighestLevel));
        const int duration = storable(uniform(rng, 0, 3000));
        const int indices[4] = {level & 0xFF, level >> 8, duration & 0xFF, duration >> 8};
        for (int b = 0; b < 4; ++b) {
            out.raw(uint8_t(indices[b] ^ 0x80));
            if (b < 3 && uniform(rng, 0, 3) == 0) out.raw(0x7F);
        }
        ++w.segments;
    }
    // An incomplete last record.
    out.raw(0x01);
    out.raw(0x02);
    SampleCounter counter;
    counter.feed(w.stream.data(), w.stream.size());
    w.samples = counter.samples();
    return w;
}

}  // namespace quen::bench
