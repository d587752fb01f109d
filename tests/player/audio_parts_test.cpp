// The parts of playback in the window that need no device: the ring between
// the reader and the audio callback, the wave header reader, and the texts
// the window shows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sample_ring.h"
#include "status_view.h"
#include "test_support.h"
#include "wave_layout.h"

namespace quen::player {
namespace {

using namespace test;

// Random writes and reads of random sizes, the bytes compared with a plain
// queue: every byte comes out once, in order, whatever the wrapping.
TEST(SampleRingTest, BytesComeOutInOrderAcrossTheWrap) {
    constexpr unsigned kSeed = 20261222;
    std::mt19937 random(kSeed);
    SampleRing ring(64);
    std::vector<unsigned char> expected;  // written, not yet read
    size_t expected_front = 0;
    unsigned char next = 0;
    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + ", step " + std::to_string(step));
        std::vector<unsigned char> chunk(random() % 80);
        for (unsigned char& byte : chunk) byte = next++;
        const size_t room = ring.writable();
        const size_t written = ring.write(chunk.data(), chunk.size());
        ASSERT_EQ(written, std::min(room, chunk.size()));
        next = static_cast<unsigned char>(next - (chunk.size() - written));  // the rest is written again later
        expected.insert(expected.end(), chunk.begin(), chunk.begin() + long(written));
        std::vector<unsigned char> out(random() % 80);
        const size_t read = ring.read(out.data(), out.size());
        ASSERT_EQ(read, std::min(out.size(), expected.size() - expected_front));
        for (size_t i = 0; i < read; ++i) ASSERT_EQ(out[i], expected[expected_front + i]);
        expected_front += read;
        ASSERT_EQ(ring.readable(), expected.size() - expected_front);
    }
}

// A header made field by field: RIFF, WAVE, then the chunks given.
std::string wave_header(const std::string& chunks) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::string chunk(const char* id, const std::string& body, uint32_t declared) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    return std::string(id, 4) + le32(declared) + body;
}

// fmt body: format tag, channels, rate, byte rate, block align, bits.
std::string format_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string body;
    auto put = [&body](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) body += char(v >> (8 * i));
    };
    put(tag, 2), put(channels, 2), put(rate, 4), put(rate * channels * bits / 8, 4), put(channels * bits / 8, 2),
        put(bits, 2);
    return body;
}

TEST(WaveLayoutTest, FindsThePlayableSamples) {
    const std::string pcm = chunk("fmt ", format_body(1, 1, 44100, 16), 16);
    const std::string samples(100, 'x');
    const struct {
        const char* name;
        std::string file;
        bool ok;
        uint64_t offset, bytes;
    } cases[] = {
        {"the converter's header", wave_header(pcm + chunk("data", samples, 100)), true, 44, 100},
        {"sizes clamped: to the end of the file", wave_header(pcm + chunk("data", samples, 0xFFFFFFFF)), true, 44,
         100},
        {"declared beyond the file's end", wave_header(pcm + chunk("data", samples, 1000)), true, 44, 100},
        {"a chunk before the samples, odd length padded",
         wave_header(pcm + chunk("LIST", std::string(3, 'i') + '\0', 3) + chunk("data", samples, 100)), true, 56,
         100},
        {"stereo", wave_header(chunk("fmt ", format_body(1, 2, 44100, 16), 16) + chunk("data", samples, 100)),
         false, 0, 0},
        {"48 kHz", wave_header(chunk("fmt ", format_body(1, 1, 48000, 16), 16) + chunk("data", samples, 100)),
         false, 0, 0},
        {"8 bits", wave_header(chunk("fmt ", format_body(1, 1, 44100, 8), 16) + chunk("data", samples, 100)),
         false, 0, 0},
        {"floats", wave_header(chunk("fmt ", format_body(3, 1, 44100, 16), 16) + chunk("data", samples, 100)),
         false, 0, 0},
        {"no format", wave_header(chunk("data", samples, 100)), false, 0, 0},
        {"no samples", wave_header(pcm), false, 0, 0},
        {"not RIFF", "RIFX" + wave_header(pcm).substr(4), false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "in.wav", c.file);
        const int fd = open((dir / "in.wav").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        WaveLayout layout;
        std::string reason;
        EXPECT_EQ(read_wave_layout(fd, c.file.size(), &layout, &reason), c.ok) << reason;
        close(fd);
        if (!c.ok) {
            EXPECT_FALSE(reason.empty());
            continue;
        }
        EXPECT_EQ(layout.data_offset, c.offset);
        EXPECT_EQ(layout.data_bytes, c.bytes);
    }
}

// Past 4 GiB the converter clamps the size fields to 0xFFFFFFFF: the
// samples then run to the end of the file, however long (a sparse file
// here, nothing is written).
TEST(WaveLayoutTest, ClampedSizesRunToTheEndOfAFilePastFourGiB) {
    const std::string pcm = chunk("fmt ", format_body(1, 1, 44100, 16), 16);
    const std::string header = wave_header(pcm + chunk("data", "", 0xFFFFFFFF));
    ASSERT_EQ(header.size(), 44u);
    constexpr uint64_t kFileSize = (uint64_t(5) << 30) + 44;
    TempDir dir;
    write_file(dir / "long.wav", header);
    const int fd = open((dir / "long.wav").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(kFileSize)), 0);
    WaveLayout layout;
    std::string reason;
    EXPECT_TRUE(read_wave_layout(fd, kFileSize, &layout, &reason)) << reason;
    close(fd);
    EXPECT_EQ(layout.data_offset, 44u);
    EXPECT_EQ(layout.data_bytes, uint64_t(5) << 30);
}

TEST(StatusTextTest, TimesAndNamesAsTheWindowShowsThem) {
    EXPECT_EQ(progress_text(0, 44100 * 4 + 100), "0:00 / 0:04");
    EXPECT_EQ(progress_text(44100 * 61, 44100 * 3600), "1:01 / 60:00");
    EXPECT_EQ(progress_text(44100 * 9, 44100 * 5), "0:05 / 0:05");  // never past the end
    EXPECT_EQ(font_text("song_2.quen", 20), "SONG 2.QUEN");
    EXPECT_EQ(font_text("abcdefghij", 8), "ABCDE...");
    EXPECT_EQ(font_text("abcdefgh", 8), "ABCDEFGH");
    // Long names are shortened after a whole word.
    EXPECT_EQ(font_text("my long song name.quen", 12), "MY LONG...");
    EXPECT_EQ(font_text("evening-rain.quen", 15), "EVENING-RAIN...");
    EXPECT_EQ(font_text("demo: lorvane.quen", 12), "DEMO:...");
    EXPECT_EQ(font_text("ab cd", 5), "AB CD");
}

}  // namespace
}  // namespace quen::player
