// Writes the wave file of a Quen stream through the pull reader alone, in
// blocks of changing sizes, and between blocks seeks elsewhere and back, so
// that the cross-platform check compares the reader and its seeks with the
// converter on every build.
//
//   quen_pull_wave IN OUT
#include <quen/file_source.h>
#include <quen/reader.h>

#include <cstdio>
#include <vector>

namespace {

bool fail(const char* what, const quen::Status& status) {
    std::fprintf(stderr, "quen_pull_wave: %s: %s: %s\n", what, status.path.c_str(), status.message().c_str());
    return false;
}

bool write_wave(quen::Reader& reader, uint64_t total, std::FILE* out) {
    uint8_t header[quen::kWaveHeaderBytes];
    quen::wave_header(header, total);
    std::fwrite(header, 1, sizeof header, out);
    static constexpr size_t kBlocks[] = {1, 7, 4096, 100000, 333};
    std::vector<int16_t> samples(100000);
    for (size_t turn = 0;; ++turn) {
        if (turn % 3 == 2) {  // away and back
            const uint64_t here = reader.tell();
            if (!reader.seek((here * 7 + 12345) % (total + 1)).ok() || !reader.seek(here).ok())
                return fail("seek", reader.status());
        }
        const size_t n = reader.read(samples.data(), kBlocks[turn % 5]);
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) {  // little-endian, whatever the machine
            const uint8_t bytes[2] = {uint8_t(samples[i]), uint8_t(uint16_t(samples[i]) >> 8)};
            std::fwrite(bytes, 1, 2, out);
        }
    }
    if (!reader.status().ok()) return fail("read", reader.status());
    return reader.tell() == total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quen_pull_wave IN OUT\n");
        return 1;
    }
    quen::FileSource source(argv[1]);
    quen::Reader reader(source);
    uint64_t total = 0;
    if (const quen::Status counted = reader.sample_count(total); !counted.ok())
        return fail("count", counted), 1;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return std::perror(argv[2]), 1;
    const bool written = write_wave(reader, total, out);
    return std::fclose(out) == 0 && written ? 0 : 1;
}
