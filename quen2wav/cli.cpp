#include "cli.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wave_file.h"

namespace quen {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr const char* kUsage =
    "usage: quen2wav [-f] [-q] [-o OUT] IN\n"
    "Converts the Quen file IN into a wave file (16-bit PCM, mono, 44100 Hz).\n"
    "\n"
    "  IN       the Quen file; - reads standard input (then -o is needed)\n"
    "  -o OUT   the wave file; - writes standard output (default: IN with .wav)\n"
    "  -f       overwrite an existing OUT; allow audio on a terminal\n"
    "  -q       no warnings\n"
    "  -h, --help  this text\n";

// Path of the temporary output, for the signal handler to remove. Written
// before it is armed, so the handler never sees half a path.
char g_temporary_path[4200];
volatile sig_atomic_t g_temporary_armed = 0;

void note_temporary_file(const char* path) {
    g_temporary_armed = 0;
    if (path == nullptr) return;
    std::snprintf(g_temporary_path, sizeof g_temporary_path, "%s", path);
    g_temporary_armed = 1;
}

extern "C" void remove_temporary_and_die(int signal_number) {
    if (g_temporary_armed) unlink(g_temporary_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

const char* display_name(const std::string& path, const char* standard_name) {
    return path == "-" ? standard_name : path.c_str();
}

int report_usage_error(const std::string& error) {
    std::fprintf(stderr, "quen2wav: %s\nTry 'quen2wav --help' for more information.\n",
                 error.c_str());
    return kExitUsage;
}

int report_failure(const char* file, const Status& status) {
    std::fprintf(stderr, "quen2wav: %s: %s\n", file, status.message().c_str());
    return status.kind == ErrorKind::output_exists ? kExitUsage : kExitFailure;
}

// True when writing output would overwrite the input: the same regular file
// or block device, named or on standard input ("-").
bool same_file(const std::string& input, const std::string& output) {
    struct stat sa, sb;
    const int got = input == "-" ? fstat(STDIN_FILENO, &sa) : stat(input.c_str(), &sa);
    return got == 0 && stat(output.c_str(), &sb) == 0 &&
           (S_ISREG(sa.st_mode) || S_ISBLK(sa.st_mode)) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// True when path names a terminal device, such as /dev/tty.
bool names_terminal(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) != 0;
    close(fd);
    return terminal;
}

}  // namespace

bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error) {
    bool options_done = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            if (++positional > 1) {
                *error = "more than one input given";
                return false;
            }
            line->input = arg;
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help") {
            line->help = true;
        } else if (arg[1] == '-') {
            *error = "unknown option '" + arg + "'";
            return false;
        } else {
            // A cluster of short options, such as -fq or -oOUT.
            for (size_t j = 1; j < arg.size(); ++j) {
                const char option = arg[j];
                if (option == 'f') {
                    line->force = true;
                } else if (option == 'q') {
                    line->quiet = true;
                } else if (option == 'h') {
                    line->help = true;
                } else if (option == 'o') {
                    if (j + 1 < arg.size()) {
                        line->output = arg.substr(j + 1);
                    } else if (i + 1 < argc) {
                        line->output = argv[++i];
                    } else {
                        *error = "option -o needs a file name";
                        return false;
                    }
                    break;
                } else {
                    *error = std::string("unknown option '-") + option + "'";
                    return false;
                }
            }
        }
    }
    if (line->help) return true;
    if (positional == 0) {
        *error = "no input given";
        return false;
    }
    if (line->output.empty() && line->input == "-") {
        *error = "reading standard input needs -o OUT";
        return false;
    }
    if (line->output.empty()) line->output = default_output_path(line->input);
    return true;
}

std::string default_output_path(const std::string& input) {
    const size_t slash = input.rfind('/');
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = input.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= name_start) return input + ".wav";
    return input.substr(0, dot) + ".wav";
}

int run_converter(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!parse_command_line(argc, argv, &line, &error)) return report_usage_error(error);
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    const bool to_stdout = line.output == "-";
    const char* in_name = display_name(line.input, "standard input");
    const char* out_name = display_name(line.output, "standard output");
    if (!to_stdout && (line.output == line.input || same_file(line.input, line.output)))
        return report_usage_error(line.output + ": output would overwrite the input");
    const bool terminal = to_stdout ? isatty(STDOUT_FILENO) != 0 : names_terminal(line.output);
    if (terminal && !line.force)
        return report_usage_error("refusing to write audio to a terminal (use -f)");

    install_signal_handlers();
    int in_fd = STDIN_FILENO;
    if (line.input != "-") {
        in_fd = open(line.input.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (in_fd < 0) return report_failure(in_name, make_error(ErrorKind::input_open, errno, {}));
        if (fstat(in_fd, &info) == 0 && S_ISDIR(info.st_mode))
            return report_failure(in_name, make_error(ErrorKind::input_open, EISDIR, {}));
    }

    ConvertOptions options;
    options.overwrite = line.force;
    options.on_temporary_file = note_temporary_file;
    ConvertReport report;
    const Status status = to_stdout ? convert_fd(in_fd, STDOUT_FILENO, options, &report)
                                    : convert_to_path(in_fd, line.output.c_str(), options, &report);
    if (!status.ok()) {
        const bool input_side = status.kind == ErrorKind::input_open ||
                                status.kind == ErrorKind::input_read ||
                                status.kind == ErrorKind::input_changed;
        // A failed copy of a piped input names the copy's folder.
        const char* name = status.kind == ErrorKind::input_copy ? status.path.c_str()
                           : input_side                         ? in_name
                                                                : out_name;
        int code = report_failure(name, status);
        if (status.kind == ErrorKind::output_exists)
            std::fprintf(stderr, "quen2wav: use -f to overwrite it\n");
        return code;
    }
    if (report.sizes_clamped && !line.quiet)
        std::fprintf(stderr,
                     "quen2wav: %s: warning: the audio exceeds the 4 GiB a wave header can "
                     "describe; its size fields are set to 0xFFFFFFFF\n",
                     out_name);
    return kExitOk;
}

}  // namespace quen
