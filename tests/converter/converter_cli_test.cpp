// The quen2wav command line: arguments, output names, pipes, terminals,
// existing outputs, and a real wave reader on the result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <quen/version.h>
#include "cli.h"
#include "converter_harness.h"
#include "jobs.h"
#include "names.h"
#include "naive_quen.h"

namespace {

using quen_test::Bytes;
using quen_test::entries;
using quen_test::read_file;
using quen_test::record;
using quen_test::run_quen2wav;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::Terminal;
using quen_test::u32_at;
using quen_test::write_file;

// The function is called directly on names alone, so none of these files has to exist. EXPECT
// rather than ASSERT lets the remaining rows run after one fails.
TEST(DefaultOutputPath, ReplacesTheExtensionOfTheLastComponent) {
    struct Case {
        const char* input;
        const char* output;
    };
    // In "song." the extension is empty but its dot still goes, which gives "song.wav" and not
    // "song..wav". In "../song" the only dots belong to the folder part, so the name counts as
    // having no extension and ".wav" is added.
    const Case cases[] = {
        {"song.quen", "song.wav"},
        {"song", "song.wav"},               // no extension: one is added
        {"song.tar.quen", "song.tar.wav"},  // only the last extension goes
        {"song.", "song.wav"},
        {"dir/song.quen", "dir/song.wav"},
        {"/abs/dir/song.quen", "/abs/dir/song.wav"},
        {"dir.d/song", "dir.d/song.wav"},  // a dot in a folder name is no extension
        {".hidden", ".hidden.wav"},        // a leading dot names the file
        {"dir/.hidden", "dir/.hidden.wav"},
        {"./song", "./song.wav"},
        {"../song", "../song.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(quen::default_output_path(c.input), c.output);
    }
}

// Each row goes through parse_command_line and then plan_jobs, because the parser yields only the
// options and inputs, while the output name and the standard stream flags are read from the
// planned job.
TEST(ParseCommandLine, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        std::string input, output;
        bool force, quiet;
    };
    const Case cases[] = {
        {{"in.quen"}, "in.quen", "in.wav", false, false},
        {{"-f", "-q", "in.quen"}, "in.quen", "in.wav", true, true},
        {{"-fq", "in.quen"}, "in.quen", "in.wav", true, true},
        {{"--force", "--quiet", "in.quen"}, "in.quen", "in.wav", true, true},
        {{"in.quen", "-o", "x.wav"}, "in.quen", "x.wav", false, false},  // options after IN
        {{"-ox.wav", "in.quen"}, "in.quen", "x.wav", false, false},
        {{"--output=x.wav", "in.quen"}, "in.quen", "x.wav", false, false},
        {{"--output", "x.wav", "in.quen"}, "in.quen", "x.wav", false, false},
        {{"--output=--", "in.quen"}, "in.quen", "--", false, false},  // a value, not the end
        {{"-qo", "x.wav", "in.quen"}, "in.quen", "x.wav", false, true},
        {{"-d", "out", "in.quen"}, "in.quen", "out/in.wav", false, false},
        {{"--output-dir=out/", "dir/in.quen"}, "dir/in.quen", "out/in.wav", false, false},
        {{"--output-dir", "out", "-j2", "in.quen"}, "in.quen", "out/in.wav", false, false},
        {{"-o", "-", "-"}, "-", "-", false, false},
        {{"-o", "-", "in.quen"}, "in.quen", "-", false, false},
        {{"--", "-f"}, "-f", "-f.wav", false, false},              // after --, a name
        {{"-o", "x.wav", "--", "-"}, "-", "x.wav", false, false},  // still standard input
    };
    for (const Case& c : cases) {
        // Word zero stands for the program name, as in a real argv, so the row's own arguments
        // start at index 1.
        std::vector<std::string> words = {"quen2wav"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const std::string& word : words) trace += word + " ";
        SCOPED_TRACE(trace);
        std::vector<char*> argv;
        // The pointers lead into the strings held by words, so words must neither grow nor be
        // changed while argv is in use.
        for (std::string& word : words) argv.push_back(word.data());
        quen::CommandLine line;
        std::string error;
        // A failed parse leaves nothing worth checking, so this ASSERT ends the test at that row
        // and the trace above names the command line that failed.
        ASSERT_TRUE(quen::parse_command_line(int(argv.size()), argv.data(), &line, &error))
            << error;
        EXPECT_FALSE(line.help);
        // The parsed flag has to be compared here, before the test overwrites line.force further
        // down.
        EXPECT_EQ(line.force, c.force);
        EXPECT_EQ(line.quiet, c.quiet);
        line.force = true;  // the test's own standard output may be a terminal
        std::vector<quen::Job> jobs;
        // The empty second argument is the list of names that --files-from would supply; these
        // rows have none, so exactly one job must come out.
        ASSERT_TRUE(quen::plan_jobs(line, {}, &jobs, &error)) << error;
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].input, c.input);
        // The expected flags follow from the table's "-" entries. The row with --output=-- expects
        // "--", so it must be planned as an ordinary file of that name and not as standard output.
        EXPECT_EQ(jobs[0].from_stdin, c.input == "-");
        EXPECT_EQ(jobs[0].to_stdout, c.output == "-");
        // For standard output only the flag is checked, and what the job's output name then holds
        // is left open.
        if (c.output != "-") {
            EXPECT_EQ(jobs[0].output, c.output);
        }
    }
}

// Inputs from the command line and from a list are planned together here, which shows both the
// order of the jobs and that "-" means different things in the two places.
TEST(ParseCommandLine, OptionsOfABatch) {
    std::vector<std::string> words = {"quen2wav", "--jobs=3", "--files-from", "-", "-0",
                                      "--stream", "a.quen", "b.quen"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    quen::CommandLine line;
    std::string error;
    ASSERT_TRUE(quen::parse_command_line(int(argv.size()), argv.data(), &line, &error)) << error;
    EXPECT_EQ(line.jobs, 3u);
    EXPECT_TRUE(line.has_files_from);
    // The parser only records where the list comes from. Nothing is read from standard input in
    // this test.
    EXPECT_EQ(line.files_from, "-");
    EXPECT_TRUE(line.null_separated);
    EXPECT_TRUE(line.stream);
    EXPECT_EQ(line.inputs, (std::vector<std::string>{"a.quen", "b.quen"}));
    line.force = true;
    std::vector<quen::Job> jobs;
    // The listed names are handed over ready split, in place of what reading the list would give.
    // The second one holds a space and must stay a single name.
    ASSERT_TRUE(quen::plan_jobs(line, {"-", "c d.quen"}, &jobs, &error)) << error;
    // Two command line inputs and two listed names make four jobs. The listed ones come last, at
    // indexes 2 and 3, so this must be an ASSERT to keep the accesses below in range.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_FALSE(jobs[2].from_stdin) << "a listed - is a file of that name";
    EXPECT_EQ(jobs[2].output, "-.wav");
    EXPECT_EQ(jobs[3].output, "c d.wav");
}

TEST(ParseCommandLine, SplitsNameLists) {
    struct Case {
        const char* why;
        std::string text;
        bool null_separated;
        std::vector<std::string> names;
        // Lines are counted from 1: in the row expecting {2}, "song\0.quen" is the second line of
        // the text. The default lets rows that expect no cut line leave the field out.
        std::vector<size_t> cut_lines = {};  // lines left out for a NUL byte
    };
    // Texts with a NUL inside need an explicit length, since a string built from a bare literal
    // would end at the first NUL. For "a\nb.quen\0c.quen\0" that is 8 + 1 + 6 + 1 = 16, which
    // leaves out the literal's own terminator. When adding a row, do not put an octal digit right
    // after \0, as it would become part of the escape.
    const Case cases[] = {
        {"lines", "a.quen\nb c.quen\n", false, {"a.quen", "b c.quen"}},
        {"no last newline", "a.quen\nb.quen", false, {"a.quen", "b.quen"}},
        {"empty lines passed over", "\na.quen\n\n", false, {"a.quen"}},
        {"NUL keeps newlines in names", std::string("a\nb.quen\0c.quen\0", 16), true,
         {"a\nb.quen", "c.quen"}},
        {"NUL without the last one", std::string("x\0y", 3), true, {"x", "y"}},
        {"nothing", "", false, {}},
        {"a line cut by NUL is left out", std::string("a.quen\nsong\0.quen\nb.quen\n", 25), false,
         {"a.quen", "b.quen"}, {2}},
        {"NUL-ended names all along, read one a line", std::string("x\0y\0", 4), false, {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh vector for each row keeps line numbers reported for one text from showing up in
        // the next. The call below fills it, so it can be compared only afterwards.
        std::vector<size_t> cut_lines;
        EXPECT_EQ(quen::split_name_list(c.text, c.null_separated, &cut_lines), c.names);
        EXPECT_EQ(cut_lines, c.cut_lines);
    }
}

TEST(Quen2wav, NamesWithControlCharactersAreQuotedInMessages) {
    struct Case {
        std::string name, shown;
    };
    // Quotes appear only when a control character calls for them. An apostrophe alone leaves
    // "it's.quen" bare, but once a carriage return forces quoting, the apostrophe inside must be
    // escaped as well, and a backslash is doubled for the same reason.
    const Case cases[] = {
        {"plain name.quen", "plain name.quen"},    // spaces and quotes need nothing
        {"it's.quen", "it's.quen"},
        {"two\nlines.quen", "'two\\nlines.quen'"},
        {"tab\tand\\.quen", "'tab\\tand\\\\.quen'"},
        {"esc\x1B[31m.quen", "'esc\\x1B[31m.quen'"},  // no terminal escape gets through
        {"it's\r.quen", "'it\\'s\\r.quen'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(quen::printable_name(c.name), c.shown);
        ScratchDir dir;
        // The file is never created, so the run fails with ENOENT and has to print the name. This
        // checks that the program's message uses the same quoted form as printable_name.
        const auto result = run_quen2wav({c.name}, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_TRUE(quen_test::is_failure_line(result.err, c.shown, ENOENT));
    }
}

TEST(Quen2wav, VersionComesFromTheLibrary) {
    const auto result = run_quen2wav({"--version"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, std::string("quen2wav ") + quen::version() + "\n");
    // Without this check an empty version would pass, because both sides of the comparison above
    // would then read "quen2wav " and a newline.
    EXPECT_NE(std::string(quen::version()), "");
    EXPECT_EQ(result.err, "");
}

// Status 1 marks a command line that is refused, as opposed to 2 for a file that cannot be read or
// written. The rows that name a missing b.quen or folder "out" must therefore fail on the
// arguments and not on the file system.
TEST(Quen2wav, UsageErrorsExitOneAndTouchNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // Several rows fail only once output names are worked out: "a.quen" given twice with -d would
    // write out/a.wav twice, and song.wav has itself as its default output. The last two rows pass
    // -f to show that force does not lift the ban on overwriting the input.
    const Case cases[] = {
        {{}, "no input"},
        {{"-o", "x.wav", "a.quen", "b.quen"}, "-o with two inputs"},
        {{"-o", "x.wav", "-d", "out", "a.quen"}, "-o and -d together"},
        {{"-o", "", "a.quen"}, "an empty output name"},
        {{"--output=", "a.quen"}, "an empty output name, long form"},
        {{"-d", "", "a.quen"}, "an empty folder name"},
        {{""}, "an empty input name"},
        {{"-j", "0", "a.quen"}, "no workers"},
        {{"-jx", "a.quen"}, "workers not a number"},
        {{"--jobs=100000", "a.quen"}, "too many workers"},
        {{"--force=yes", "a.quen"}, "a value for a flag"},
        {{"--output"}, "--output without its file"},
        {{"-o", "x.wav", "-", "a.quen"}, "standard input among several inputs"},
        {{"--files-from=-", "-o", "x.wav", "-"}, "standard input as list and input"},
        {{"-d", "out", "a.quen", "a.quen"}, "the same input twice"},
        {{"-d", "out", "a.quen", "./a.quen"}, "the same input by two names"},
        {{"-d", "out", "-"}, "standard input has no name for -d"},
        {{"-x", "a.quen"}, "unknown short option"},
        {{"--fast", "a.quen"}, "unknown long option"},
        {{"a.quen", "-o"}, "-o without its file"},
        {{"-"}, "standard input without -o"},
        {{"-o", "x.wav", "--", "a.quen", "-f"}, "an option after -- is a second input"},
        {{"-f", "song.wav"}, "the default output would be the input itself"},
        {{"-f", "-o", "a.quen", "a.quen"}, "output named as the input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new folder for each row means that a file left by one command line cannot hide or
        // cause a failure in another.
        ScratchDir dir;
        const Bytes stream = record(1000, 4);
        write_file(dir / "a.quen", stream);
        // song.wav holds the same valid stream as a.quen, so its content gives no ground for
        // refusal; only its name does.
        write_file(dir / "song.wav", stream);
        const auto result = run_quen2wav(c.args, {.cwd = dir.path()});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(same_bytes(result.out, {}));
        // rfind with position 0 looks at the start of the text alone, so this is a "starts with"
        // test.
        EXPECT_EQ(result.err.rfind("quen2wav: ", 0), 0u) << result.err;
        // The listing shows that no output, temporary file or "out" folder was created, and the
        // byte comparisons below show that neither existing file was altered.
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.quen", "song.wav"}));
        EXPECT_TRUE(same_bytes(read_file(dir / "a.quen"), stream));
        EXPECT_TRUE(same_bytes(read_file(dir / "song.wav"), stream));
    }
}

TEST(Quen2wav, HelpGoesToStandardOutput) {
    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        const auto result = run_quen2wav({option});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.rfind("usage: quen2wav", 0), 0u) << result.out;
        // The last entry looks for the help line of "--" itself. A bare "--" would prove nothing,
        // since it is part of each long option listed here.
        for (const char* listed : {"--force", "--quiet", "--output=OUT", "--output-dir=DIR",
                                   "--files-from=LIST", "--jobs=N", "--stream", "--version", "\n  --  "})
            EXPECT_NE(result.out.find(listed), std::string::npos) << listed;
        EXPECT_EQ(result.err, "");
    }
}

TEST(Quen2wav, WritesBesideTheInputUnderItsDefaultName) {
    ScratchDir dir;
    const Bytes stream = quen_test::mixed_stream(11, 200);
    write_file(dir / "tune.quen", stream);
    const auto result = run_quen2wav({"tune.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(same_bytes(result.out, {}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"tune.quen", "tune.wav"}));
    // The expected bytes come from the separate naive decoder, so header and samples are both
    // checked against a second implementation. The seed in the message lets a failing stream be
    // built again.
    EXPECT_TRUE(same_bytes(read_file(dir / "tune.wav"), naive_wave_file(stream))) << "seed 11";
}

TEST(Quen2wav, DoubleDashEndsTheOptions) {
    ScratchDir dir;
    const Bytes stream = record(30000, 7);
    write_file(dir / "-n.quen", stream);
    // The file exists, so status 1 here can only come from "-n.quen" being read as options; a
    // missing file would give 2.
    const auto without = run_quen2wav({"-n.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(without.exit_code, 1) << "-n.quen is an unknown option without --";
    const auto with = run_quen2wav({"--", "-n.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(with.exit_code, 0) << with.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "-n.wav"), naive_wave_file(stream)));
}

// Standard input and output are pipes, which cannot seek: the header must be
// exact all the same. The input is larger than a pipe's buffer.
TEST(Quen2wav, PipeInPipeOutGivesTheExactFile) {
    const uint32_t seed = 2024;
    Bytes stream = quen_test::mixed_stream(seed, 300);
    // Single records are added until the stream reaches 200,000 bytes, well above the 65,536 that
    // a Linux pipe holds by default. The first argument varies with the length but stays at most
    // 253 * 256 = 64,768.
    while (stream.size() < 200000)
        quen_test::append(stream, record(int(stream.size() % 254) * 256, 1));
    const Bytes expected = naive_wave_file(stream);
    // This checks the reference before it is used: the data size field at offset 40 must equal all
    // that follows the 44-byte header. Otherwise the comparisons below could agree on a wrong
    // size.
    ASSERT_EQ(u32_at(expected, 40), expected.size() - 44);

    // The same expected bytes serve three routes: pipe to pipe, file to pipe and pipe to file. A
    // difference in just one of them points to how that end is handled and not to the decoding.
    const auto piped = run_quen2wav({"-o", "-", "-"}, {.cwd = "", .input = &stream});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(same_bytes(piped.out, expected)) << "seed " << seed;

    ScratchDir dir;
    write_file(dir / "in.quen", stream);
    const auto from_file = run_quen2wav({"-o", "-", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    EXPECT_TRUE(same_bytes(from_file.out, expected)) << "seed " << seed;

    const auto to_file =
        run_quen2wav({"-o", "out.wav", "-"}, {.cwd = dir.path(), .input = &stream});
    EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), expected)) << "seed " << seed;
}

// No sample at all: the header alone, through a file and through pipes,
// with a warning (but for -q), since any file decodes to something.
TEST(Quen2wav, StreamsWithoutSamplesGiveTheBareHeader) {
    const Bytes streams[] = {{}, {0x80, 0x80, 0x80}};  // empty; an incomplete record
    // The text after the name is fixed, and the name in front is that of the input, "in.quen" or
    // "standard input", not that of the output.
    const std::string warning = ": warning: no samples (no complete record); the wave file holds the header alone\n";
    for (const Bytes& stream : streams) {
        SCOPED_TRACE(stream.size());
        const Bytes expected = naive_wave_file(stream);
        // A bare header is 44 bytes, so this confirms that the reference decoder finds no sample
        // in either stream.
        ASSERT_EQ(expected.size(), 44u);
        ScratchDir dir;
        write_file(dir / "in.quen", stream);
        const auto to_file = run_quen2wav({"in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
        EXPECT_EQ(to_file.err, "quen2wav: in.quen" + warning);
        EXPECT_TRUE(same_bytes(read_file(dir / "in.wav"), expected));
        const auto piped = run_quen2wav({"-o", "-", "-"}, {.cwd = dir.path(), .input = &stream});
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(piped.err, "quen2wav: standard input" + warning);
        EXPECT_TRUE(same_bytes(piped.out, expected));
        // The first run left in.wav behind, so -f is needed for this one to get as far as the
        // point where the warning would be printed.
        const auto quiet = run_quen2wav({"-q", "-f", "in.quen"}, {.cwd = dir.path()});
        EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
    }
}

TEST(Quen2wav, ExistingOutputIsKeptWithoutForce) {
    ScratchDir dir;
    const Bytes stream = record(20000, 50);
    const Bytes old_content = {'o', 'l', 'd'};
    write_file(dir / "in.quen", stream);
    write_file(dir / "in.wav", old_content);
    struct stat before {};
    // The inode and the modification time are kept because content alone cannot show that a file
    // was left untouched: a replaced file would have another inode, and one rewritten in place
    // another time.
    ASSERT_EQ(stat((dir / "in.wav").c_str(), &before), 0);

    const auto refused = run_quen2wav({"in.quen"}, {.cwd = dir.path()});
    // A refusal to overwrite counts as status 1, like a usage error, not as the 2 of a failed
    // write.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err.rfind("quen2wav: in.wav: ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("-f"), std::string::npos) << "the message tells how to overwrite";
    struct stat after {};
    ASSERT_EQ(stat((dir / "in.wav").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(same_bytes(read_file(dir / "in.wav"), old_content));
    // The refused run must not leave a temporary file either. The same listing after the forced
    // run shows that the new content ended up under the old name with nothing beside it.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.quen", "in.wav"}));

    const auto forced = run_quen2wav({"-f", "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_TRUE(same_bytes(read_file(dir / "in.wav"), naive_wave_file(stream)));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.quen", "in.wav"}));
}

TEST(Quen2wav, AudioIsNotWrittenToATerminalWithoutForce) {
    ScratchDir dir;
    const Bytes stream = record(1000, 0);  // a single sample
    write_file(dir / "in.quen", stream);
    {
        // Each run gets a terminal of its own, so bytes written by one cannot be counted for the
        // other.
        Terminal terminal;
        const auto refused = run_quen2wav({"-o", "-", "in.quen"},
                                          {.cwd = dir.path(), .stdout_fd = terminal.slave()});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_NE(refused.err.find("terminal"), std::string::npos) << refused.err;
        // Nothing at all may arrive, not even the header, so the refusal has to come before the
        // first write.
        EXPECT_TRUE(same_bytes(terminal.received(), Bytes{}));
    }
    {
        Terminal terminal;
        const auto forced = run_quen2wav({"-f", "-o", "-", "in.quen"},
                                         {.cwd = dir.path(), .stdout_fd = terminal.slave()});
        EXPECT_EQ(forced.exit_code, 0) << forced.err;
        EXPECT_TRUE(same_bytes(terminal.received(), naive_wave_file(stream)));
    }
    // This also shows that "-" was taken as standard output in both runs and did not create a file
    // of that name.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.quen"});
}

// The same rule when the terminal is named as the output file.
TEST(Quen2wav, AudioIsNotWrittenToANamedTerminalWithoutForce) {
    ScratchDir dir;
    write_file(dir / "in.quen", record(1000, 0));
    Terminal terminal;
    // Here the terminal is reached by its path and is not the program's standard output, so a
    // check of standard output alone would miss it.
    const auto result = run_quen2wav({"-o", terminal.slave_path(), "in.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_TRUE(same_bytes(terminal.received(), Bytes{}));
}

// 32,898 flat segments of 65,278 samples: 2,147,515,644 samples, a RIFF size
// of 4,295,031,324, just past what 32 bits hold.
Bytes beyond_four_gibibytes() {
    Bytes stream = record(1000, 65278);
    // One record and 32,897 repeats make the 32,898 segments, from an input of only 32,901 bytes.
    // One repeat fewer would take 130,556 bytes off the RIFF size, leaving 4,294,900,768, which
    // still fits in 32 bits, so no clamping would be tested.
    stream.insert(stream.end(), 32897, 0x7F);  // each repeats the segment
    return stream;
}

// The conversions below write over 4 GiB, to /dev/null: seconds, no disk.
TEST(Quen2wav, WarnsOnceWhenTheSizeFieldsClamp) {
    ScratchDir dir;
    write_file(dir / "huge.quen", beyond_four_gibibytes());
    // /dev/null already exists and no -f is given, yet status 0 is expected: the rule that keeps
    // existing outputs must not apply to this device.
    const auto result = run_quen2wav({"-o", "/dev/null", "huge.quen"}, {.cwd = dir.path()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The clamp warning names the output, unlike the warning about missing samples, which names
    // the input.
    EXPECT_EQ(result.err.rfind("quen2wav: /dev/null: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("warning"), std::string::npos) << result.err;
    // The data size, 4,295,031,288, is too large for its field as well, so two fields clamp.
    // Counting newlines makes sure that they share a single message line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(Quen2wav, QuietSilencesTheClampWarning) {
    ScratchDir dir;
    write_file(dir / "huge.quen", beyond_four_gibibytes());
    // This time the null device is passed as the descriptor for standard output, so the "-o -"
    // route is covered for huge results too.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const auto result =
        run_quen2wav({"-q", "-o", "-", "huge.quen"}, {.cwd = dir.path(), .stdout_fd = null});
    close(null);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Runs a shell command and returns what it wrote to standard output. The exit status is dropped
// and a failed start gives an empty string, so callers must compare the text with a non-empty
// expectation to notice a failure.
std::string command_output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char block[256];
    size_t n;
    while ((n = fread(block, 1, sizeof block, pipe)) > 0) text.append(block, n);
    // pclose also waits for the command to end, so no child process is left behind.
    pclose(pipe);
    return text;
}

// Readers stop at the declared size: a file longer than the 187.98 s that a
// fixed header would declare must still be read to its last sample.
TEST(Quen2wav, SoxReadsEverySampleOfALongFile) {
    // The shell's own lookup decides whether sox can be run. A missing tool skips the test and
    // does not fail it.
    if (std::system("command -v sox > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    ScratchDir dir;
    // 200 even-duration glides of one second each, alternately rising and
    // falling: every one yields exactly its duration, so 200 s in all.
    Bytes stream;
    for (int second = 0; second < 200; ++second)
        quen_test::append(stream, record(second % 2 == 0 ? 65278 : 0, 44100));
    const uint64_t samples = 200 * 44100;
    // A fixed data size of 16,579,584 bytes covers 8,289,792 samples of two bytes. The 8,820,000
    // samples here go beyond that, so a reader that trusted such a header would stop early.
    ASSERT_GT(samples, 16579584u / 2) << "longer than a fixed header declares";
    write_file(dir / "long.quen", stream);

    const auto result = run_quen2wav({"long.quen"}, {.cwd = dir.path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Bytes wave = read_file(dir / "long.wav");
    // With 17,640,000 bytes of samples the file is 17,640,044 bytes long. The RIFF size at offset
    // 4 leaves out the first 8 bytes and is 17,640,036, while the field at offset 40 counts the
    // samples alone.
    ASSERT_EQ(wave.size(), 44 + 2 * samples);
    EXPECT_EQ(u32_at(wave, 4), 36 + 2 * samples);
    EXPECT_EQ(u32_at(wave, 40), 2 * samples);

    // This asks sox only for the sample count it reports for the file. The conversion below makes
    // it actually decode the samples, which is what shows that the last one is reached.
    EXPECT_EQ(command_output("sox --i -s " + (dir / "long.wav")), std::to_string(samples) + "\n");
    // The raw output is signed 16-bit little-endian, the same layout as the samples in the wave
    // file, so the two can be compared byte for byte.
    ASSERT_EQ(std::system(("sox " + (dir / "long.wav") + " -t raw -e signed-integer -b 16 -L " +
                           (dir / "long.raw"))
                              .c_str()),
              0);
    const Bytes raw = read_file(dir / "long.raw");
    EXPECT_EQ(raw.size(), 2 * samples);
    // The first 44 bytes are skipped because the raw file has no header.
    EXPECT_TRUE(same_bytes(raw, Bytes(wave.begin() + 44, wave.end())))
        << "sox decodes other samples";
}

}  // namespace
