// The committed files in assets/ and the composer run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <quen/version.h>
#include "bmp.h"
#include "file_io.h"
#include "notes.h"
#include "pictures.h"
#include "records.h"

namespace quen::tools {
namespace {

// Without the variable the tests must run from the source directory, since assets/ is then looked
// up in the current one.
std::string source_dir() {
    const char* dir = std::getenv("QUEN_SOURCE_DIR");
    return dir ? dir : ".";
}

std::vector<uint8_t> asset(const std::string& name) { return read_file(source_dir() + "/assets/" + name); }

struct DecodedRecord {
    int level;
    int duration;
};

// A deliberately plain reading of the stream: every byte's index is the byte
// with its top bit flipped, four indices to a record.
std::vector<DecodedRecord> decode_records(const std::vector<uint8_t>& stream) {
    std::vector<DecodedRecord> records;
    // Adding to the position instead of subtracting from the size keeps an empty stream from
    // wrapping around; one to three bytes left at the end make no record.
    for (size_t at = 0; at + 3 < stream.size(); at += 4) {
        const int index[4] = {stream[at] ^ 0x80, stream[at + 1] ^ 0x80, stream[at + 2] ^ 0x80, stream[at + 3] ^ 0x80};
        // The low index comes first in each pair: bytes 0x80 0x00 give indices 0 and 128, so level
        // 32768, and 0x81 0x80 give duration 1.
        records.push_back({index[1] * 256 + index[0], index[3] * 256 + index[2]});
    }
    return records;
}

TEST(DemoTune, IsAWellFormedStreamOfFourToSixSeconds) {
    const std::vector<uint8_t> stream = asset("lorvane.quen");
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream.size() % 4, 0u);
    EXPECT_LT(stream.size(), 64u * 1024);
    // The byte 0x7F would be index 255, which the format's byte map never finds. A decoder would
    // not advance on it, and the plain reading in fours would no longer match.
    EXPECT_EQ(std::count(stream.begin(), stream.end(), 0x7F), 0);

    const std::vector<DecodedRecord> records = decode_records(stream);
    // Starts at silence at once rather than gliding up from level 0.
    EXPECT_EQ(records.front().level, 32768);
    EXPECT_EQ(records.front().duration, 1);

    long samples = 0;
    // A decoder also starts from level 0, so the first record counts as a rise.
    int previous = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const DecodedRecord& r = records[i];
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_LE(std::abs(r.level - 32768), kPeakAmplitude);
        EXPECT_GE(r.duration, 1);
        // A falling glide of odd duration would render one sample more than
        // its duration; none here, so the durations add up to the length.
        if (r.level < previous) {
            // For example, a fall of duration 5 renders 2 samples in its first half and 4 in its
            // second, 6 in all.
            EXPECT_EQ(r.duration % 2, 0);
        }
        if (r.level != previous && i > 0) {
            // 105 x 0.17 = 17.85 rounds up to row 18, the table's last; 106 gives 18.02, so row
            // 19, which is computed with the exponential. The first record is exempt from this
            // check.
            EXPECT_LE(r.duration, 105);  // tone glides use the glide table
        }
        samples += r.duration;
        previous = r.level;
    }
    // Between 176400 and 264600 samples at 44100 a second.
    EXPECT_GE(samples, 4 * 44100);
    EXPECT_LE(samples, 6 * 44100);
    EXPECT_EQ(previous, 32768);  // ends in silence
}

TEST(DemoTune, IsUpToDateWithItsNoteList) {
    // Composes the notes again in memory and compares byte for byte, so a change to the note list
    // or to the composing code fails here until the stream is rebuilt.
    const std::vector<uint8_t> notes = asset("lorvane.notes");
    const std::string text(notes.begin(), notes.end());
    EXPECT_EQ(asset("lorvane.quen"), encode_stream(render_tune(parse_notes(text))))
        << "run tools/make-assets.sh to rebuild assets/";
}

TEST(Pictures, AreUpToDateWithTheirGenerator) {
    EXPECT_EQ(asset("corsa.bmp"), encode_bmp(draw_icon())) << "run tools/make-assets.sh to rebuild assets/";
    EXPECT_EQ(asset("lecteur.bmp"), encode_bmp(draw_player_picture()))
        << "run tools/make-assets.sh to rebuild assets/";
}

TEST(FileIo, ReportsAFullDiskAndAMissingDirectory) {
    EXPECT_THROW(write_file("no-such-directory/x.quen", {1, 2, 3}), std::runtime_error);
    EXPECT_THROW(read_file("no-such-directory/x.notes"), std::runtime_error);
    // The skip comes after the two missing-directory checks, so those run on every system.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // The write itself is buffered; the failure must still come out.
    EXPECT_THROW(write_file("/dev/full", std::vector<uint8_t>(100, 0)), std::runtime_error);
}

class Composer : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's
        // directory.
        dir_ = std::filesystem::temp_directory_path() / ("quen-compose-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write_text(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the composer reads it.
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // Runs the composer; gives its exit status, and its standard error in `errors`.
    int compose(const std::string& notes, const std::string& output, std::string& errors) const {
        return run({notes, output}, errors);
    }

    // Runs the composer with these arguments; gives its exit status, its
    // standard error in `errors` and its standard output in *output.
    int run(const std::vector<std::string>& arguments, std::string& errors, std::string* output = nullptr) const {
        std::string command = std::string("'") + QUEN_COMPOSE_PATH + "'";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        command += " >'" + path("output.txt") + "' 2>'" + path("errors.txt") + "'";
        const int status = std::system(command.c_str());
        const std::vector<uint8_t> bytes = read_file(path("errors.txt"));
        errors.assign(bytes.begin(), bytes.end());
        if (output != nullptr) {
            const std::vector<uint8_t> out = read_file(path("output.txt"));
            output->assign(out.begin(), out.end());
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path dir_;
};

TEST_F(Composer, WritesTheStreamOfAGoodNoteList) {
    write_text("good.notes", "tempo 120\nA4 0.5\n");
    std::string errors;
    // Stops here on failure, since the next line reads the output file.
    ASSERT_EQ(compose(path("good.notes"), path("good.quen"), errors), 0) << errors;
    EXPECT_EQ(read_file(path("good.quen")), encode_stream(render_tune(parse_notes("tempo 120\nA4 0.5\n"))));
}

TEST_F(Composer, NamesTheFaultyLineAndFails) {
    write_text("bad.notes", "tempo 120\nC4 1\nQ4 1\n");
    std::string errors;
    EXPECT_EQ(compose(path("bad.notes"), path("bad.quen"), errors), 2);
    EXPECT_NE(errors.find("bad.notes:3: 'Q4' is not a note"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(path("bad.quen")));
}

TEST_F(Composer, FailsWhenTheOutputCannotBeWritten) {
    write_text("good.notes", "C4 1\n");
    std::string errors;
    EXPECT_EQ(compose(path("good.notes"), path("missing/out.quen"), errors), 2);
    EXPECT_NE(errors.find("cannot create"), std::string::npos) << errors;
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(compose(path("good.notes"), "/dev/full", errors), 2);
        EXPECT_NE(errors.find("cannot write"), std::string::npos) << errors;
    }
    EXPECT_EQ(compose(path("absent.notes"), path("out.quen"), errors), 2);
    EXPECT_NE(errors.find("cannot open"), std::string::npos) << errors;
}

// Help and version succeed, usage errors are one line and where to find
// help, as the converter has them.
TEST_F(Composer, HelpVersionAndUsageErrorsAsTheConverterHasThem) {
    write_text("good.notes", "C4 1\n");
    const std::string try_help = "Try 'quen-compose --help' for more information.\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string output_start;  // of standard output
        std::string errors;        // the whole standard error
    } cases[] = {
        {{"--help"}, 0, "usage: quen-compose [-f] NOTES_FILE OUTPUT_FILE\n", ""},
        {{"-h"}, 0, "usage: quen-compose", ""},
        {{"--version"}, 0, std::string("quen-compose ") + quen::version() + "\n", ""},
        {{"--bogus", path("good.notes"), path("x.quen")}, 1, "", "quen-compose: unknown option '--bogus'\n" + try_help},
        {{path("good.notes")}, 1, "", "quen-compose: needs a note list and an output file\n" + try_help},
        {{}, 1, "", "quen-compose: needs a note list and an output file\n" + try_help},
        {{"a", "b", "c"}, 1, "", "quen-compose: takes one note list and one output file\n" + try_help},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.front());
        std::string errors, output;
        EXPECT_EQ(run(c.arguments, errors, &output), c.status) << errors;
        EXPECT_TRUE(output.starts_with(c.output_start)) << output;
        EXPECT_EQ(errors, c.errors);
    }
    EXPECT_FALSE(std::filesystem::exists(path("x.quen")));
}

// An existing output is kept without -f and replaced with it; the output is
// written whole or not at all.
TEST_F(Composer, AnExistingOutputNeedsForce) {
    write_text("good.notes", "C4 1\n");
    write_text("old.quen", "old");
    std::string errors;
    EXPECT_EQ(compose(path("good.notes"), path("old.quen"), errors), 1);
    EXPECT_EQ(errors, "quen-compose: " + path("old.quen") + ": the file exists (use -f to overwrite it)\n");
    EXPECT_EQ(read_file(path("old.quen")), (std::vector<uint8_t>{'o', 'l', 'd'}));

    EXPECT_EQ(run({"-f", path("good.notes"), path("old.quen")}, errors), 0) << errors;
    EXPECT_EQ(read_file(path("old.quen")), encode_stream(render_tune(parse_notes("C4 1\n"))));

    // A faulty list leaves the old file as it was.
    write_text("bad.notes", "C4 1\nQ4 1\n");
    write_text("kept.quen", "old");
    EXPECT_EQ(run({"-f", path("bad.notes"), path("kept.quen")}, errors), 2);
    EXPECT_EQ(read_file(path("kept.quen")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.notes", "errors.txt", "good.notes", "kept.quen", "old.quen",
                                               "output.txt"}))
        << "no temporary file left";
}

}  // namespace
}  // namespace quen::tools
