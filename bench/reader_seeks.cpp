// What seeking costs the pull reader beside decoding: on one stream, the
// time of a whole decode in blocks of 4096 samples, of the first seek
// (which counts the stream and gathers seek points), and of random seeks
// each followed by one block, measured side by side in one process.
//
//   quen_reader_seeks STREAM.quen [SEEKS]
#include <quen/reader.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quen_reader_seeks STREAM.quen [SEEKS]\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream(std::istreambuf_iterator<char>(in), {});
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::vector<int16_t> block(4096);

    quen::MemorySource whole_source(stream.data(), stream.size());
    quen::Reader whole(whole_source);
    auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    while (size_t n = whole.read(block.data(), block.size())) total += n;
    const double decode = seconds_since(start);

    quen::MemorySource source(stream.data(), stream.size());
    quen::Reader reader(source);
    start = std::chrono::steady_clock::now();
    if (!reader.seek(total / 2).ok()) return 1;
    const double first = seconds_since(start);

    std::mt19937_64 rng(2026);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < seeks; ++i) {
        if (!reader.seek(rng() % (total + 1)).ok()) return 1;
        reader.read(block.data(), block.size());
    }
    const double each = seconds_since(start) / seeks;
    std::printf("%llu samples: decode %.1f ms (%.2f Gsamples/s); first seek %.2f ms; "
                "a random seek and one block %.1f us = %.5f of the decode\n",
                static_cast<unsigned long long>(total), decode * 1e3, total / decode / 1e9,
                first * 1e3, each * 1e6, each / decode);
    return 0;
}
