/*
 * Builds seeded test streams, runs the converter as a child process on descriptors the test picks,
 * and turns what comes back into values and gtest assertions. Constructing a Converter forks and
 * execs at once; wait() then feeds the input and drains both outputs in one poll loop before it
 * reaps the child, and run_quen2wav does both in one call. While a child runs, wait_for_output can
 * watch a folder from outside, so that a test can act in the middle of a conversion. A descriptor
 * of -1 means closed or absent throughout, which lets the cleanup and the poll loop treat missing
 * pipes like finished ones. System calls that fail during setup are mostly reported as test
 * failures, not exceptions.
 */
#include "converter_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <utility>

namespace quen_test {
namespace fs = std::filesystem;

// Splits both numbers low byte first. record(12345, 4000) has the parts 0x39, 0x30, 0xA0, 0x0F and
// gives B9 B0 20 8F. A part of 255 would come out as 0x7F, the byte that mixed_stream uses on its
// own, hence the check. Numbers above 65535 trip it too, through their high part.
Bytes record(int level, int duration) {
    const int parts[4] = {level & 0xFF, level >> 8, duration & 0xFF, duration >> 8};
    Bytes bytes;
    for (int part : parts) {
        if (part > 254) ADD_FAILURE() << "a record cannot hold a part of 255";
        bytes.push_back(uint8_t(part ^ 0x80));
    }
    return bytes;
}

void append(Bytes& stream, const Bytes& more) {
    stream.insert(stream.end(), more.begin(), more.end());
}

// The same seed gives the same stream, because the standard fixes the output of mt19937. Adding,
// removing or reordering a draw changes every stream built from a given seed.
Bytes mixed_stream(uint32_t seed, int records) {
    std::mt19937 rng(seed);
    auto part = [&] { return int(rng() % 255); };
    Bytes stream;
    for (int i = 0; i < records; ++i) {
        if (rng() % 8 == 0) stream.push_back(0x7F);  // a stretch at the last level
        // Drawn in a statement of its own: two part() calls in one expression could run in either
        // order, and the stream would then depend on the compiler.
        const int level_low = part();
        const int level = part() * 256 + level_low;
        int duration = 0;
        switch (rng() % 4) {
        case 0: duration = int(rng() % 13); break;            // single samples and row 1
        case 1: duration = 100 + int(rng() % 12); break;      // around the table's last row
        case 2: duration = int(rng() % 3000); break;          // computed factors
        default: duration = 1 + 2 * int(rng() % 500); break;  // odd: one more sample falling
        }
        // Only the low part can reach 255 here, as durations stay below 3000. 511 (0x1FF) becomes
        // 510 (0x1FE), so the high part is untouched.
        if ((duration & 0xFF) == 0xFF) --duration;  // a part of 255 cannot be stored
        Bytes bytes = record(level, duration);
        // The offset is 1 to 3, so the extra byte falls between two bytes of the record, not
        // before the first or after the last.
        if (rng() % 16 == 0) bytes.insert(bytes.begin() + 1 + rng() % 3, 0x7F);  // skipped
        append(stream, bytes);
    }
    return stream;
}

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quen2wav-test.XXXXXX";
    // mkdtemp replaces the X's in pattern itself, so the real name is known only after the call.
    // On failure path_ stays empty, which tells the destructor to remove nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

// Needs at + 4 <= bytes.size(). Each byte is widened before its shift, since a plain uint8_t would
// be promoted to a signed int. 2C 01 00 00 reads as 300.
uint32_t u32_at(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void write_file(const std::string& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The files in folder that the process pid has open: what /proc/PID/fd shows
// for them, a deleted or unnamed file included, with their sizes.
std::vector<std::pair<std::string, off_t>> open_files_in(pid_t pid, const std::string& folder) {
    std::vector<std::pair<std::string, off_t>> found;
    std::error_code error;
    // The links in /proc show resolved paths, so a folder reached through a symbolic link would
    // match none of them unless it is resolved first.
    const std::string real_folder = fs::canonical(folder, error).string();
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(descriptors, error)) {
        char target[4096];
        const ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string named(target, size_t(length));
        // The slash keeps a sibling such as /tmp/ab from counting as inside /tmp/a.
        if (named.rfind(real_folder + "/", 0) != 0) continue;
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            found.emplace_back(named.substr(real_folder.size() + 1), info.st_size);
    }
    return found;
}

}  // namespace

bool wait_for_output(pid_t pid, const std::string& folder, const std::vector<std::string>& known,
                     off_t min_size, std::string* name) {
    auto unknown = [&](const std::string& entry) {
        return std::find(known.begin(), known.end(), entry) == known.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string& entry : entries(folder)) {
            struct stat info {};
            if (unknown(entry) && stat((folder + "/" + entry).c_str(), &info) == 0 &&
                info.st_size >= min_size) {
                *name = entry;
                return true;
            }
        }
        // Covers output that has no directory entry yet, which the scan by name above cannot see.
        for (const auto& [entry, size] : open_files_in(pid, folder)) {
            if (unknown(entry) && size >= min_size) {
                *name = entry;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

namespace {

// Close-on-exec matters: dup2 clears the flag on descriptors 0 to 2, while the original ends
// vanish at exec. Otherwise the child would keep the write end of its own standard input and never
// see its end.
void make_pipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        ends[0] = ends[1] = -1;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// Keeps the pointer to the input, not a copy, so the bytes must outlive the call to wait().
Converter::Converter(const std::vector<std::string>& args, const RunOptions& options)
    : input_(options.input) {
    // A converter that stops reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.input != nullptr) make_pipe(in);
    if (options.stdout_fd < 0) make_pipe(out);
    if (options.stderr_fd < 0) make_pipe(err);

    std::vector<std::string> arguments = {options.program != nullptr ? options.program : QUEN2WAV_PATH};
    arguments.insert(arguments.end(), args.begin(), args.end());
    // These pointers, like those in envp, refer into the strings, so neither string vector may
    // change after this.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The environment is made before fork: nothing may allocate after it.
    std::vector<std::string> variables = options.environment;
    // The inherited variables go after the added ones, so getenv, which takes the first match,
    // finds the added value.
    for (char** variable = environ; *variable != nullptr; ++variable) variables.push_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        int stdin_fd = options.input != nullptr ? in[0] : options.stdin_fd;
        if (stdin_fd < 0) stdin_fd = open("/dev/null", O_RDONLY);
        dup2(stdin_fd, STDIN_FILENO);
        dup2(options.stdout_fd >= 0 ? options.stdout_fd : out[1], STDOUT_FILENO);
        dup2(options.stderr_fd >= 0 ? options.stderr_fd : err[1], STDERR_FILENO);
        // Closing must follow the dup2 calls, which would otherwise fill the descriptor again.
        if (options.close_stdin) close(STDIN_FILENO);
        if (options.close_stdout) close(STDOUT_FILENO);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // An ignored signal stays ignored across exec, so the parent's setting is undone here. The
        // list of ignored signals comes afterwards and may therefore name SIGPIPE again.
        signal(SIGPIPE, SIG_DFL);
        for (const int ignored : options.ignored_signals) signal(ignored, SIG_IGN);
        const rlim_t limits[3] = {options.address_space_limit, options.file_size_limit,
                                  options.open_files_limit};
        const int resources[3] = {RLIMIT_AS, RLIMIT_FSIZE, RLIMIT_NOFILE};
        for (int i = 0; i < 3; ++i) {
            // Soft and hard limit are equal, so an unprivileged converter cannot raise its own
            // limit. They are set after the descriptors are in place, so opening those is not
            // subject to them.
            const rlimit limit{limits[i], limits[i]};
            if (limits[i] != 0 && setrlimit(resources[i], &limit) != 0) _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    // The parent must drop the child's ends: while it held the write ends, reading the outputs
    // would never reach their end.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    stdin_pipe_ = in[1];
    stdout_pipe_ = out[0];
    stderr_pipe_ = err[0];
    // A blocking write of a large input could stall here while the child stalls on a full output
    // pipe that nobody drains.
    if (stdin_pipe_ >= 0) fcntl(stdin_pipe_, F_SETFL, O_NONBLOCK);
}

Converter::~Converter() {
    // After wait() pid_ is -1, and kill(-1, ...) would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(stdin_pipe_);
    close_fd(stdout_pipe_);
    close_fd(stderr_pipe_);
}

RunResult Converter::wait(int timeout_seconds) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    size_t written = 0;
    if (stdin_pipe_ >= 0 && input_->empty()) close_fd(stdin_pipe_);
    while (stdin_pipe_ >= 0 || stdout_pipe_ >= 0 || stderr_pipe_ >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "quen2wav still running after " << timeout_seconds << " s; killed";
            kill(pid_, SIGKILL);
            break;
        }
        // poll skips negative descriptors and leaves their revents at 0, so closed pipes need no
        // special case. The 100 ms limit brings the loop back to the deadline check even when
        // nothing moves.
        pollfd fds[3] = {
            {stdin_pipe_, POLLOUT, 0}, {stdout_pipe_, POLLIN, 0}, {stderr_pipe_, POLLIN, 0}};
        if (poll(fds, 3, 100) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t n =
                ::write(stdin_pipe_, input_->data() + written, input_->size() - written);
            if (n > 0) written += size_t(n);
            if (n < 0 && errno != EAGAIN) close_fd(stdin_pipe_);  // the converter stopped reading
            if (written == input_->size()) close_fd(stdin_pipe_);
        }
        std::string* targets[3] = {nullptr, &result.out, &result.err};
        int* pipes[3] = {nullptr, &stdout_pipe_, &stderr_pipe_};
        for (int i = 1; i < 3; ++i) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read too; the
            // pipe is closed only once read returns 0 or fails for good.
            if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            char block[65536];
            const ssize_t n = ::read(*pipes[i], block, sizeof block);
            if (n > 0)
                targets[i]->append(block, size_t(n));
            else if (n == 0 || errno != EINTR)
                close_fd(*pipes[i]);
        }
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    return result;
}

Terminal::Terminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return;
    }
    termios mode{};
    tcgetattr(slave_, &mode);
    // Without raw mode the terminal would rewrite output, for example turning 0A into 0D 0A.
    cfmakeraw(&mode);
    tcsetattr(slave_, TCSANOW, &mode);
    fcntl(master_, F_SETFL, O_NONBLOCK);
}

Terminal::~Terminal() {
    close(master_);
    close(slave_);
}

std::string Terminal::slave_path() const { return ttyname(slave_); }

// Reading drains the terminal, so a second call returns only what came since the first. The
// non-blocking master ends the loop when nothing is waiting.
Bytes Terminal::received() const {
    Bytes bytes;
    uint8_t block[4096];
    ssize_t n;
    while ((n = read(master_, block, sizeof block)) > 0) bytes.insert(bytes.end(), block, block + n);
    return bytes;
}

RunResult run_quen2wav(const std::vector<std::string>& args, const RunOptions& options) {
    return Converter(args, options).wait();
}

::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // When one string is a prefix of the other, the reported offset is the shorter length: 3 for
    // sizes 5 and 3 with equal beginnings.
    const size_t common = std::min(actual.size(), expected.size());
    const size_t at =
        size_t(std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
               actual.begin());
    auto failure = ::testing::AssertionFailure();
    failure << actual.size() << " bytes, expected " << expected.size()
            << "; first difference at byte " << at;
    if (actual.size() <= 64 && expected.size() <= 64) {
        failure << "\n  actual:  ";
        for (uint8_t b : actual) failure << ' ' << std::hex << int(b);
        failure << "\n  expected:";
        for (uint8_t b : expected) failure << ' ' << std::hex << int(b);
    }
    return failure;
}

::testing::AssertionResult same_bytes(const std::string& actual, const Bytes& expected) {
    return same_bytes(Bytes(actual.begin(), actual.end()), expected);
}

::testing::AssertionResult is_failure_line(const std::string& text, const std::string& file,
                                           int error_number) {
    const std::string prefix = "quen2wav: " + file + ": ";
    const std::string ending = std::string(std::strerror(error_number)) + "\n";
    // The length check keeps prefix and ending from overlapping in a short text. Whatever stands
    // between them is accepted, as long as the final newline is the only one.
    if (text.rfind(prefix, 0) == 0 && text.size() >= prefix.size() + ending.size() &&
        text.compare(text.size() - ending.size(), ending.size(), ending) == 0 &&
        std::count(text.begin(), text.end(), '\n') == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "standard error is \"" << text << "\", expected one line \"" << prefix << "... "
           << ending.substr(0, ending.size() - 1) << "\"";
}

}  // namespace quen_test
