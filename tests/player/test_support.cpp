/*
 * Starts the programs a test needs, feeds them generated files and observes them from outside
 * through exit statuses, output files and /proc. Process forks, prepares the child in exec_child
 * and learns through a pipe whether exec succeeded; wait_for and kill_now then share the cached
 * status, so a pid is not waited for again once reaped. run_tool builds on Process for commands
 * that should end by themselves. The stub opener and read_opener_calls agree on a log line of five
 * fields separated by bars. Most helpers record a test failure instead of throwing.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace quen::player::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the real name can
    // be taken from pattern only after the call.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quen-player-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing here brings out late errors such as a full disk, which the stream's destructor
    // would swallow.
    if (!out.flush()) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Reading to the
// end without asking for the size also suits /proc, whose files report size 0.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Each segment becomes four bytes: level, then duration, low half first, each half shifted by 128.
// Level 40000 is 156 * 256 + 64 and duration 800 is 3 * 256 + 32, so {40000, 800} gives the bytes
// 192, 28, 160, 131.
std::string quen_stream(const std::vector<Segment>& segments) {
    std::string bytes;
    auto put = [&bytes](unsigned index) {
        EXPECT_LT(index, 255u) << "index 255 has no stream byte";
        bytes += char((index + 128) % 256);
    };
    for (const Segment& segment : segments) {
        put(segment.level % 256);
        put(segment.level / 256);
        put(segment.duration % 256);
        put(segment.duration / 256);
    }
    return bytes;
}

std::string short_tune() {
    return quen_stream({{40000, 800}, {25000, 1200}, {45000, 600}, {32768, 1500}});
}

// Values wrap at 256: at (100, 50) the third one is 300 + 250 + 17 = 567, stored as 55. The
// picture thus changes along both axes, and a shifted or scaled copy shows.
Rgb test_pattern(int x, int y) {
    return {uint8_t(x), uint8_t(y), uint8_t(x * 3 + y * 5 + 17)};
}

std::string test_pattern_bmp(int width, int height) {
    // BMP rows are padded to a multiple of four bytes: 210 pixels take 630 bytes and are stored as
    // 632, while 120 pixels take exactly 360.
    const int row_bytes = (width * 3 + 3) / 4 * 4;
    const uint32_t pixel_bytes = uint32_t(row_bytes * height);
    std::string bmp;
    // Header numbers are little-endian whatever the host's byte order, because the bytes are split
    // off by shifting.
    auto put16 = [&bmp](uint32_t value) { bmp += char(value & 0xFF), bmp += char((value >> 8) & 0xFF); };
    auto put32 = [&put16](uint32_t value) { put16(value & 0xFFFF), put16(value >> 16); };
    bmp += "BM";
    put32(14 + 40 + pixel_bytes);  // file size
    put32(0);                      // reserved
    put32(14 + 40);                // offset of the pixels
    put32(40);                     // information header size
    put32(uint32_t(width));
    put32(uint32_t(height));       // positive: bottom row first
    put16(1);                      // planes
    put16(24);                     // bits per pixel
    put32(0);                      // no compression
    put32(pixel_bytes);
    put32(2835), put32(2835);      // 72 dots per inch
    put32(0), put32(0);            // no palette
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb pixel = test_pattern(x, y);
            // BMP stores blue first.
            bmp += char(pixel.b), bmp += char(pixel.g), bmp += char(pixel.r);
        }
        bmp.append(size_t(row_bytes - width * 3), '\0');
    }
    return bmp;
}

// The call is logged before any sleep, so a test can see it while the opener still runs. log_path
// lands between single quotes in the script and must not contain one itself.
void write_stub_opener(const std::string& dir, const std::string& log_path, int sleep_seconds) {
    const std::string path = dir + "/xdg-open";
    std::string script =
        "#!/bin/sh\n"
        "# Stands in for the desktop's opener: records how it was called.\n"
        "PATH=/usr/bin:/bin\n"
        "printf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$(pwd)\" \"$(readlink /proc/$$/fd/0)\" \"$$\" >> '" +
        log_path + "'\n"
        // As a real opener that tries several programs has its say.
        "echo 'opener chatter on standard output'\n"
        "echo 'opener chatter on standard error' >&2\n";
    // With exec, sleep takes over the shell's process, so the pid in the log stays that of the
    // running opener.
    if (sleep_seconds > 0) script += "exec sleep " + std::to_string(sleep_seconds) + "\n";
    write_file(path, script);
    // write_file creates the script without execute permission, and the player could not run it
    // like that.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

std::vector<OpenerCall> read_opener_calls(const std::string& log_path) {
    std::vector<OpenerCall> calls;
    for (const std::string& line : read_lines(log_path)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
        // An argument holding a bar would split into extra fields and is reported here. An empty
        // argument still yields its field.
        if (fields.size() != 5) {
            ADD_FAILURE() << "malformed opener log line: " << line;
            continue;
        }
        calls.push_back({std::atoi(fields[0].c_str()), fields[1], fields[2], fields[3],
                         pid_t(std::atol(fields[4].c_str()))});
    }
    return calls;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout,
// and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

namespace {

// Opens path onto fd in the child; false on failure.
bool open_onto(int fd, const char* path, int flags) {
    const int opened = open(path, flags, 0644);
    if (opened < 0) return false;
    // When fd was closed beforehand, open may return that very number; closing it below would undo
    // the work.
    if (opened == fd) return true;
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

// Between fork and exec: only async-signal-safe calls. Returns only on failure.
[[noreturn]] void exec_child(const Process::Options& options, char* const* argv, char* const* envp,
                             pid_t parent, int report_fd) {
    // Dies with the test even when the test itself crashes, so that no X
    // server or player outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would follow; the changed
    // parent pid gives that away.
    if (getppid() != parent) _exit(127);
    // The group takes the child's pid as its number, which is why kill_now can pass pid_ to
    // kill_group.
    if (options.own_group) setpgid(0, 0);
    const char* input = options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str();
    const char* output = options.stdout_path.empty() ? "/dev/null" : options.stdout_path.c_str();
    const char* errors = options.stderr_path.empty() ? "/dev/null" : options.stderr_path.c_str();
    const int append = O_WRONLY | O_CREAT | O_APPEND;
    // The chain stops at the first failing step. A given stdout_fd wins over stdout_path, and
    // clearing the flags on pass_fd lets it survive exec.
    bool ready = open_onto(STDIN_FILENO, input, O_RDONLY) &&
                 (options.stdout_fd >= 0 ? dup2(options.stdout_fd, STDOUT_FILENO) == STDOUT_FILENO
                                         : open_onto(STDOUT_FILENO, output, append)) &&
                 open_onto(STDERR_FILENO, errors, append) &&
                 (options.working_directory.empty() || chdir(options.working_directory.c_str()) == 0) &&
                 (options.pass_fd < 0 || fcntl(options.pass_fd, F_SETFD, 0) == 0);
    if (ready && options.file_size_limit >= 0) {
        const rlimit limit = {rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
        ready = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The order matters: setuid comes last because it gives up the privilege the other two need.
    // The same number serves as user and group, and 0 means no change.
    if (ready && options.user != 0)
        ready = setgroups(0, nullptr) == 0 && setgid(options.user) == 0 && setuid(options.user) == 0;
    for (const int fd : options.closed_fds) close(fd);
    // Reports go to the pipe, which stays open even where stderr was closed.
    if (ready) execvpe(argv[0], argv, envp);
    const int error_number = errno;
    if (write(report_fd, &error_number, sizeof error_number) < 0) {
    }
    // _exit skips the exit handlers and stream buffers copied from the test, which would otherwise
    // run or be written twice.
    _exit(127);
}

}  // namespace

// The pointer arrays are built before fork because the child must not allocate. They point into
// the strings of options, so those must stay unchanged until exec.
Process::Process(const Options& options) : own_group_(options.own_group) {
    std::vector<char*> argv;
    for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // No environment means the test's own is inherited; a present but empty list starts the
    // program with no variables at all.
    if (options.environment) {
        for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    // The child reports a failed start through this pipe; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) exec_child(options, argv.data(), options.environment ? envp.data() : environ, parent, report[1]);
    // While the parent held this end open, the read below would wait forever after a successful
    // exec.
    close(report[1]);
    int error_number = 0;
    // Blocks until exec closes the pipe (0 bytes) or an error number arrives. After a successful
    // start the child has therefore already passed its setup, including the new group.
    const bool failed = pid_ > 0 && read(report[0], &error_number, sizeof error_number) == sizeof error_number;
    close(report[0]);
    if (pid_ < 0 || failed) {
        ADD_FAILURE() << "cannot start " << options.argv[0] << ": "
                      << std::strerror(pid_ < 0 ? errno : error_number);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        // Makes wait_for and kill_now do nothing for a child that never started.
        pid_ = -1;
    }
}

Process::~Process() { kill_now(); }

// Empty on timeout, with the process left running, so the call can be repeated. Death by a signal
// gives 128 plus its number: SIGKILL, 9, gives 137.
std::optional<int> Process::wait_for(milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    wait_until(
        [this] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        timeout);
    return status_;
}

void Process::kill_now() {
    if (pid_ <= 0) return;
    // Done even when the leader has already been reaped, since programs it started may live on in
    // the group.
    if (own_group_) kill_group(pid_);
    if (status_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = 128 + SIGKILL;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, milliseconds timeout,
                                    const std::optional<std::vector<std::string>>& environment) {
    // Declared before the Process, so it is destroyed after it: a tool that timed out is killed
    // first, then its output folder goes.
    TempDir dir;
    Process::Options options;
    options.argv = argv;
    options.environment = environment;
    // Files rather than pipes, so a tool with much output cannot block on a reader that is still
    // waiting for its end.
    options.stdout_path = dir / "stdout";
    options.stderr_path = dir / "stderr";
    Process tool(options);
    const std::optional<int> status = tool.wait_for(timeout);
    std::string command;
    for (const std::string& arg : argv) command += " " + arg;
    if (!status) {
        ADD_FAILURE() << "timed out after " << timeout.count() << " ms:" << command;
        return std::nullopt;
    }
    if (*status != 0) {
        ADD_FAILURE() << "status " << *status << ":" << command << "\n" << read_file(dir / "stderr");
        return std::nullopt;
    }
    return read_file(dir / "stdout");
}

namespace {

// The fields of /proc/PID/stat after the command name, which may hold blanks.
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself contain a closing parenthesis, so the last one counts. "42 (a b) S 1"
    // leaves the fields "S" and "1".
    const size_t end_of_name = stat.rfind(')');
    std::vector<std::string> fields;
    if (end_of_name == std::string::npos) return fields;
    std::istringstream in(stat.substr(end_of_name + 1));
    for (std::string field; in >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

void kill_group(pid_t group) {
    // kill treats -1 as every process it may signal and 0 as the caller's own group, so such
    // values are refused.
    if (group > 1) kill(-group, SIGKILL);
}

bool group_has_members(pid_t group) {
    // Members orphaned to this process (a subreaper) are reaped here first.
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    // Signal 0 only probes. EPERM still means that members exist, just ones this process may not
    // signal.
    return kill(-group, 0) == 0 || errno == EPERM;
}

// Ended children not yet reaped are listed too, with state Z, so an empty result means that none
// is left even as a zombie.
std::vector<std::pair<pid_t, char>> children_of(pid_t pid) {
    std::vector<std::pair<pid_t, char>> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        // Names that are not numbers turn into 0 and are skipped.
        const pid_t candidate = pid_t(std::atol(entry->d_name));
        if (candidate <= 0) continue;
        // Fields from the state on: state is the first, the parent's pid the second.
        const std::vector<std::string> fields = stat_fields(candidate);
        // A process that vanished since the folder was listed has no fields and drops out here.
        if (fields.size() > 1 && std::atol(fields[1].c_str()) == pid) children.emplace_back(candidate, fields[0][0]);
    }
    closedir(proc);
    return children;
}

long cpu_ticks(pid_t pid) {
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() < 13) return -1;
    // User and system time of the whole process, in clock ticks: at 100 ticks per second, 20 more
    // ticks over 2 s are 10 % of a core.
    return std::atol(fields[11].c_str()) + std::atol(fields[12].c_str());
}

int open_descriptor_count(pid_t pid) {
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    // -1 sets a process that is gone or unreadable apart from one with no open descriptors.
    if (fds == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    return count;
}

long resident_kib(pid_t pid) {
    for (const std::string& line : read_lines("/proc/" + std::to_string(pid) + "/status"))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace quen::player::test
