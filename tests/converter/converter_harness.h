// What the converter tests share: Quen stream builders, scratch folders, and
// running the built quen2wav with chosen standard streams.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quen_test {

using Bytes = std::vector<uint8_t>;

// The four stream bytes of a record: each part k is written as k ^ 0x80.
Bytes record(int level, int duration);
void append(Bytes& stream, const Bytes& more);
// A seeded stream of short and long glides, rising and falling, with 0x7F
// between and inside records; decodes to well under a million samples.
Bytes mixed_stream(uint32_t seed, int records);

// A fresh folder removed with its content at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The little-endian 32-bit number at offset at, as in the wave header.
uint32_t u32_at(const Bytes& bytes, size_t at);

void write_file(const std::string& path, const Bytes& content);
Bytes read_file(const std::string& path);
// Names in a folder, sorted: what a failure left on disk.
std::vector<std::string> entries(const std::string& folder);

// Waits (up to 20 s) until the process pid writes a file in folder that is
// not one of the known names and has at least min_size bytes: a named file
// there, or an unnamed one among the process's descriptors. Its name (for an
// unnamed file, what /proc shows) goes to *name.
bool wait_for_output(pid_t pid, const std::string& folder, const std::vector<std::string>& known,
                     off_t min_size, std::string* name);

struct RunResult {
    int exit_code = -1;  // -1 when the process died by a signal
    int signal = 0;      // the signal that ended it, 0 if it exited
    std::string out;     // everything on standard output
    std::string err;     // everything on standard error
};

struct RunOptions {
    std::string cwd;               // working folder of the converter; empty: unchanged
    const Bytes* input = nullptr;  // fed through a pipe as standard input
    int stdin_fd = -1;             // standard input when no input is given; /dev/null otherwise
    int stdout_fd = -1;            // standard output instead of a captured pipe
    int stderr_fd = -1;            // standard error instead of a captured pipe
    bool close_stdin = false;      // start with descriptor 0 closed
    bool close_stdout = false;     // start with descriptor 1 closed
    const char* program = nullptr;        // another build of quen2wav; default: the test build's
    std::vector<std::string> environment = {};  // NAME=VALUE added to the environment
    uint64_t address_space_limit = 0;      // RLIMIT_AS in bytes; 0: unchanged
    uint64_t file_size_limit = 0;          // RLIMIT_FSIZE in bytes; 0: unchanged
    uint64_t open_files_limit = 0;         // RLIMIT_NOFILE; 0: unchanged
    std::vector<int> ignored_signals = {};      // ignored when the converter starts
};

// A running quen2wav. The destructor kills it if it is still running.
class Converter {
public:
    Converter(const std::vector<std::string>& args, const RunOptions& options = {});
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    pid_t pid() const { return pid_; }
    // Feeds the input, collects both outputs and waits for the end (killing
    // the process after timeout_seconds).
    RunResult wait(int timeout_seconds = 60);

private:
    pid_t pid_ = -1;
    int stdin_pipe_ = -1;
    int stdout_pipe_ = -1;
    int stderr_pipe_ = -1;
    const Bytes* input_ = nullptr;
};

// A pseudo-terminal in raw mode, so that bytes pass unchanged.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int slave() const { return slave_; }
    std::string slave_path() const;
    // What was written to the terminal so far.
    Bytes received() const;

private:
    int master_ = -1;
    int slave_ = -1;
};

RunResult run_quen2wav(const std::vector<std::string>& args, const RunOptions& options = {});

// Compares byte strings; on a mismatch tells the sizes and the first
// differing offset instead of printing megabytes of audio.
::testing::AssertionResult same_bytes(const Bytes& actual, const Bytes& expected);
::testing::AssertionResult same_bytes(const std::string& actual, const Bytes& expected);

// Success when text is exactly one line "quen2wav: <file>: ..." that ends
// with the system's wording of error_number.
::testing::AssertionResult is_failure_line(const std::string& text, const std::string& file,
                                           int error_number);

}  // namespace quen_test
