// Writes the seeded test streams of the cross-platform check into a folder:
// quen_streams FOLDER
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "workloads.h"

namespace {

// Bytes drawn at random, 0x7F included: any duration and level, every rule
// of the record reader.
quen::bench::Workload random_bytes_workload(size_t size, uint32_t seed) {
    quen::bench::Workload w{"random-bytes-" + std::to_string(seed), {}, 0};
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size; ++i) w.stream.push_back(uint8_t(rng()));
    return w;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quen_streams FOLDER\n");
        return 1;
    }
    using namespace quen::bench;
    const uint64_t ten_seconds = kSamplesPerMinute / 6;
    std::vector<Workload> workloads = {
        tone_workload(3 * ten_seconds, 101),   varied_tone_workload(3 * ten_seconds, 107),
        computed_workload(3 * ten_seconds, 102),
        mixed_workload(6 * ten_seconds, 103),  edge_workload(104),
        decimal_workload(),
        random_bytes_workload(400, 105),       random_bytes_workload(4000, 106),
    };
    for (Workload& w : workloads) {
        const std::string path = std::string(argv[1]) + "/" + w.name + ".quen";
        if (!write_file(path, w.stream)) {
            std::perror(path.c_str());
            return 2;
        }
    }
    return 0;
}
