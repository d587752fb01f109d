// A program of another project that uses the installed library: prints the
// library's version, then converts the Quen file IN into the wave file OUT,
// and checks that the one-shot form in memory, a decoder feeding a sink of
// its own and the pull reader over the file agree with the file. Then
// encodes the file's samples, which came from a Quen stream and so encode
// exactly, and checks that the new stream decodes to the same wave.
#include <quen/decode_to_wave.h>
#include <quen/decoder.h>
#include <quen/encoder.h>
#include <quen/file_source.h>
#include <quen/reader.h>
#include <quen/version.h>
#include <quen/wave_file.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sink of this program's own: counts what the decoder hands over.
class CountingSink : public quen::SampleSink {
public:
    bool write(quen::SampleBlock block) override {
        samples += block.count;
        return true;
    }
    uint64_t samples = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer IN OUT\n");
        return 1;
    }
    std::printf("%s\n", quen::version());
    const quen::Status status = quen::convert_file(argv[1], argv[2]);
    if (!status.ok()) {
        std::fprintf(stderr, "consumer: %s: %s\n", status.path.c_str(), status.message().c_str());
        return 2;
    }
    const std::vector<uint8_t> stream = read_file(argv[1]);
    const std::vector<uint8_t> wave = read_file(argv[2]);
    if (quen::decode_to_wave(stream) != wave) {
        std::fprintf(stderr, "consumer: decode_to_wave differs from convert_file\n");
        return 3;
    }
    CountingSink sink;
    quen::Decoder decoder(sink);
    if (!decoder.feed(stream.data(), stream.size()) || !decoder.finish() ||
        wave.size() != 44 + 2 * sink.samples) {
        std::fprintf(stderr, "consumer: the decoder handed over %llu samples for %zu wave bytes\n",
                     static_cast<unsigned long long>(sink.samples), wave.size());
        return 3;
    }
    quen::FileSource source(argv[1]);
    quen::Reader reader(source);
    std::vector<int16_t> samples(wave.size() / 2);
    uint64_t count = 0;
    const size_t read = reader.read(samples.data(), samples.size());
    if (!reader.sample_count(count).ok() || count != read || wave.size() != 44 + 2 * read ||
        (read != 0 && std::memcmp(samples.data(), wave.data() + 44, 2 * read) != 0)) {
        std::fprintf(stderr, "consumer: the pull reader differs from convert_file\n");
        return 3;
    }
    // Fed in uneven pieces, as a program reading a sound would.
    quen::Encoder encoder;
    std::vector<uint8_t> encoded;
    for (size_t at = 0; at < read;) {
        const size_t piece = std::min<size_t>(read - at, 1000 + at % 777);
        encoder.feed(samples.data() + at, piece, encoded);
        at += piece;
    }
    encoder.finish(encoded);
    if (quen::decode_to_wave(encoded) != wave || !encoder.report().exact() ||
        encoder.report().samples != read) {
        std::fprintf(stderr, "consumer: the encoded samples do not decode back the same\n");
        return 4;
    }
    return 0;
}
