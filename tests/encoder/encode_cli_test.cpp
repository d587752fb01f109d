// quen-encode run as a process: sound files of other formats, rates and
// channel counts; waves from quen2wav; the refusals, each with one message
// naming the file, its exit status and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "scratch_folder.h"
#include "turning_point_encoder.h"

namespace {

struct RunResult {
    int status = -1;
    std::string errors;
};

class EncodeCliTest : public ScratchFolderTest {
protected:
    // Runs a shell command line in the scratch folder; $ENCODE and $DECODE
    // name the programs.
    RunResult run(const std::string& command) {
        const std::string line = "cd '" + dir + "' && ENCODE='" QUEN_ENCODE_PATH "' DECODE='" QUEN2WAV_PATH
                                 "' sh -c '" + command + "' 2> errors.txt";
        RunResult result;
        const int raw = std::system(line.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        const std::vector<uint8_t> text = read_file(dir + "errors.txt");
        result.errors.assign(text.begin(), text.end());
        std::remove((dir + "errors.txt").c_str());
        return result;
    }
    bool exists(const std::string& name) { return access((dir + name).c_str(), F_OK) == 0; }
    size_t files() {
        size_t count = 0;
        if (DIR* folder = opendir(dir.c_str())) {
            while (const dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
            closedir(folder);
        }
        return count;
    }
    std::vector<int16_t> decoded(const std::string& name) { return plain::decode(read_file(dir + name)); }
};

TEST_F(EncodeCliTest, StereoFlacAt48kIsMixedAndResampled) {
    // Left 440 Hz, right 660 Hz, each at half scale: the mono mix is their average.
    ASSERT_EQ(run("sox -D -n -r 48000 -c 2 -b 16 two.flac synth 1 sine 440 sine 660 vol 0.5").status, 0);
    const RunResult result = run("$ENCODE -v two.flac");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("two.flac: 1.00 s"), std::string::npos) << result.errors;
    const std::vector<int16_t> y = decoded("two.quen");
    EXPECT_NEAR(double(y.size()), 44100, 2);
    std::vector<int16_t> expected(44100);
    for (size_t i = 0; i < expected.size(); ++i) {
        const double t = i / 44100.0;
        expected[i] = int16_t(std::lround(16384 * 0.5 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 660 * t))));
    }
    // Unmixed, unresampled or at the wrong scale, the sound would lie far
    // from this.
    EXPECT_GT(plain::snr_db(expected, y), 12);
}

TEST_F(EncodeCliTest, WavesFromQuenStreamsComeBackExactly) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 200; ++i) plain::put_record(20000 + (i * 7919) % 30000, 20 + (i * 31) % 300, stream);
    write_file(dir + "source.quen", stream);
    ASSERT_EQ(run("$DECODE -o tune.wav source.quen && cat tune.wav | $ENCODE -v -o again.quen -").status, 0);
    const RunResult result = run("$ENCODE -v tune.wav");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("exact"), std::string::npos) << result.errors;
    EXPECT_EQ(decoded("tune.quen"), plain::decode(stream));
    EXPECT_EQ(decoded("again.quen"), plain::decode(stream));
}

TEST_F(EncodeCliTest, SeveralInputsIntoAFolder) {
    ASSERT_EQ(run("sox -n -r 22050 a.wav synth 0.2 sine 300 && sox -n -r 8000 -c 3 b.aiff synth 0.3 pluck A3").status, 0);
    const RunResult result = run("$ENCODE -j 2 -d out a.wav b.aiff");
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NEAR(double(decoded("out/a.quen").size()), 0.2 * 44100, 2);
    EXPECT_NEAR(double(decoded("out/b.quen").size()), 0.3 * 44100, 2);
    std::remove((dir + "out/a.quen").c_str());
    std::remove((dir + "out/b.quen").c_str());
    rmdir((dir + "out").c_str());
}

struct Refusal {
    const char* name;
    const char* setup;    // shell commands that prepare the folder
    const char* command;  // the encoder's run
    int status;
    const char* message;  // part of the first line on standard error
    int lines = 1;        // a usage error adds a line that points to --help
};

class RefusalTest : public EncodeCliTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, OneLineNamingTheFileAndNothingLeft) {
    const Refusal& refusal = GetParam();
    ASSERT_EQ(run(refusal.setup).status, 0);
    const size_t before = files();
    const RunResult result = run(refusal.command);
    EXPECT_EQ(result.status, refusal.status);
    EXPECT_NE(result.errors.find(refusal.message), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), refusal.lines) << result.errors;
    EXPECT_EQ(files(), before) << "a file was left or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusalTest,
    testing::Values(
        Refusal{"missing", "true", "$ENCODE gone.wav", 2, "quen-encode: gone.wav: cannot open"},
        Refusal{"text", "echo some words > notes.txt", "$ENCODE notes.txt", 2,
                "quen-encode: notes.txt: not a sound file"},
        Refusal{"empty", ": > empty.wav", "$ENCODE empty.wav", 2, "quen-encode: empty.wav: is empty"},
        Refusal{"folder", "mkdir in.wav", "$ENCODE in.wav", 2, "in.wav: is a folder"},
        Refusal{"existing", "sox -n s.wav synth 0.1 sine 200 && echo kept > s.quen", "$ENCODE s.wav", 1,
                "s.quen: exists; use -f"},
        Refusal{"full disk", "sox -n s.wav synth 0.5 sine 200", "$ENCODE -o /dev/full s.wav", 2,
                "/dev/full: cannot write: No space left on device"},
        Refusal{"no folder", "sox -n s.wav synth 0.1 sine 200", "$ENCODE -o none/s.quen s.wav", 2,
                "none/s.quen: "},
        Refusal{"not exact", "sox -n s.wav synth 0.1 sine 200", "$ENCODE --exact s.wav", 2,
                "s.wav: is not exactly a chain of glides"},
        Refusal{"bad quality", "true", "$ENCODE -q 10 x.wav", 1, "quality must be 1 to 9", 2},
        Refusal{"two for one", "true", "$ENCODE -o one.quen a.wav b.wav", 1, "-o takes exactly one input", 2}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A 32-bit float wave, written out field by field: float samples may lie
// beyond full scale.
std::vector<uint8_t> float_wave(const std::vector<float>& samples) {
    std::vector<uint8_t> bytes;
    auto text = [&](const char* s) { bytes.insert(bytes.end(), s, s + 4); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { bytes.push_back(uint8_t(v)); bytes.push_back(uint8_t(v >> 8)); };
    const uint32_t data = uint32_t(samples.size() * 4);
    text("RIFF"), u32(36 + data), text("WAVE");
    text("fmt "), u32(16), u16(3 /* IEEE float */), u16(1), u32(44100), u32(44100 * 4), u16(4), u16(32);
    text("data"), u32(data);
    for (float f : samples) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    return bytes;
}

TEST_F(EncodeCliTest, ClippedSamplesAreCountedInAWarning) {
    // A slow swing to twice full scale and back: a third of it lies beyond.
    std::vector<float> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(2.0 * std::sin(M_PI * i / 3000.0));
    write_file(dir + "loud.wav", float_wave(samples));
    size_t beyond = 0;
    for (float f : samples) beyond += f * 32768.0 > 32767.5;
    const RunResult result = run("$ENCODE loud.wav");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.errors.find("loud.wav: warning: " + std::to_string(beyond) + " samples clipped"),
              std::string::npos)
        << result.errors;
    const std::vector<int16_t> y = decoded("loud.quen");
    ASSERT_EQ(y.size(), samples.size());
    // The clipped middle stays in the upper half, where wrapped samples
    // would fall to the bottom.
    EXPECT_GT(y[1500], 16384);
}

TEST_F(EncodeCliTest, ExistingOutputReplacedOnlyWithForce) {
    ASSERT_EQ(run("sox -n s.wav synth 0.1 sine 200 && echo kept > s.quen").status, 0);
    EXPECT_EQ(run("$ENCODE s.wav").status, 1);
    EXPECT_EQ(read_file(dir + "s.quen"), (std::vector<uint8_t>{'k', 'e', 'p', 't', '\n'}));
    EXPECT_EQ(run("$ENCODE -f s.wav").status, 0);
    EXPECT_NEAR(double(decoded("s.quen").size()), 4410, 1);
}

}  // namespace
