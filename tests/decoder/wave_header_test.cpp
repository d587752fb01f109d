// The 44-byte wave header, field by field, with true and clamped sizes.
#include <gtest/gtest.h>

#include <vector>

#include "wave_header.h"

namespace {

std::vector<uint8_t> header(uint64_t samples, uint64_t limit = 0xFFFFFFFFu, bool* clamped = nullptr) {
    std::vector<uint8_t> out(quen::kWaveHeaderSize);
    const bool c = quen::write_wave_header(out.data(), samples, limit);
    if (clamped != nullptr) *clamped = c;
    return out;
}

std::vector<uint8_t> expected_header(uint32_t riff_size, uint32_t data_size) {
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    for (uint8_t b : le32(riff_size)) h.push_back(b);
    for (uint8_t b : std::initializer_list<uint8_t>{'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                      16, 0, 0, 0,          // format chunk size
                      1, 0, 1, 0,           // PCM, mono
                      0x44, 0xAC, 0, 0,     // 44100 samples per second
                      0x88, 0x58, 0x01, 0,  // 88200 bytes per second
                      2, 0, 16, 0,          // block alignment 2, 16 bits
                      'd', 'a', 't', 'a'})
        h.push_back(b);
    for (uint8_t b : le32(data_size)) h.push_back(b);
    return h;
}

TEST(WaveHeader, TrueSizes) {
    bool clamped = true;
    EXPECT_EQ(header(0, 0xFFFFFFFFu, &clamped), expected_header(36, 0));
    EXPECT_FALSE(clamped);
    EXPECT_EQ(header(144), expected_header(36 + 288, 288));
    // The largest count that fits: 2N + 36 = 0xFFFFFFFF has no whole N, so
    // the last fitting count gives 0xFFFFFFFE.
    EXPECT_EQ(header(2147483629u, 0xFFFFFFFFu, &clamped), expected_header(0xFFFFFFFEu, 0xFFFFFFDAu));
    EXPECT_FALSE(clamped);
}

TEST(WaveHeader, SizesTooLargeClampBothFields) {
    bool clamped = false;
    EXPECT_EQ(header(2147483630u, 0xFFFFFFFFu, &clamped), expected_header(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(clamped);
    // The limit is a parameter, so a small one shows the clamp on a small file.
    EXPECT_EQ(header(100, 235, &clamped), expected_header(0xFFFFFFFFu, 0xFFFFFFFFu));
    EXPECT_TRUE(clamped);
    EXPECT_EQ(header(100, 236, &clamped), expected_header(236, 200));
    EXPECT_FALSE(clamped);
}

}  // namespace
