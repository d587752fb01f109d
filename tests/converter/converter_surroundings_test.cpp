// The converter in unfriendly surroundings: closed standard streams, memory
// and file size limits, signals ignored by the parent, and a live stream
// that must flow before its input ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter_harness.h"
#include "naive_quen.h"

namespace {

using quen_test::Bytes;
using quen_test::Converter;
using quen_test::entries;
using quen_test::is_failure_line;
using quen_test::read_file;
using quen_test::record;
using quen_test::run_quen2wav;
using quen_test::same_bytes;
using quen_test::ScratchDir;
using quen_test::write_file;
using Names = std::vector<std::string>;

const Bytes kOld = {'o', 'l', 'd'};

// A closed standard stream is never taken by a file the converter opens:
// reading a closed standard input must fail, not read the temporary output.
TEST(Quen2wavSurroundings, ClosedStandardStreams) {
    struct Case {
        const char* why;
        Names args;
        bool close_stdin, close_stdout;
        int exit_code;
        std::string failing_file;  // empty: no message
        bool keep_converted;       // keep.wav holds in.quen's conversion, else "old"
    };
    const Case cases[] = {
        {"- on a closed standard input", {"-f", "-o", "keep.wav", "-"}, true, false, 2,
         "standard input", false},
        {"a list on a closed standard input", {"-f", "--files-from=-", "-d", "out"}, true, false,
         2, "standard input", false},
        {"-o - on a closed standard output", {"-f", "-o", "-", "in.quen"}, false, true, 2,
         "standard output", false},
        {"a file conversion with both closed", {"-f", "-o", "keep.wav", "in.quen"}, true, true, 0,
         "", true},
    };
    const Bytes stream = quen_test::mixed_stream(61, 80);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        write_file(dir / "in.quen", stream);
        write_file(dir / "keep.wav", kOld);
        const auto result = run_quen2wav(
            c.args, {.cwd = dir.path(), .close_stdin = c.close_stdin, .close_stdout = c.close_stdout});
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        if (c.failing_file.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_TRUE(is_failure_line(result.err, c.failing_file, EBADF));
        }
        EXPECT_TRUE(same_bytes(read_file(dir / "keep.wav"),
                               c.keep_converted ? naive_wave_file(stream) : kOld));
        EXPECT_EQ(entries(dir.path()), (Names{"in.quen", "keep.wav"}));
    }
}

// Under a shrinking address space the converter either converts or says
// "out of memory" with status 2, leaving nothing; it never aborts. The
// sanitizers' allocator ends a program instead of throwing, so this runs a
// build without them.
TEST(Quen2wavSurroundings, OutOfMemoryIsReportedAndLeavesNothing) {
    const Bytes stream = quen_test::mixed_stream(62, 400);
    const Bytes expected = naive_wave_file(stream);
    const Names batch = {"-f", "-d", "out", "in.quen", "again.quen"};
    const Names single = {"-f", "-o", "out/in.wav", "in.quen"};
    int out_of_memory = 0;
    for (const Names* args : {&single, &batch}) {
        for (uint64_t megabytes = 4; megabytes <= 64; megabytes += 2) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB, " + (args == &batch ? "a batch" : "one file"));
            ScratchDir dir;
            write_file(dir / "in.quen", stream);
            write_file(dir / "again.quen", stream);
            ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
            write_file(dir / "out/in.wav", kOld);
            const auto result = run_quen2wav(*args, {.cwd = dir.path(),
                                                     .program = QUEN2WAV_PLAIN_PATH,
                                                     .address_space_limit = megabytes << 20});
            if (result.exit_code == 127) continue;  // too little to start a program at all
            EXPECT_EQ(result.signal, 0) << "killed by " << strsignal(result.signal);
            if (result.exit_code == 0) {
                EXPECT_TRUE(same_bytes(read_file(dir / "out/in.wav"), expected));
                continue;
            }
            EXPECT_EQ(result.exit_code, 2) << result.err;
            ++out_of_memory;
            for (size_t start = 0; start < result.err.size();) {
                const size_t end = result.err.find('\n', start);
                ASSERT_NE(end, std::string::npos) << result.err;
                const std::string line = result.err.substr(start, end - start);
                EXPECT_EQ(line.rfind("quen2wav: ", 0), 0u) << line;
                EXPECT_TRUE(line.ends_with(": out of memory") || line.ends_with(": Cannot allocate memory"))
                    << line;
                // Every message names its file.
                bool named = false;
                for (const char* file : {"in.quen", "again.quen", "out/in.wav", "out/again.wav"})
                    named = named || line.rfind(std::string("quen2wav: ") + file + ": ", 0) == 0;
                EXPECT_TRUE(named) << line;
                start = end + 1;
            }
            const Names left = entries(dir / "out");
            EXPECT_TRUE(left == Names{"in.wav"} || left == (Names{"again.wav", "in.wav"})) << left.size();
            EXPECT_TRUE(same_bytes(read_file(dir / "out/in.wav"), kOld) ||
                        same_bytes(read_file(dir / "out/in.wav"), expected));
        }
    }
    EXPECT_GT(out_of_memory, 0) << "no limit made the converter run out of memory";
}

// Limits that a one-at-a-time run survives do not fail files of a batch:
// one that runs short of descriptors or memory beside the others is
// converted again with fewer at once, alone if need be. Both are tried on
// the build without sanitizers: their allocator needs far more memory, and
// their checks open descriptors of their own.
TEST(Quen2wavSurroundings, ABatchUnderLimitsConvertsWhatOneAtATimeConverts) {
    ScratchDir dir;
    Names inputs;
    std::vector<Bytes> streams;
    for (int i = 0; i < 60; ++i) {  // a second of audio each
        streams.push_back(record(1000 * i, 44100));
        inputs.push_back("f" + std::to_string(i) + ".quen");
        write_file(dir / inputs.back(), streams.back());
    }
    const struct {
        const char* why;
        quen_test::RunOptions options;
    } cases[] = {
        {"24 descriptors", {.cwd = dir.path(), .program = QUEN2WAV_PLAIN_PATH, .open_files_limit = 24}},
        {"150 000 KiB of address space",
         {.cwd = dir.path(), .program = QUEN2WAV_PLAIN_PATH, .address_space_limit = 150000ull << 10}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string out = "out" + std::to_string(run++);
        Names args = {"-j", "16", "-d", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto result = run_quen2wav(args, c.options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string output = out + "/f" + std::to_string(i) + ".wav";
            EXPECT_TRUE(same_bytes(read_file(dir / output), naive_wave_file(streams[i]))) << output;
        }
    }
}

// A file size limit makes the write fail like a full disk, instead of
// SIGXFSZ killing the program and leaving the temporary file.
TEST(Quen2wavSurroundings, FileSizeLimitIsAWriteFailure) {
    ScratchDir dir;
    const Bytes small = record(1000, 1000);   // 2 KB of samples
    const Bytes large = record(9000, 60000);  // 120 KB
    write_file(dir / "small.quen", small);
    write_file(dir / "large.quen", large);
    write_file(dir / "large.wav", kOld);
    const auto result = run_quen2wav({"-f", "large.quen", "small.quen"},
                                     {.cwd = dir.path(), .file_size_limit = 100000});
    EXPECT_EQ(result.signal, 0) << strsignal(result.signal);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(is_failure_line(result.err, "large.wav", EFBIG));
    EXPECT_TRUE(same_bytes(read_file(dir / "large.wav"), kOld));
    EXPECT_TRUE(same_bytes(read_file(dir / "small.wav"), naive_wave_file(small)));
    EXPECT_EQ(entries(dir.path()), (Names{"large.quen", "large.wav", "small.quen", "small.wav"}));
}

// nohup and background jobs start the converter with signals ignored; they
// must stay ignored, and the conversion go on to its end.
TEST(Quen2wavSurroundings, SignalsIgnoredAtStartStayIgnored) {
    const Bytes stream = quen_test::mixed_stream(63, 100);
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        ScratchDir dir;
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        Converter converter({"-o", "out.wav", "-"},
                            {.cwd = dir.path(), .stdin_fd = input[0], .ignored_signals = {signal_number}});
        close(input[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // waiting for input
        ASSERT_EQ(kill(converter.pid(), signal_number), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool written = write(input[1], stream.data(), stream.size()) == ssize_t(stream.size());
        close(input[1]);
        const auto result = converter.wait();
        EXPECT_TRUE(written) << "the converter had stopped reading";
        EXPECT_EQ(result.signal, 0) << "ended by " << strsignal(result.signal);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(same_bytes(read_file(dir / "out.wav"), naive_wave_file(stream)));
    }
}

// Reads from fd until `size` bytes have come or ten seconds have passed.
Bytes read_some(int fd, size_t size) {
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bytes.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        uint8_t block[65536];
        const ssize_t got = read(fd, block, std::min(sizeof block, size - bytes.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

// --stream: the header with both sizes 0xFFFFFFFF and the first samples go
// out while the input is still open; the samples are the stream's own.
TEST(Quen2wavSurroundings, LiveStreamFlowsBeforeTheInputEnds) {
    Bytes stream;
    for (int i = 0; i < 40; ++i) quen_test::append(stream, record(i % 2 == 0 ? 60000 : 3000, 30000));
    const Bytes expected = naive_wave_file(stream);
    const size_t half = stream.size() / 2;
    int input[2], output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    Converter converter({"--stream", "-o", "-", "-"}, {.cwd = "", .stdin_fd = input[0], .stdout_fd = output[1]});
    close(input[0]);
    close(output[1]);
    ASSERT_EQ(write(input[1], stream.data(), half), ssize_t(half));
    // Well under what the first half decodes to, and the input stays open.
    Bytes received = read_some(output[0], 44 + 2 * 44100);
    ASSERT_EQ(received.size(), 44u + 2 * 44100) << "no samples before the input ended";
    EXPECT_EQ(quen_test::u32_at(received, 4), 0xFFFFFFFFu);
    EXPECT_EQ(quen_test::u32_at(received, 40), 0xFFFFFFFFu);
    ASSERT_EQ(write(input[1], stream.data() + half, stream.size() - half), ssize_t(stream.size() - half));
    close(input[1]);
    const Bytes rest = read_some(output[0], expected.size());
    received.insert(received.end(), rest.begin(), rest.end());
    close(output[0]);
    const auto result = converter.wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "") << "no clamp warning for a live stream";
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(same_bytes(Bytes(received.begin() + 44, received.end()),
                           Bytes(expected.begin() + 44, expected.end())));
    EXPECT_TRUE(same_bytes(Bytes(received.begin(), received.begin() + 4), Bytes{'R', 'I', 'F', 'F'}));
}

}  // namespace
