// Writes the inputs of the batch benchmark: quen_batch_streams FOLDER COUNT
// makes COUNT seeded streams of about one second each, 0000.quen onwards.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "workloads.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen_batch_streams FOLDER COUNT\n");
        return 1;
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const auto workload = quen::bench::mixed_workload(44100, 5000 + uint32_t(i));
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.quen", i);
        const std::string path = argv[1] + std::string(name);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr ||
            std::fwrite(workload.stream.data(), 1, workload.stream.size(), file) != workload.stream.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 2;
        }
    }
    return 0;
}
