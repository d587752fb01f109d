// Every seed of the fuzz corpus goes through the fuzz target's property
// checks, so the regular test command covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "stream_checks.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(QUEN_FUZZ_CORPUS_DIR))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EverySeedKeepsTheProperties) {
    const std::vector<fs::path> files = corpus_files();
    ASSERT_GE(files.size(), 10u) << "seed corpus missing in " << QUEN_FUZZ_CORPUS_DIR;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> stream = read_file(file);
        // The seeds are checked in full, not cut at the work bound, with the
        // naive decoder and with helper threads.
        const quen::fuzz::CheckOptions options;
        EXPECT_EQ(
            quen::fuzz::checked_prefix_length(stream.data(), stream.size(), options.max_samples),
            stream.size());
        EXPECT_EQ(quen::fuzz::check_stream(stream.data(), stream.size(), options), "");
    }
}

TEST(FuzzCorpus, WorkBoundCutsAtTheRecordThatPassesIt) {
    // Records of duration 0 (bytes 0x80 0x80) yield one sample each; a 0x7F
    // between records repeats the last one.
    const std::vector<uint8_t> stream = {0x90, 0x81, 0x80, 0x80,   // sample 1
                                         0x90, 0x82, 0x80, 0x80,   // sample 2
                                         0x7F,                     // sample 3
                                         0x90, 0x83, 0x80, 0x80};  // sample 4
    struct Case {
        uint64_t max_samples;
        size_t prefix;
    };
    for (const Case& c : {Case{0, 3}, Case{1, 7}, Case{2, 8}, Case{3, 12}, Case{4, 13}}) {
        SCOPED_TRACE(c.max_samples);
        EXPECT_EQ(quen::fuzz::checked_prefix_length(stream.data(), stream.size(), c.max_samples),
                  c.prefix);
    }
}

}  // namespace
