// Many inputs in one call: default names and -d, failures among good files,
// existing and duplicate outputs, lists of names, signals in the middle of a
// batch, and the progress line and summary on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "converter_harness.h"
#include "naive_quen.h"

namespace {

using quen_test::Bytes;
using quen_test::Converter;
using quen_test::read_file;
using quen_test::record;
using quen_test::run_quen2wav;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::write_file;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Outputs that exist before a run are given this content. The checks tell a kept file from a
// replaced one by comparing bytes, so it must differ from what a conversion writes.
const Bytes kOld = {'o', 'l', 'd'};

// Every file and folder under root, as paths relative to it, sorted.
Names tree(const std::string& root) {
    Names names;
    // The iterator lists links without entering linked folders. fs::relative resolves a link whose
    // target exists, so that link appears under its target's name, while a dangling link keeps its
    // own name.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(entry.path(), root).string());
    // Directory order is unspecified. Callers compare whole vectors with ==, which works only if
    // both sides are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// Folders that already exist are no error here, so several files can go into one folder in any
// order.
void write_with_folders(const std::string& path, const Bytes& content) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, content);
}

// Splits at newlines without keeping them: "a\nb\n" gives "a" and "b", with no empty line after
// the last newline. Empty text gives no lines, and an unfinished last line is kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // When no newline is left, end is npos and the length is far too large. substr cuts it to
        // what remains, and the loop then stops before start could wrap round.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The inputs every batch case starts from, each a stream of its own.
const std::map<std::string, Bytes>& batch_inputs() {
    // Built once and shared by all cases, which look the streams up again to work out the expected
    // outputs. The first arguments differ, so outputs swapped between inputs would show. a.quen
    // and a.QUEN differ only in the case of the extension and so compete for a.wav.
    static const std::map<std::string, Bytes> inputs = {
        {"a.quen", quen_test::mixed_stream(1, 120)},
        {"b.quen", quen_test::mixed_stream(2, 90)},
        {"sub/c.quen", quen_test::mixed_stream(3, 60)},
        {"a.QUEN", quen_test::mixed_stream(4, 30)},
        {"with space.quen", quen_test::mixed_stream(5, 40)},
    };
    return inputs;
}

// Each case runs in a fresh folder and is checked three ways: exit code and error lines, the bytes
// of each output, and the full list of files and folders afterwards. The last check is what
// notices leftovers and files nobody asked for.
TEST(Quen2wavBatch, CasesThroughTheProgram) {
    struct Case {
        const char* why;
        Names args;
        Names old_outputs;  // hold "old" before the run
        int exit_code;
        Names error_lines;  // each line of standard error starts with one, in order
        std::map<std::string, std::string> converted;  // output -> its input
    };
    // The exit codes form a ranking: 1 for a kept output or a refused command line, 2 once an
    // input cannot be opened, and 2 when both happen. Refused calls have an empty converted map,
    // which makes the tree check demand that nothing was written. The hint about -f is expected
    // once, after the messages for the files.
    const Case cases[] = {
        {"default names beside the inputs", {"a.quen", "b.quen", "sub/c.quen"}, {}, 0, {},
         {{"a.wav", "a.quen"}, {"b.wav", "b.quen"}, {"sub/c.wav", "sub/c.quen"}}},
        {"into a folder", {"-d", "out", "a.quen", "sub/c.quen", "with space.quen"}, {}, 0, {},
         {{"out/a.wav", "a.quen"}, {"out/c.wav", "sub/c.quen"}, {"out/with space.wav", "with space.quen"}}},
        {"a folder and its parents made", {"--output-dir=new/deeper", "a.quen", "b.quen"}, {}, 0, {},
         {{"new/deeper/a.wav", "a.quen"}, {"new/deeper/b.wav", "b.quen"}}},
        {"one worker", {"-j", "1", "-d", "out", "a.quen", "b.quen"}, {}, 0, {},
         {{"out/a.wav", "a.quen"}, {"out/b.wav", "b.quen"}}},
        {"missing inputs among good ones, reported in order",
         {"-d", "out", "m1.quen", "a.quen", "m2.quen", "b.quen"}, {}, 2,
         {"quen2wav: m1.quen: cannot open input: No such file or directory",
          "quen2wav: m2.quen: cannot open input: No such file or directory"},
         {{"out/a.wav", "a.quen"}, {"out/b.wav", "b.quen"}}},
        {"a folder as input", {"-d", "out", "sub", "a.quen"}, {}, 2,
         {"quen2wav: sub: cannot open input: Is a directory"}, {{"out/a.wav", "a.quen"}}},
        {"an existing output kept without -f", {"-d", "out", "a.quen", "b.quen", "sub/c.quen"},
         {"out/b.wav"}, 1, {"quen2wav: out/b.wav: ", "quen2wav: use -f to overwrite it"},
         {{"out/a.wav", "a.quen"}, {"out/c.wav", "sub/c.quen"}}},
        {"a failure outweighs a kept output", {"a.quen", "b.quen", "gone.quen"}, {"a.wav"}, 2,
         {"quen2wav: a.wav: ", "quen2wav: gone.quen: ", "quen2wav: use -f to overwrite it"},
         {{"b.wav", "b.quen"}}},
        {"existing outputs replaced with -f", {"-f", "-d", "out", "a.quen", "b.quen"},
         {"out/a.wav", "out/b.wav"}, 0, {}, {{"out/a.wav", "a.quen"}, {"out/b.wav", "b.quen"}}},
        {"two inputs for one output, before any work", {"-d", "out", "a.quen", "a.QUEN"}, {}, 1,
         {"quen2wav: out/a.wav: the output of both a.quen and a.QUEN", "Try 'quen2wav --help'"}, {}},
        {"one input by two names", {"b.quen", "sub/../b.quen"}, {}, 1,
         {"quen2wav: sub/../b.wav: the output of both b.quen and sub/../b.quen", "Try"}, {}},
        {"an output that is another input", {"-f", "-d", "sub", "a.quen", "sub/a.wav"}, {}, 1,
         {"quen2wav: sub/a.wav: output would overwrite an input", "Try"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        for (const auto& [name, stream] : batch_inputs()) write_with_folders(dir / name, stream);
        // The old outputs must be in place before the snapshot below, so that they and their
        // folders count as expected even when no conversion touches them.
        for (const std::string& old : c.old_outputs) write_with_folders(dir / old, kOld);
        Names expected_tree = tree(dir.path());

        const auto result = run_quen2wav(c.args, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, "");
        const auto lines = lines_of(result.err);
        // The loop below uses one index for both lists, so their sizes must agree first. ASSERT
        // leaves the whole test, so later cases do not run after a mismatch.
        ASSERT_EQ(lines.size(), c.error_lines.size()) << result.err;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // It lets a case leave out the end of a message, as "quen2wav: out/b.wav: " does.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.error_lines[i], 0), 0u) << lines[i];

        for (const auto& [output, input] : c.converted) {
            EXPECT_TRUE(same_bytes(read_file(dir / output), naive_wave_file(batch_inputs().at(input))))
                << output;
            // Adds the output and each folder above it. For new/deeper/a.wav that is the file,
            // new/deeper and new; the parent of new is empty, which ends the loop.
            for (fs::path part = output; !part.empty(); part = part.parent_path())
                expected_tree.push_back(part.string());
        }
        // The same folder is added once for each output in it, and may be in the snapshot too.
        // unique drops only equal neighbours, so the sort has to come first.
        std::sort(expected_tree.begin(), expected_tree.end());
        expected_tree.erase(std::unique(expected_tree.begin(), expected_tree.end()), expected_tree.end());
        EXPECT_EQ(tree(dir.path()), expected_tree) << "nothing else made, no temporary file left";
        // An old output that is also in converted was compared with its new content above. The
        // others must still hold their old bytes.
        for (const std::string& old : c.old_outputs)
            if (c.converted.count(old) == 0) {
                EXPECT_TRUE(same_bytes(read_file(dir / old), kOld)) << old;
            }
    }
}

// An output name that is a dangling link to another output of the same call
// leads to that output: two inputs for one file, refused before any work,
// with -f or without.
TEST(Quen2wavBatch, ALinkToAnotherOutputOfTheCallIsThatOutput) {
    const struct {
        const char* why;
        Names args;
    } cases[] = {
        {"with -f", {"-f", "a.quen", "c.quen"}},
        {"without -f", {"a.quen", "c.quen"}},
        {"a link into a folder", {"-d", "out", "a.quen", "sub/c.quen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        write_file(dir / "a.quen", quen_test::mixed_stream(1, 40));
        write_file(dir / "c.quen", quen_test::mixed_stream(2, 40));
        write_with_folders(dir / "sub/c.quen", quen_test::mixed_stream(3, 40));
        fs::create_directory(dir / "out");
        // A link's relative target is looked up from the link's own folder, so these lead to c.wav
        // and out/c.wav. Neither file exists yet, so comparing the outputs that are already there
        // would not reveal the clash.
        ASSERT_EQ(symlink("c.wav", (dir / "a.wav").c_str()), 0);
        ASSERT_EQ(symlink("c.wav", (dir / "out/a.wav").c_str()), 0);
        // Taken after the links are made, so they belong to the expected state. A c.wav written
        // through a link would change the list.
        const Names before = tree(dir.path());
        const auto result = run_quen2wav(c.args, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 1) << result.err;
        // The message is expected to name the file the link leads to, not the link: c.wav in the
        // first two cases and out/c.wav in the third.
        const std::string output = c.args[0] == "-d" ? "out/c.wav" : "c.wav";
        const std::string second = c.args[0] == "-d" ? "sub/c.quen" : "c.quen";
        EXPECT_EQ(lines_of(result.err).at(0),
                  "quen2wav: " + output + ": the output of both a.quen and " + second)
            << result.err;
        EXPECT_EQ(tree(dir.path()), before) << "nothing written";
    }
}

// Each file of a batch holds exactly what converting it alone gives, for
// short and long inputs and any number of workers.
TEST(Quen2wavBatch, EveryOutputEqualsItsOneFileConversion) {
    ScratchDir dir;
    Names inputs;
    for (uint32_t seed = 0; seed < 12; ++seed) {
        // The second argument runs from 40 for seed 0 to 700 for seed 11. Seeds 0, 4 and 8 also
        // get the long record below, so long and short inputs are mixed in one batch.
        Bytes stream = quen_test::mixed_stream(100 + seed, 40 + 60 * int(seed));
        if (seed % 4 == 0)  // a few seconds: more than the decoder's first chunks
            quen_test::append(stream, record(int(seed) * 5000, 60000));
        inputs.push_back("in" + std::to_string(seed) + ".quen");
        write_file(dir / inputs.back(), stream);
    }
    // One worker for everything, fewer workers than the 12 inputs, and one worker for each input.
    for (const char* jobs : {"1", "3", "12"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // Each worker count writes to its own folder: out1, out3 and out12. Sharing one would meet
        // existing outputs in the second round, and this call has no -f.
        Names args = {"-j", jobs, "-d", std::string("out") + jobs};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto batch = run_quen2wav(args, {.cwd = dir.path()});
        ASSERT_EQ(batch.exit_code, 0) << batch.err;
        EXPECT_EQ(batch.err, "");
        for (const std::string& input : inputs) {
            // 5 is the length of ".quen", so in0.quen becomes in0.
            const std::string stem = input.substr(0, input.size() - 5);
            // The worker count is part of the name, as in alone-1in0.wav, because the single runs
            // are repeated each round and also go without -f.
            const std::string alone = std::string("alone-") + jobs + stem + ".wav";
            const auto single = run_quen2wav({"-o", alone, input}, {.cwd = dir.path()});
            ASSERT_EQ(single.exit_code, 0) << single.err;
            const Bytes batch_bytes = read_file(dir / (std::string("out") + jobs + "/" + stem + ".wav"));
            EXPECT_TRUE(same_bytes(batch_bytes, read_file(dir / alone))) << input;
            // Batch and single run are the same program and could share a mistake, so the batch
            // output is also compared with naive_wave_file.
            EXPECT_TRUE(same_bytes(batch_bytes, naive_wave_file(read_file(dir / input)))) << input;
        }
    }
}

TEST(Quen2wavBatch, NamesFromAList) {
    // These names break careless list reading: a space inside, a newline inside, and spaces at the
    // start and just before the extension. Trimming or splitting at white space would look for
    // files that do not exist.
    const Names names = {"plain.quen", "two words.quen", "new\nline.quen", " lead and trail .quen"};
    struct Case {
        const char* why;
        Names args;
        bool list_on_stdin;  // else in the file "list"
        bool nul;
        Names converted;  // of names, by index in `names`; empty: none
        int exit_code;
    };
    const Case cases[] = {
        {"NUL-separated on standard input", {"-0", "--files-from=-", "-d", "out"}, true, true,
         {"plain", "two words", "new\nline", " lead and trail "}, 0},
        {"NUL-separated in a file, long option", {"--null", "--files-from", "list", "-d", "out"},
         false, true, {"plain", "two words", "new\nline", " lead and trail "}, 0},
        {"one a line, beside a named input", {"--files-from=list", "-d", "out", "extra.quen"}, false,
         false, {"extra", "plain", "two words", " lead and trail "}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        std::map<std::string, Bytes> streams;
        // The four names take seeds 40 to 43 and extra.quen takes 44, so an output made from the
        // wrong input does not match.
        uint32_t seed = 40;
        for (const std::string& name : names) streams[name] = quen_test::mixed_stream(seed++, 50);
        streams["extra.quen"] = quen_test::mixed_stream(seed, 50);
        for (const auto& [name, stream] : streams) write_file(dir / name, stream);
        std::string list;
        // A name with a newline cannot be written one to a line, as it would be read as "new" and
        // "line.quen", so it goes only into NUL-separated lists. Each name, the last included,
        // gets its end mark.
        for (const std::string& name : names)
            if (c.nul || name.find('\n') == std::string::npos) list += name + (c.nul ? '\0' : '\n');
        // A named object, since the run is given its address when the list goes to standard input.
        // The vector also keeps the NUL bytes between names.
        const Bytes list_bytes(list.begin(), list.end());
        if (!c.list_on_stdin) write_file(dir / "list", list_bytes);
        const auto result =
            run_quen2wav(c.args, {.cwd = dir.path(), .input = c.list_on_stdin ? &list_bytes : nullptr});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.err, "");
        Names made;
        // Each entry is a file name without its extension: "plain" stands for out/plain.wav, made
        // from plain.quen.
        for (const std::string& stem : c.converted) {
            made.push_back(stem + ".wav");
            EXPECT_TRUE(same_bytes(read_file(dir / ("out/" + stem + ".wav")),
                                   naive_wave_file(streams.at(stem + ".quen"))))
                << stem;
        }
        std::sort(made.begin(), made.end());
        // Compares the whole folder, so an extra output or a leftover temporary file fails as well
        // as a missing one.
        EXPECT_EQ(quen_test::entries(dir / "out"), made);
    }
}

TEST(Quen2wavBatch, ListFailures) {
    struct Case {
        const char* why;
        Names args;
        int exit_code;
        std::string error_start;
    };
    const Case cases[] = {
        {"an empty list: nothing to do", {"--files-from=empty"}, 0, ""},
        {"no list file", {"--files-from=nolist"}, 2,
         "quen2wav: nolist: cannot open input: No such file or directory\n"},
        {"a list that names a missing file", {"--files-from=names"}, 2,
         "quen2wav: missing.quen: cannot open input: No such file or directory\n"},
        {"a line cut by a NUL byte, read one a line", {"--files-from=cut"}, 2,
         "quen2wav: cut:1: the name holds a NUL byte (for a list of NUL-ended names, use -0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        // All the list files are written for each case, though a case names just one of them, or
        // none that exists.
        write_file(dir / "empty", {});
        write_file(dir / "names", Bytes{'m', 'i', 's', 's', 'i', 'n', 'g', '.', 'q', 'u', 'e', 'n', '\n'});
        // "song\0.quen": without -0, never the file "song".
        write_file(dir / "cut", Bytes{'s', 'o', 'n', 'g', 0, '.', 'q', 'u', 'e', 'n', '\n'});
        // This file exists so that a name cut at the NUL byte would find an input. The case would
        // then miss its expected error instead of failing for want of a file.
        write_file(dir / "song", record(100, 10));
        const Names before = quen_test::entries(dir.path());
        const auto result = run_quen2wav(c.args, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, c.exit_code);
        // The full text is compared, not just its start, so a further line after the expected one
        // fails the case. The empty list must print nothing.
        EXPECT_EQ(result.err, c.error_start);
        EXPECT_EQ(quen_test::entries(dir.path()), before);
    }
}

// Hours of audio from a few bytes: conversions that are still running when
// the signal comes.
Bytes endless_stream() {
    Bytes stream = record(50000, 65278);
    stream.insert(stream.end(), 100000, 0x7F);
    return stream;
}

// Waits until the process has `count` files open in folder, not among
// `known`, each of at least min_size bytes: its outputs in flight, named or
// not (an unnamed temporary file shows as an open descriptor only). False
// after two seconds.
bool wait_for_outputs_in_flight(pid_t pid, const std::string& folder, const Names& known,
                                size_t count, off_t min_size) {
    // On Linux this folder holds one link for each open descriptor of the process, leading to the
    // open file.
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    // The links show resolved paths, so folder is resolved too, or a link in its own path would
    // prevent a match. The weak form accepts a folder the program has not made yet. The final
    // slash keeps out neighbours such as "outer" beside "out".
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t found = 0;
        // If the process has already ended, opening the folder sets error and gives an empty
        // iteration instead of throwing. The wait then runs to its deadline and returns false.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            // A descriptor can be closed between listing it and reading its link. Such an entry is
            // skipped.
            std::error_code unreadable;
            const std::string target = fs::read_symlink(entry.path(), unreadable).string();
            if (unreadable || target.rfind(prefix, 0) != 0) continue;
            const std::string name = target.substr(prefix.size());
            struct stat info {};
            // stat goes through the descriptor entry and not through target, because an unnamed
            // file has no path to look up. Files in known were there before the run and do not
            // count as outputs in flight.
            if (std::find(known.begin(), known.end(), name) == known.end() &&
                stat(entry.path().c_str(), &info) == 0 && info.st_size >= min_size)
                ++found;
        }
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Three conversions in flight, three not started: a signal leaves no
// temporary file anywhere and every existing output as it was.
TEST(Quen2wavBatch, SignalsRemoveEveryTemporaryFileInFlight) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        ScratchDir dir;
        const Bytes endless = endless_stream();
        // The endless inputs come first on the command line and there are three workers, so they
        // occupy all of them and the s files stay waiting.
        for (const char* name : {"e1.quen", "e2.quen", "e3.quen"}) write_file(dir / name, endless);
        for (const char* name : {"s1.quen", "s2.quen", "s3.quen"}) write_file(dir / name, record(100, 10));
        // One old output belongs to a conversion in flight and one to a conversion not started.
        // Both must survive although -f allows replacing them.
        write_with_folders(dir / "out/e1.wav", kOld);
        write_with_folders(dir / "out/s1.wav", kOld);
        const Names before = tree(dir.path());

        Converter converter({"-f", "-j", "3", "-d", "out", "e1.quen", "e2.quen", "e3.quen", "s1.quen",
                             "s2.quen", "s3.quen"},
                            {.cwd = dir.path()});
        // Each output must have reached 1 MiB, so the signal lands in the middle of writing. This
        // is an EXPECT so that on a timeout the test still goes on to signal the program and wait
        // for it.
        EXPECT_TRUE(wait_for_outputs_in_flight(converter.pid(), dir / "out", {"e1.wav", "s1.wav"},
                                               3, 1 << 20))
            << "three conversions were under way";
        ASSERT_EQ(kill(converter.pid(), signal_number), 0);
        const auto result = converter.wait();

        // The program must be seen to die from the signal itself, so that a calling shell can tell
        // it from an ordinary failure exit.
        EXPECT_EQ(result.signal, signal_number) << "it ends by the signal; " << result.err;
        EXPECT_EQ(tree(dir.path()), before) << "a temporary file was left behind";
        EXPECT_TRUE(same_bytes(read_file(dir / "out/e1.wav"), kOld));
        EXPECT_TRUE(same_bytes(read_file(dir / "out/s1.wav"), kOld));
    }
}

// A signal at any moment of a batch of small files: each output is either the
// old file or the complete new one, never a part, and no temporary is left.
TEST(Quen2wavBatch, AfterASignalEachOutputIsOldOrComplete) {
    // All 300 inputs share one stream, so a single expected file serves for every output.
    const Bytes stream = quen_test::mixed_stream(77, 400);
    const Bytes expected = naive_wave_file(stream);
    // The test does not wait for any state of the program. The different delays let the signal
    // fall at different stages of the batch, perhaps even after its end.
    for (const int delay_ms : {2, 10, 30, 80}) {
        SCOPED_TRACE("signal after " + std::to_string(delay_ms) + " ms");
        ScratchDir dir;
        Names args = {"-f", "-j", "4", "-d", "out"};
        fs::create_directories(dir / "out");
        for (int i = 0; i < 300; ++i) {
            const std::string stem = "f" + std::to_string(i);
            write_file(dir / (stem + ".quen"), stream);
            write_file(dir / ("out/" + stem + ".wav"), kOld);
            args.push_back(stem + ".quen");
        }
        Converter converter(args, {.cwd = dir.path()});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(converter.pid(), SIGTERM);
        const auto result = converter.wait();
        EXPECT_TRUE(result.signal == SIGTERM || result.exit_code == 0) << result.err;
        const Names outputs = quen_test::entries(dir / "out");
        // All 300 outputs exist from the start, so the count is the same however many were
        // replaced. A leftover temporary file would make it 301.
        EXPECT_EQ(outputs.size(), 300u) << "a temporary file was left behind";
        size_t converted = 0;
        for (const std::string& name : outputs) {
            const Bytes content = read_file(dir / ("out/" + name));
            const bool old = content == kOld, complete = content == expected;
            EXPECT_TRUE(old || complete) << name << " holds " << content.size() << " bytes";
            converted += complete ? 1 : 0;
        }
        // Exit code 0 means the batch finished before the signal took effect, so every file must
        // be new. After a death by signal any number of them may be.
        if (result.exit_code == 0) {
            EXPECT_EQ(converted, 300u);
        }
    }
}

// What a terminal shows once progress lines are drawn over: a batch slowed
// down past a second (a loaded machine, the sanitizers) draws one and
// clears it before the summary.
std::string without_progress(const Bytes& shown) {
    std::string text(shown.begin(), shown.end());
    // Erasing leaves at where it was, so the next search finds the carriage return that moved
    // there. "\rquen2wav: 1/2 files", then a return, spaces and a return, goes in two rounds:
    // first the progress text, then the blanks with both returns.
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at)) {
        const size_t next = text.find('\r', at + 1);
        const std::string between = text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        // The summary also starts with "quen2wav: " but has no slash and does not end in " files",
        // so it is kept. A progress line that runs straight into other text does not match either,
        // and stays to fail the comparison.
        const bool progress = between.rfind("quen2wav: ", 0) == 0 && between.find('/') != std::string::npos &&
                              between.size() > 6 && between.compare(between.size() - 6, 6, " files") == 0;
        const bool clearing = next != std::string::npos && !between.empty() &&
                              between.find_first_not_of(' ') == std::string::npos;
        // A carriage return that fits neither form stays in the text, and at moves past it;
        // otherwise the loop would find the same one for ever.
        if (progress)
            text.erase(at, next == std::string::npos ? next : next - at);  // up to the next line
        else if (clearing)
            text.erase(at, next + 1 - at);  // the spaces and both carriage returns
        else
            ++at;
    }
    return text;
}

TEST(Quen2wavBatch, SummaryAndProgressOnlyOnATerminal) {
    // All cases share this folder, so a.wav exists from the first case on. That is why every call
    // passes -f.
    ScratchDir dir;
    write_file(dir / "a.quen", record(1000, 44100));  // one second
    write_file(dir / "b.quen", record(2000, 22050));  // half a second
    struct Case {
        const char* why;
        Names args;
        std::string expected;
    };
    // At 44100 samples a second the two files hold 44100 and 22050 samples, which gives 1.5 s.
    // With a missing input only a.quen counts: 1.0 s, and "file" in the singular.
    const Case cases[] = {
        {"a batch", {"-f", "a.quen", "b.quen"}, "quen2wav: 2 files converted, 1.5 s of audio, 0 failed\n"},
        {"a batch with a failure", {"-f", "a.quen", "missing.quen"},
         "quen2wav: missing.quen: cannot open input: No such file or directory\n"
         "quen2wav: 1 file converted, 1.0 s of audio, 1 failed\n"},
        {"quiet", {"-f", "-q", "a.quen", "b.quen"}, ""},
        {"a single file", {"-f", "a.quen"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new terminal for each case, so that received() cannot return text from an earlier one.
        quen_test::Terminal terminal;
        const auto result = run_quen2wav(c.args, {.cwd = dir.path(), .stderr_fd = terminal.slave()});
        EXPECT_EQ(without_progress(terminal.received()), c.expected);
    }
    // Standard error not a terminal: the same batch says nothing.
    const auto piped = run_quen2wav({"-f", "a.quen", "b.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(piped.exit_code, 0);
    EXPECT_EQ(piped.err, "");
}

// A batch that runs for more than a second shows how far it is, and clears
// that line before the summary.
TEST(Quen2wavBatch, ProgressLineInALongBatch) {
    ScratchDir dir;
    write_file(dir / "a.quen", record(1000, 4410));
    // Opening a FIFO for reading blocks until someone opens it for writing. This holds the
    // conversion of slow.quen for as long as the test likes, without a large input.
    ASSERT_EQ(mkfifo((dir / "slow.quen").c_str(), 0600), 0);
    quen_test::Terminal terminal;
    // Two workers are needed: slow.quen comes first and would keep a single worker from reaching
    // a.quen, and the line could not show 1/2.
    Converter converter({"-j", "2", "-d", "out", "slow.quen", "a.quen"},
                        {.cwd = dir.path(), .stderr_fd = terminal.slave()});
    // Past the second after which progress appears, yet short enough for the single progress line
    // that the exact comparison below allows.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const int writer = open((dir / "slow.quen").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const Bytes stream = record(3000, 4410);
    ASSERT_EQ(write(writer, stream.data(), stream.size()), ssize_t(stream.size()));
    // The reader sees the end of its input only once the last writer has closed the FIFO, so this
    // must come before the wait.
    close(writer);
    const auto result = converter.wait();
    EXPECT_EQ(result.exit_code, 0);
    const Bytes shown = terminal.received();
    const std::string text(shown.begin(), shown.end());
    const std::string progress = "\rquen2wav: 1/2 files";
    // Clearing means returning to the start, writing one space for each of the 19 visible
    // characters, and returning again. The -1 leaves out the carriage return at the front of
    // progress.
    const std::string cleared = "\r" + std::string(progress.size() - 1, ' ') + "\r";
    // Both inputs hold 4410 samples, 0.1 s each, hence 0.2 s. The text is compared in full,
    // without without_progress, since the progress line is the subject here.
    EXPECT_EQ(text, progress + cleared + "quen2wav: 2 files converted, 0.2 s of audio, 0 failed\n");
}

}  // namespace
