// The encoder library: round trips against the plain turning-point encoder,
// exact re-encoding of waves decoded from Quen streams, the format's
// constraints on every stream written, and streaming in pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <quen/encoder.h>
#include "turning_point_encoder.h"
#include "workloads.h"

namespace {

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A small seeded generator, so that the sounds are the same on every run.
struct Random {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    double unit() { return (next() >> 8) / double(1 << 24) * 2 - 1; }  // -1 .. 1
};

int16_t clip(double v) { return int16_t(std::lround(std::fmax(-32768, std::fmin(32767, v)))); }

std::vector<int16_t> sound(const std::string& name, double seconds = 0.5) {
    const size_t n = size_t(seconds * kRate);
    std::vector<int16_t> x(n);
    Random random{12345};
    if (name == "square") {
        // With a little noise, as a recorded square wave has: without it the
        // wave would be an exact chain of glides.
        for (size_t i = 0; i < n; ++i)
            x[i] = clip((std::fmod(i * 220 / kRate, 1.0) < 0.5 ? 12000 : -12000) + 2 * random.unit());
    } else if (name == "chord") {
        for (size_t i = 0; i < n; ++i) {
            const double t = i / kRate;
            x[i] = clip(6000 * (std::sin(2 * kPi * 261.63 * t) + std::sin(2 * kPi * 329.63 * t) +
                                std::sin(2 * kPi * 392.0 * t)));
        }
    } else if (name == "pluck") {
        // A plucked string: a burst of noise recirculated through an averaging delay line.
        std::vector<double> line(size_t(kRate / 196));
        for (double& v : line) v = 20000 * random.unit();
        for (size_t i = 0; i < n; ++i) {
            const size_t at = i % line.size(), after = (i + 1) % line.size();
            x[i] = clip(line[at]);
            line[at] = 0.996 * 0.5 * (line[at] + line[after]);
        }
    } else if (name == "voice") {
        // Speech-like: a buzz at a wandering pitch through two resonances, with syllables.
        double phase = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double t = i / kRate;
            phase += (120 + 30 * std::sin(2 * kPi * 3 * t)) / kRate;
            const double buzz = (std::fmod(phase, 1.0) < 0.1 ? 1.0 : 0.0) + 0.05 * random.unit();
            const double y = buzz + 1.8 * std::cos(2 * kPi * 700 / kRate) * 0.97 * y1 - 0.97 * 0.97 * y2;
            y2 = y1, y1 = y;
            const double z = y + 1.8 * std::cos(2 * kPi * 1800 / kRate) * 0.95 * z1 - 0.95 * 0.95 * z2;
            z2 = z1, z1 = z;
            const double envelope = 0.5 + 0.5 * std::sin(2 * kPi * 4 * t);
            x[i] = clip(4000 * envelope * (y + 0.5 * z));
        }
    } else if (name == "sweep") {
        for (size_t i = 0; i < n; ++i) {
            const double t = i / kRate;
            x[i] = clip(20000 * std::sin(2 * kPi * (60 * t + 0.5 * 540 / seconds * t * t)));
        }
    }
    return x;
}

// What every stream must be: whole records, never the byte 0x7F (so no
// level or duration with a byte part 255), decoding to as many samples as
// the sound has.
void expect_well_formed(const std::vector<uint8_t>& stream, size_t samples) {
    EXPECT_EQ(stream.size() % 4, 0u);
    size_t bad = 0;
    for (uint8_t b : stream) bad += b == 0x7F;
    EXPECT_EQ(bad, 0u) << "bytes 0x7F in the stream";
    EXPECT_EQ(plain::decode(stream).size(), samples);
}

struct RoundTrip {
    const char* sound;
    double margin_db;  // over the plain encoder, at no more bytes
};

class RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, CloserThanTurningPointsForNoMoreBytes) {
    const std::vector<int16_t> x = sound(GetParam().sound);
    const std::vector<uint8_t> base = plain::encode(x);
    const double base_snr = plain::snr_db(x, plain::decode(base));
    quen::EncodeReport report;
    const std::vector<uint8_t> stream = quen::encode(x.data(), x.size(), {}, &report);
    expect_well_formed(stream, x.size());
    const double snr = plain::snr_db(x, plain::decode(stream));
    EXPECT_LE(stream.size(), base.size());
    EXPECT_GE(snr, base_snr + GetParam().margin_db) << "plain " << base_snr << " dB";
    // The report measures the stream as it decodes.
    EXPECT_NEAR(report.snr_db(), snr, 1e-6);
    EXPECT_EQ(report.bytes(), stream.size());
}

INSTANTIATE_TEST_SUITE_P(Sounds, RoundTripTest,
                         testing::Values(RoundTrip{"square", 3}, RoundTrip{"pluck", 3},
                                         RoundTrip{"voice", 3}, RoundTrip{"chord", 1},
                                         RoundTrip{"sweep", 0}),
                         [](const auto& info) { return std::string(info.param.sound); });

TEST(Quality, MoreBytesAndACloserSoundAtEachStep) {
    const std::vector<int16_t> x = sound("voice");
    size_t last_bytes = 0;
    double last_snr = -INFINITY;
    for (int quality = 1; quality <= 9; ++quality) {
        quen::EncodeOptions options;
        options.quality = quality;
        const std::vector<uint8_t> stream = quen::encode(x.data(), x.size(), options);
        const double snr = plain::snr_db(x, plain::decode(stream));
        EXPECT_GE(stream.size(), last_bytes) << "quality " << quality;
        EXPECT_GE(snr, last_snr - 0.05) << "quality " << quality;
        last_bytes = stream.size();
        last_snr = snr;
    }
}

TEST(Fast, SameBytesNearlyAsClose) {
    const std::vector<int16_t> x = sound("pluck");
    quen::EncodeOptions fast;
    fast.fast = true;
    const std::vector<uint8_t> quick = quen::encode(x.data(), x.size(), fast);
    const std::vector<uint8_t> base = plain::encode(x);
    expect_well_formed(quick, x.size());
    EXPECT_LE(quick.size(), base.size());
    EXPECT_GT(plain::snr_db(x, plain::decode(quick)), plain::snr_db(x, plain::decode(base)));
}

// Streams of records, as a Quen file holds them.
std::vector<uint8_t> records(const std::vector<std::pair<int, int>>& list) {
    std::vector<uint8_t> stream;
    for (auto [level, duration] : list) plain::put_record(level, duration, stream);
    return stream;
}

std::vector<uint8_t> random_stream(uint32_t seed, int count, int longest) {
    Random random{seed};
    std::vector<std::pair<int, int>> list;
    while (int(list.size()) < count) {
        const int level = int(random.next() >> 16) % 65279, duration = int(random.next() >> 16) % longest;
        if (plain::storable(level) && plain::storable(duration)) list.push_back({level, duration});
    }
    return records(list);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct ExactCase {
    const char* name;
    std::vector<uint8_t> stream;
};

std::vector<ExactCase> exact_cases() {
    const char* source = std::getenv("QUEN_SOURCE_DIR");
    std::vector<ExactCase> cases = {
        // Durations 0 and 1, 2, falling glides of odd duration, the last
        // table row and the first computed one, equal levels, full swings.
        {"edges", records({{30000, 1}, {30000, 0}, {40000, 2}, {20000, 3}, {20500, 5}, {100, 11},
                           {65278, 12}, {0, 105}, {50000, 106}, {50000, 300}, {12345, 1001},
                           {12000, 7}, {33000, 2000}, {32896, 4}})},
        {"short", random_stream(7, 400, 40)},
        {"long", random_stream(8, 60, 3000)},
        {"mixed", random_stream(9, 300, 400)},
        // The benchmark's seeded streams: tones of table glides, computed
        // glides, both in phrases, offsets near whole numbers, and every
        // duration to 400 with 0x7F bytes inside and between records.
        {"tone", quen::bench::tone_workload(100000, 1).stream},
        {"computed", quen::bench::computed_workload(200000, 2).stream},
        {"phrases", quen::bench::mixed_workload(200000, 3).stream},
        {"decimal", quen::bench::decimal_workload().stream},
        {"edge workload", quen::bench::edge_workload(4).stream},
    };
    if (source != nullptr) cases.push_back({"demo tune", file_bytes(std::string(source) + "/assets/lorvane.quen")});
    return cases;
}

TEST(Exact, WavesDecodedFromStreamsComeBackSampleForSample) {
    for (const ExactCase& c : exact_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        const std::vector<int16_t> wave = plain::decode(c.stream);
        quen::EncodeReport report;
        const std::vector<uint8_t> stream = quen::encode(wave.data(), wave.size(), {}, &report);
        expect_well_formed(stream, wave.size());
        EXPECT_TRUE(plain::decode(stream) == wave);
        EXPECT_TRUE(report.exact());
        EXPECT_EQ(report.exact_samples, wave.size());
        EXPECT_LE(double(stream.size()), 1.05 * double(c.stream.size()));
    }
}

TEST(Exact, LossyWhenAskedOrWhenTheSoundIsNoChain) {
    const ExactCase tune = exact_cases()[1];
    const std::vector<int16_t> wave = plain::decode(tune.stream);
    quen::EncodeOptions lossy;
    lossy.mode = quen::EncodeOptions::Mode::lossy;
    quen::EncodeReport report;
    quen::encode(wave.data(), wave.size(), lossy, &report);
    EXPECT_EQ(report.exact_samples, 0u);

    // One sample off, and the chain is broken there only.
    std::vector<int16_t> touched = wave;
    touched[touched.size() / 2] ^= 0x40;
    const std::vector<uint8_t> stream = quen::encode(touched.data(), touched.size(), {}, &report);
    expect_well_formed(stream, touched.size());
    EXPECT_FALSE(report.exact());
    EXPECT_GT(report.exact_samples, 0u);
}

TEST(Streaming, PiecesOfAnySizeGiveTheSameStream) {
    std::vector<int16_t> x = sound("voice", 1.5);
    const std::vector<int16_t> tune = plain::decode(exact_cases()[2].stream);
    x.insert(x.end(), tune.begin(), tune.end());  // lossy, then exact
    const std::vector<uint8_t> whole = quen::encode(x.data(), x.size());
    quen::Encoder encoder;
    std::vector<uint8_t> pieces;
    Random random{3};
    size_t bytes_before_finish = 0;
    for (size_t at = 0; at < x.size();) {
        const size_t count = std::min<size_t>(x.size() - at, 1 + random.next() % 30000);
        encoder.feed(x.data() + at, count, pieces);
        at += count;
    }
    bytes_before_finish = pieces.size();
    encoder.finish(pieces);
    EXPECT_EQ(pieces, whole);
    // The bytes come as the sound goes: the encoder does not hold it all.
    EXPECT_GT(bytes_before_finish, whole.size() / 2);
    EXPECT_TRUE(plain::decode(whole).size() == x.size());
}

TEST(Edges, EmptyOneSampleAndSilence) {
    EXPECT_TRUE(quen::encode(nullptr, 0).empty());
    const int16_t one[] = {-12345};
    const std::vector<uint8_t> single = quen::encode(one, 1);
    EXPECT_EQ(plain::decode(single), std::vector<int16_t>{-12345});
    // Full scale both ways: the highest level is 65278, sample 32382.
    std::vector<int16_t> extremes(2000);
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 100) % 2 ? 32767 : -32768;
    const std::vector<uint8_t> stream = quen::encode(extremes.data(), extremes.size());
    expect_well_formed(stream, extremes.size());
    EXPECT_GT(plain::snr_db(extremes, plain::decode(stream)),
              plain::snr_db(extremes, plain::decode(plain::encode(extremes))));
    const std::vector<int16_t> silence(100000, 0);
    const std::vector<uint8_t> quiet = quen::encode(silence.data(), silence.size());
    EXPECT_EQ(plain::decode(quiet), silence);
    EXPECT_LT(quiet.size(), 100u);
}

}  // namespace
