// The pull reader against the naive decoder: the fixture streams read in
// blocks of every size, sought to positions from a fixed seed, and counted.
#include <gtest/gtest.h>

#include <quen/reader.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "naive_quen.h"
#include "stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

struct Fixture {
    std::string name;
    Bytes stream;
};

// A file that cannot be opened gives an empty result, not an error, so a wrong path turns up as a
// fixture without bytes.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The fuzz seeds (0x7F everywhere, incomplete last records, durations 0
// and 1, odd falling glides, ...), the demo tune and seeded random records.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> all;
    for (const auto& entry : std::filesystem::directory_iterator(QUEN_FUZZ_CORPUS_DIR))
        all.push_back({entry.path().filename().string(), read_file(entry.path())});
    // A directory is listed in no particular order; sorting by name keeps the order of the cases
    // the same from run to run.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; });
    all.push_back({"lorvane.quen", read_file(std::filesystem::path(QUEN_ASSETS_DIR) / "lorvane.quen")});
    all.push_back({"random records", stream_builder::random_records(20261231, 3000, 4000)});
    // Two whole records of four bytes are followed by three bytes, one short of a third record, so
    // the decoders must agree on what a cut-off record gives.
    Bytes incomplete = stream_builder::records({{30000, 500}, {100, 77}});
    incomplete.insert(incomplete.end(), {0x10, 0x7F, 0x20});
    all.push_back({"two records and three bytes", incomplete});
    return all;
}

Samples naive_samples(const Bytes& stream) { return naive_decode_signed_samples(stream); }

Samples read_all(quen::Reader& reader, size_t block) {
    Samples all, part(block);
    while (size_t n = reader.read(part.data(), block)) all.insert(all.end(), part.begin(), part.begin() + n);
    return all;
}

TEST(Reader, BlocksOfAnySizeGiveTheNaiveSamples) {
    for (const Fixture& f : fixtures()) {
        const Samples expected = naive_samples(f.stream);
        // One sample at a time, a size that does not divide evenly into most lengths, a large
        // block, and one larger than the whole result. The + 1 also keeps the last size at 1 for a
        // stream without samples, since a block of 0 would end read_all at once whatever the
        // reader did.
        for (size_t block : {size_t(1), size_t(7), size_t(4096), expected.size() + 1}) {
            SCOPED_TRACE(f.name + ", blocks of " + std::to_string(block));
            quen::MemorySource source(f.stream.data(), f.stream.size());
            quen::Reader reader(source);
            EXPECT_EQ(read_all(reader, block), expected);
            EXPECT_EQ(reader.tell(), expected.size());
            EXPECT_TRUE(reader.status().ok());
        }
    }
}

TEST(Reader, SampleCountIsTheLengthOfAFullDecode) {
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const uint64_t expected = naive_samples(f.stream).size();
        EXPECT_EQ(quen::sample_count(f.stream.data(), f.stream.size()), expected);
        quen::MemorySource counted(f.stream.data(), f.stream.size());
        uint64_t samples = 0;
        ASSERT_TRUE(quen::sample_count(counted, samples).ok());
        EXPECT_EQ(samples, expected);
        quen::MemorySource source(f.stream.data(), f.stream.size());
        quen::Reader reader(source);
        // Cleared so that the count left by the free function cannot pass for the reader's own.
        samples = 0;
        ASSERT_TRUE(reader.sample_count(samples).ok());
        EXPECT_EQ(samples, expected);
        EXPECT_EQ(reader.tell(), 0u);  // counting does not move the reader
    }
}

// A stream longer than the reader's input block and its seek-point
// spacing, so that seeks cross both.
Bytes long_stream() {
    Bytes stream = stream_builder::random_records(7, 40000, 3000);
    // Levels alternate between a low and a high band with a small offset, and durations run from
    // 40 to 62: i = 1 gives level 20000 + 20000 + 37 = 40037 for 41, and i = 2 gives 20000 + 74 =
    // 20074 for 42.
    for (int i = 0; i < 20000; ++i)  // a tone of short varied segments
        stream_builder::append_storable_record(stream, 20000 + (i % 2) * 20000 + (i * 37) % 900, 40 + i % 23);
    return stream;
}

TEST(Reader, SeeksGiveTheSamplesOfAFullDecodeFromThere) {
    std::vector<Fixture> streams = fixtures();
    streams.push_back({"long stream", long_stream()});
    for (const Fixture& f : streams) {
        const Samples expected = naive_samples(f.stream);
        const uint64_t total = expected.size();
        // The start, the end, the last sample, the middle, then back to the start. The end itself
        // is a valid target, after which a read gives nothing. For an empty stream total - 1 would
        // wrap round to the largest uint64_t, hence the guard.
        std::vector<uint64_t> targets = {0, total, total == 0 ? 0 : total - 1, total / 2, 0};
        // The standard fixes the output of this generator for a given seed, and the plain
        // remainder below keeps the targets equal on every platform, which a library distribution
        // would not promise.
        std::mt19937_64 rng(1231);
        for (int i = 0; i < 12; ++i) targets.push_back(total == 0 ? 0 : rng() % total);
        quen::MemorySource source(f.stream.data(), f.stream.size());
        // One reader serves all targets, so each seek starts from wherever the previous read
        // stopped, and goes backwards as well as forwards.
        quen::Reader reader(source);
        Samples part(5000);
        for (uint64_t target : targets) {
            SCOPED_TRACE(f.name + ", seek to " + std::to_string(target) + " of " + std::to_string(total));
            ASSERT_TRUE(reader.seek(target).ok());
            EXPECT_EQ(reader.tell(), target);
            const size_t n = reader.read(part.data(), part.size());
            // A read must fill the block unless the stream ends first: with 6000 samples, a seek
            // to 500 wants 5000 and a seek to 3000 wants 3000. No target exceeds total, so the
            // difference cannot wrap.
            const size_t want = size_t(std::min<uint64_t>(part.size(), total - target));
            ASSERT_EQ(n, want);
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + n, expected.begin() + target));
            EXPECT_EQ(reader.tell(), target + n);
        }
    }
}

TEST(Reader, SeekPastTheEndFailsAndLeavesThePosition) {
    const Bytes stream = stream_builder::records({{1000, 300}, {60000, 2000}, {5, 9}});
    const Samples expected = naive_samples(stream);
    quen::MemorySource source(stream.data(), stream.size(), "three.quen");
    quen::Reader reader(source);
    Samples first(100);
    // Reading first moves the reader off 0, so a failed seek that reset the position would be
    // noticed.
    ASSERT_EQ(reader.read(first.data(), 100), 100u);
    const quen::Status past = reader.seek(expected.size() + 1);
    EXPECT_EQ(past.kind, quen::ErrorKind::usage);
    EXPECT_EQ(past.path, "three.quen");
    EXPECT_EQ(reader.tell(), 100u);
    // Reading on shows that the decoding state survived the refused seek, not just the number
    // tell() reports.
    Samples rest = read_all(reader, 333);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + 100));
    EXPECT_EQ(rest.size(), expected.size() - 100);
}

// A source that is not seekable and gives its bytes a few at a time, with
// "none for now" between them, as bytes arriving from a network do.
class Trickle : public quen::ByteSource {
public:
    // Only a reference is kept, so the bytes must outlive the source.
    explicit Trickle(const Bytes& bytes) : bytes_(bytes) {}
    quen::Status read(uint8_t* out, size_t max, size_t& got) override {
        got = 0;
        // Calls with data and calls without take turns, beginning with data. An ok status with got
        // at 0 therefore does not mean the end.
        if (pause_) {  // nothing this time
            pause_ = false;
            return {};
        }
        pause_ = true;
        // The pieces run 1, 2, 4, 3 bytes and repeat every ten, so four-byte records are split at
        // varying places. Once everything is handed out the middle term is 0 and so is got.
        got = std::min({max, bytes_.size() - at_, size_t(1 + at_ % 5)});
        std::memcpy(out, bytes_.data() + at_, got);
        at_ += got;
        return {};
    }
    const std::string& name() const override { return name_; }
    bool drained() const { return at_ == bytes_.size(); }

private:
    const Bytes& bytes_;
    size_t at_ = 0;
    bool pause_ = false;
    std::string name_ = "trickle";
};

TEST(Reader, ASourceFedWhileReadingGivesTheSameSamples) {
    const Bytes stream = stream_builder::random_records(99, 400, 1500);
    Trickle source(stream);
    quen::Reader reader(source);
    Samples all, part(64);
    // A zero from read can mean "none for now" here, so drained() decides when to stop asking, not
    // the first zero.
    while (!source.drained())
        for (size_t n; (n = reader.read(part.data(), part.size())) != 0;)
            all.insert(all.end(), part.begin(), part.begin() + n);
    // The source may hand over its last bytes before all their samples have been read, so reading
    // goes on to one more zero.
    for (size_t n; (n = reader.read(part.data(), part.size())) != 0;)
        all.insert(all.end(), part.begin(), part.begin() + n);
    EXPECT_EQ(all, naive_samples(stream));
    EXPECT_EQ(reader.seek(0).kind, quen::ErrorKind::usage);  // not seekable
    uint64_t samples = 0;
    EXPECT_EQ(reader.sample_count(samples).kind, quen::ErrorKind::usage);
}

// A source whose read fails after its first bytes.
class Failing : public quen::ByteSource {
public:
    quen::Status read(uint8_t* out, size_t max, size_t& got) override {
        got = 0;
        // The first call delivers one record and every later call fails, however often it is
        // repeated.
        if (calls_++ > 0) return quen::make_error(quen::ErrorKind::input_read, 5, {});
        const Bytes first = stream_builder::records({{40000, 50}});
        got = std::min(max, first.size());
        std::memcpy(out, first.data(), got);
        return {};
    }
    const std::string& name() const override { return name_; }

private:
    int calls_ = 0;
    std::string name_ = "broken.quen";
};

TEST(Reader, AReadErrorIsReportedWithTheSourceName) {
    Failing source;
    quen::Reader reader(source);
    Samples part(1000);
    // The 50 samples decoded before the failure are still delivered although 1000 were asked for;
    // the error shows in the status, and the next read gives 0.
    EXPECT_EQ(reader.read(part.data(), part.size()), 50u);  // the record before the error
    EXPECT_EQ(reader.status().kind, quen::ErrorKind::input_read);
    EXPECT_EQ(reader.status().error_number, 5);
    // Failing puts no name in its error, so this one has to be filled in from name().
    EXPECT_EQ(reader.status().path, "broken.quen");
    EXPECT_EQ(reader.read(part.data(), part.size()), 0u);
    uint64_t samples = 0;
    // A fresh source is needed because the first has used up its one good read.
    Failing counted;
    EXPECT_EQ(quen::sample_count(counted, samples).path, "broken.quen");
}

TEST(Reader, WaveHeaderIsTheNaiveHeader) {
    // The last two counts lie at the limit of the 32-bit sizes in a WAVE header: 0x7FFFFFEE
    // samples of two bytes are 0xFFFFFFDC bytes, and 36 more make exactly 2^32.
    for (uint64_t samples : {uint64_t(0), uint64_t(1), uint64_t(7938000), uint64_t(0x7FFFFFEE),
                             uint64_t(0x7FFFFFEF)}) {
        SCOPED_TRACE(samples);
        uint8_t header[quen::kWaveHeaderBytes];
        // The array starts uninitialised and is compared whole, so wave_header has to write each
        // of its bytes.
        quen::wave_header(header, samples);
        EXPECT_EQ(Bytes(header, header + sizeof header), naive_wave_header(samples));
    }
}

}  // namespace
