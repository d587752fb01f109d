// Command line of the converter: options, the list of inputs, and the run.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <quen/status.h>
#include <quen/version.h>
#include "batch.h"
#include "jobs.h"
#include "names.h"
#include "processors.h"
#include "signal_cleanup.h"
#include "standard_streams.h"

namespace quen {
namespace {

// Turns the words of the command line into a CommandLine, plans jobs from it and hands them to
// run_jobs, whose result becomes the exit status. The parsers fill the CommandLine through
// pointers and return false with a message in `error`; run prints that message and ends with the
// usage status. Standard streams are checked before anything else is opened, and the name list is
// read before the jobs are planned. The output folder and the signal clean-up come last before the
// batch starts. A name in the list that cannot be used does not stop the other files, but it does
// raise the final status.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr const char* kUsage =
    "usage: quen2wav [options] IN...\n"
    "Converts each Quen file IN into a wave file (16-bit PCM, mono, 44100 Hz),\n"
    "several files at once.\n"
    "\n"
    "  IN                    a Quen file; - reads standard input (then -o is needed)\n"
    "  -o, --output=OUT      the wave file of the one IN; - writes standard output\n"
    "                        (default: IN with its extension replaced by .wav)\n"
    "  -d, --output-dir=DIR  write every output into DIR, made if missing\n"
    "      --files-from=LIST also convert the files named in LIST, one a line;\n"
    "                        - reads the list from standard input\n"
    "  -0, --null            the names in LIST end with NUL, not with a newline\n"
    "  -j, --jobs=N          convert N files at once (default: one per processor)\n"
    "      --stream          header sizes 0xFFFFFFFF at once and samples as they\n"
    "                        come, as a live stream has; nothing is counted first\n"
    "  -f, --force           overwrite existing outputs; allow audio on a terminal\n"
    "  -q, --quiet           no warnings, no progress line or summary\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "  --                    ends the options; every word after it is an input\n";

// Returns the status along with printing, so that a caller can report and leave in one return
// statement.
int report_usage_error(const std::string& error) {
    std::fprintf(stderr, "quen2wav: %s\nTry 'quen2wav --help' for more information.\n",
                 error.c_str());
    return kExitUsage;
}

int report_failure(const std::string& file, const std::string& message) {
    std::fprintf(stderr, "quen2wav: %s: %s\n", file.c_str(), message.c_str());
    return kExitFailure;
}

// Accepts 1 to kMostConversionSlots in at most three digits, so "007" gives 7, while "", "+4" and
// "0" are refused. `*jobs` is written only on success. As 0 never gets through, run can read 0 as
// no -j given.
bool parse_jobs(const std::string& text, unsigned* jobs) {
    // Both checks must come before std::stoul, which throws on text without digits or out of
    // range; three digits always fit.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned value = unsigned(std::stoul(text));
    if (value < 1 || value > unsigned(kMostConversionSlots)) return false;
    *jobs = value;
    return true;
}

// Stores the value of an option that takes one; false on a bad value.
bool take_value(char option, const std::string& value, CommandLine* line, std::string* error) {
    // A repeated option overwrites the earlier value, so the last one wins. The has_ flags record
    // that an option was given even when its value is empty, which parse_command_line refuses
    // later.
    switch (option) {
        case 'o':
            line->output = value;
            line->has_output = true;
            break;
        case 'd':
            line->output_dir = value;
            line->has_output_dir = true;
            break;
        case 'L':
            line->files_from = value;
            line->has_files_from = true;
            break;
        case 'j':
            if (!parse_jobs(value, &line->jobs)) {
                *error = "-j takes a number of files from 1 to " + std::to_string(kMostConversionSlots);
                return false;
            }
            break;
    }
    return true;
}

// One row of the table that maps a long name to the key set_flag or take_value switches on, so
// both spellings of an option share one effect.
struct LongOption {
    const char* name;
    char key;  // the short option it stands for; 'L' and 'S' and 'V' have none
    bool takes_value;
};

// A new row also needs a case in set_flag or take_value, according to takes_value. If it has a
// short form, its letter must be added to the strings in parse_short_options too. 'L', 'S' and 'V'
// are absent there, so -L, -S and -V are unknown options.
constexpr LongOption kLongOptions[] = {
    {"output", 'o', true}, {"output-dir", 'd', true}, {"files-from", 'L', true},
    {"jobs", 'j', true},   {"null", '0', false},      {"stream", 'S', false},
    {"force", 'f', false}, {"quiet", 'q', false},     {"help", 'h', false},
    {"version", 'V', false},
};

void set_flag(char key, CommandLine* line) {
    switch (key) {
        case 'f': line->force = true; break;
        case 'q': line->quiet = true; break;
        case 'h': line->help = true; break;
        case '0': line->null_separated = true; break;
        case 'S': line->stream = true; break;
        case 'V': line->version = true; break;
    }
}

// --name, --name=VALUE or --name VALUE; advances *i past a separate value.
bool parse_long_option(int argc, char** argv, int* i, CommandLine* line, std::string* error) {
    const std::string arg = argv[*i];
    const size_t equals = arg.find('=');
    // The name lies between the two dashes and the first equals sign: in "--output=a=b" the sign
    // is at 8, the name is the 6 characters "output", and the value keeps the rest, "a=b".
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const LongOption& option : kLongOptions) {
        // Names must match in full; a shortened "--out" is an unknown option.
        if (name != option.name) continue;
        if (!option.takes_value) {
            if (equals != std::string::npos) {
                *error = "option --" + name + " takes no value";
                return false;
            }
            set_flag(option.key, line);
            return true;
        }
        if (equals != std::string::npos) return take_value(option.key, arg.substr(equals + 1), line, error);
        // Only a missing word is an error here. "--output=" has an empty value, which take_value
        // stores and parse_command_line refuses at the end.
        if (*i + 1 >= argc) {
            *error = "option --" + name + " needs a value";
            return false;
        }
        // The next word is taken whatever it looks like, so that "-" can be a value; a word such
        // as "-f" would be taken as well. Moving *i keeps the caller's loop from reading the value
        // again as an input.
        return take_value(option.key, argv[++*i], line, error);
    }
    *error = "unknown option '" + printable_name(arg) + "'";
    return false;
}

// A cluster of short options, such as -fq or -oOUT.
bool parse_short_options(int argc, char** argv, int* i, CommandLine* line, std::string* error) {
    const std::string arg = argv[*i];
    for (size_t j = 1; j < arg.size(); ++j) {
        const char option = arg[j];
        if (std::strchr("fqh0", option) != nullptr) {
            set_flag(option, line);
        } else if (std::strchr("odj", option) != nullptr) {
            // An option with a value ends the cluster, because the rest of the word is its value:
            // "-fqoOUT" sets f and q, then stores "OUT". With nothing left, as in "-fo OUT", the
            // next word is the value.
            if (j + 1 < arg.size()) return take_value(option, arg.substr(j + 1), line, error);
            if (*i + 1 >= argc) {
                *error = std::string("option -") + option + " needs a value";
                return false;
            }
            return take_value(option, argv[++*i], line, error);
        } else {
            *error = "unknown option '-" + printable_name(std::string(1, option)) + "'";
            return false;
        }
    }
    return true;
}

// Reads a --files-from list whole.
bool read_list(const std::string& list, bool stdin_closed, std::string* text, Status* status) {
    const bool from_stdin = list == "-";
    if (from_stdin && stdin_closed) {
        *status = make_error(ErrorKind::input_open, EBADF, {});
        return false;
    }
    const int fd = from_stdin ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *status = make_error(ErrorKind::input_open, errno, {});
        return false;
    }
    char block[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        // A signal that interrupts the read before any byte came is no failure; the read is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) *status = make_error(ErrorKind::input_read, errno, {});
            // A read of 0 bytes is the end of the list, a negative one a failure. On failure
            // `text` may already hold a part of the list, which run does not use.
            ok = got == 0;
            break;
        }
        // Appending by length keeps NUL bytes, which separate the names under -0.
        text->append(block, size_t(got));
    }
    // Standard input was not opened here, so it is left open.
    if (!from_stdin) close(fd);
    return ok;
}

// Makes the folder and any missing folders above it.
bool make_folders(const std::string& path, int* error_number) {
    // The search starts at 1 to skip a leading slash, whose prefix would be empty. "/x/y" tries
    // "/x", then the whole path when no slash is left.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // EEXIST is passed over for files as well as folders, so the check after the loop must
        // tell whether the final path is a folder.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            *error_number = errno;
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error_number = errno;
        return false;
    }
    *error_number = ENOTDIR;
    // The error number is set even on success; run reads it only after a false result.
    return S_ISDIR(info.st_mode);
}

int run(int argc, char** argv) {
    StandardStreams streams;
    // This must run before any other file is opened: open returns the lowest free descriptor, so a
    // file opened while a standard stream is closed could take its number and receive messages or
    // audio.
    if (!open_standard_streams(&streams)) {
        std::fprintf(stderr, "quen2wav: /dev/null: cannot open it for a closed standard stream\n");
        return kExitFailure;
    }
    CommandLine line;
    std::string error;
    if (!parse_command_line(argc, argv, &line, &error)) return report_usage_error(error);
    if (line.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (line.version) {
        std::printf("quen2wav %s\n", version());
        return kExitOk;
    }
    std::vector<std::string> listed;
    std::vector<size_t> cut_lines;
    const std::string list_name =
        line.files_from == "-" ? "standard input" : printable_name(line.files_from);
    if (line.has_files_from) {
        std::string text;
        Status status;
        if (!read_list(line.files_from, streams.closed[0], &text, &status))
            return report_failure(list_name, status.message());
        listed = split_name_list(text, line.null_separated, &cut_lines);
    }
    std::vector<Job> jobs;
    if (!plan_jobs(line, listed, &jobs, &error)) return report_usage_error(error);
    // A NUL byte would cut the name short: such a line converts nothing.
    for (const size_t number : cut_lines)
        report_failure(list_name + ":" + std::to_string(number),
                       "the name holds a NUL byte (for a list of NUL-ended names, use -0)");
    // The results of report_failure in the loop above are dropped, so the failure is carried here
    // to the end, even when no job remains.
    const int list_status = cut_lines.empty() ? kExitOk : kExitFailure;
    if (jobs.empty()) return list_status;  // an empty list: nothing to do
    int error_number = 0;
    if (line.has_output_dir && !make_folders(line.output_dir, &error_number))
        return report_failure(printable_name(line.output_dir),
                              std::string("cannot create the output folder: ") + std::strerror(error_number));

    // Done before run_jobs, so that the clean-up is in place when conversions begin to announce
    // temporary files.
    install_signal_cleanup();
    BatchSettings settings;
    settings.force = line.force;
    settings.quiet = line.quiet;
    settings.stream = line.stream;
    // The progress line rewrites itself with carriage returns, so it is kept to a terminal and to
    // batches of more than one file.
    settings.report_progress = jobs.size() > 1 && !line.quiet && isatty(STDERR_FILENO) != 0;
    settings.stdin_closed = streams.closed[0];
    settings.stdout_closed = streams.closed[1];
    settings.processors = usable_processors();
    settings.workers = line.jobs != 0 ? line.jobs : settings.processors;
    // The larger status is the graver one: a kept output (1) together with a bad list line (2)
    // ends with 2.
    return std::max(run_jobs(jobs, settings), list_status);
}

}  // namespace

bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error) {
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty()) {
            *error = "an empty name is no input";
            return false;
        }
        // A lone "-" stands for a standard stream, not an option. Past this test a word has at
        // least two characters, so arg[1] can be read.
        if (options_done || arg == "-" || arg[0] != '-') {
            line->inputs.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg[1] == '-') {
            if (!parse_long_option(argc, argv, &i, line, error)) return false;
        } else if (!parse_short_options(argc, argv, &i, line, error)) {
            return false;
        }
    }
    // Help and version skip the checks of empty values below, but a bad option anywhere on the
    // line has already failed in the loop.
    if (line->help || line->version) return true;
    if (line->has_output && line->output.empty()) {
        *error = "-o needs a file name, not an empty one";
        return false;
    }
    if (line->has_output_dir && line->output_dir.empty()) {
        *error = "-d needs a folder name, not an empty one";
        return false;
    }
    if (line->has_files_from && line->files_from.empty()) {
        *error = "--files-from needs a file name, not an empty one";
        return false;
    }
    return true;
}

int run_converter(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // The message is a fixed string, so that reporting needs no std::string built when memory
        // has run out.
        std::fputs("quen2wav: out of memory\n", stderr);
        return kExitFailure;
    }
}

}  // namespace quen
