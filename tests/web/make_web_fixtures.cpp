// Writes the streams that the web player's tests load, each FOLDER/NAME.quen
// with the wave file that the naive reference decoder makes of it beside it,
// FOLDER/NAME.wav (none for the streams the page must refuse):
//   quen_web_fixtures FOLDER DEMO_TUNE
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "naive_quen.h"
#include "stream_builder.h"
#include "worked_examples.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool read_file(const std::string& path, Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(uint8_t(c));
    return std::fclose(file) == 0;
}

// Records of computed glides between random levels, until `samples` samples.
Bytes computed_glides(uint64_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    Bytes stream;
    uint64_t total = 0;
    while (total < samples) {
        const int duration = pick(106, 6000);
        stream_builder::append_storable_record(stream, pick(0, 65278), duration);
        total += uint64_t(duration);
    }
    return stream;
}

// Longest records, enough that the wave file passes 2 GiB.
Bytes beyond_two_gib() {
    Bytes stream;
    for (int i = 0; i < 16500; ++i) stream_builder::append_record(stream, (i % 2) * 60000, 65278);
    return stream;
}

struct Fixture {
    std::string name;
    Bytes stream;
    bool decodable;  // false: the page shows a message instead of a wave
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen_web_fixtures FOLDER DEMO_TUNE\n");
        return 2;
    }
    const std::string folder = argv[1];
    Bytes demo;
    if (!read_file(argv[2], demo)) {
        std::perror(argv[2]);
        return 1;
    }
    Bytes tail = worked_examples::kTwoRecords;
    tail.insert(tail.end(), {0x68, 0x83, 0x84});  // an incomplete record, dropped

    const std::vector<Fixture> fixtures = {
        {"demo-tune", demo, true},
        {"two-records", worked_examples::kTwoRecords, true},
        {"incomplete-tail", tail, true},
        {"one-sample", stream_builder::records({{40000, 0}}), true},
        {"random-records", stream_builder::random_records(2501, 400, 9000), true},
        {"three-minutes", computed_glides(3 * 60 * 44100, 2502), true},
        {"empty", {}, false},
        {"no-whole-record", {0x68, 0x83, 0x84, 0x7F, 0x7F}, false},
        {"beyond-two-gib", beyond_two_gib(), false},
    };
    for (const Fixture& f : fixtures) {
        const std::string base = folder + "/" + f.name;
        if (!write_file(base + ".quen", f.stream) ||
            (f.decodable && !write_file(base + ".wav", naive_wave_file(f.stream)))) {
            std::perror(base.c_str());
            return 1;
        }
    }
    // The hand-worked samples of the two records, an oracle apart from
    // either decoder: the wave file without its header.
    if (!write_file(folder + "/two-records.samples",
                    worked_examples::sample_bytes_of(worked_examples::kTwoRecordsSamples))) {
        std::perror("two-records.samples");
        return 1;
    }
    return 0;
}
