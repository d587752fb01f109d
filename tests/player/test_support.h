// Helpers shared by the player's tests: temporary folders, small files, a
// stub desktop opener, child processes with time limits, /proc readings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quen::player::test {

using std::chrono::milliseconds;

// A fresh folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // empty when missing
std::vector<std::string> read_lines(const std::string& path);
bool file_exists(const std::string& path);

struct Segment {
    uint16_t level;
    uint16_t duration;
};

// A Quen stream: each segment as level low, level high, duration low,
// duration high, every byte written as the stream byte whose map index it is
// ((index + 128) mod 256). Levels and durations above 65278 have no encoding.
std::string quen_stream(const std::vector<Segment>& segments);

// A few glides up and down, about 0.1 s of sound; the fixture of the tests.
std::string short_tune();

// Writes an executable "xdg-open" into dir that appends one line per call to
// log_path: "<argument count>|<first argument>|<working directory>|<stdin>|<pid>".
// With sleep_seconds > 0 it then sleeps that long, as a player run in the
// foreground would.
void write_stub_opener(const std::string& dir, const std::string& log_path, int sleep_seconds = 0);

struct OpenerCall {
    int argument_count = 0;
    std::string argument;
    std::string working_directory;
    std::string standard_input;
    pid_t pid = 0;
};
std::vector<OpenerCall> read_opener_calls(const std::string& log_path);

struct Rgb {
    uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A test picture in which no two neighbouring pixels are alike and the three
// channels differ, so that a shift, a flip or swapped channels show.
Rgb test_pattern(int x, int y);
// An uncompressed 24-bit BMP of the test pattern: 14-byte file header,
// 40-byte information header, then rows bottom first, each pixel as blue,
// green, red, each row padded to a multiple of four bytes.
std::string test_pattern_bmp(int width, int height);

// Polls condition every 10 ms until it holds or timeout has passed.
bool wait_until(const std::function<bool()>& condition, milliseconds timeout);

// A child process that is killed and reaped on destruction if still running,
// and killed by the kernel if the test process dies first.
class Process {
public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
        std::optional<std::vector<std::string>> environment;  // the test's own when unset
        std::string working_directory;  // the test's own when empty
        std::string stdin_path;         // /dev/null when empty
        std::string stdout_path;        // /dev/null when empty
        std::string stderr_path;        // /dev/null when empty
        int stdout_fd = -1;             // a descriptor to be standard output, over stdout_path
        std::vector<int> closed_fds;    // descriptors closed in the child (0, 1, 2 among them)
        int pass_fd = -1;               // a descriptor handed on as itself
        long file_size_limit = -1;      // RLIMIT_FSIZE in bytes; none when negative
        uid_t user = 0;                 // run as this user and its group when not 0
        // In a process group of its own, which its children join, so that
        // the whole group can be watched and killed.
        bool own_group = false;
    };
    explicit Process(const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // The exit status (128 + signal number for a signal), or nothing if the
    // process is still running after timeout.
    std::optional<int> wait_for(milliseconds timeout);
    void kill_now();

private:
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
};

// Kills every process of a process group.
void kill_group(pid_t group);
// Whether any process of the group still exists (zombies included). Reaps
// the members that are children of this process: call it only once the
// group's leader has been waited for.
bool group_has_members(pid_t group);

// Runs a tool to its end and returns its standard output; fails the current
// test (returning nothing) when it does not end with status 0 within timeout.
std::optional<std::string> run_tool(const std::vector<std::string>& argv, milliseconds timeout,
                                    const std::optional<std::vector<std::string>>& environment = {});

// Child processes of pid with their states ('Z' for a zombie).
std::vector<std::pair<pid_t, char>> children_of(pid_t pid);
// User plus system CPU time of pid in clock ticks.
long cpu_ticks(pid_t pid);
int open_descriptor_count(pid_t pid);
long resident_kib(pid_t pid);

}  // namespace quen::player::test
