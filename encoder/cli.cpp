// Command line of the encoder: options, one job per input, the jobs run a
// few at a time, and one message per failed file in the inputs' order.
#include "cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <csignal>
#include <pthread.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <quen/encoder.h>
#include <quen/version.h>
#include "fd_io.h"
#include "names.h"
#include "signal_cleanup.h"
#include "sound_input.h"
#include "standard_streams.h"
#include "temporary_output.h"

namespace quen {
namespace {

// Turns the command line into a list of jobs, encodes them and reduces their results to one exit
// status. run_encoder parses the options into Settings, lets plan derive the outputs and reject
// clashing ones, and only then makes the folder and starts work. encode_job streams one sound
// through the encoder into a temporary file, or straight into standard output or an existing
// non-regular file. Jobs run on the calling thread or on a few workers that draw indexes from an
// atomic counter, so their messages wait in per-job Outcomes until the threads have joined.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
// The statuses rise with gravity because std::max combines them: one file refused with 1 and
// another failed with 2 make the whole run return 2.
constexpr int kExitFailure = 2;

constexpr const char* kUsage =
    "usage: quen-encode [options] IN...\n"
    "Encodes each sound file IN (any format libsndfile reads, any rate and\n"
    "channels) into a Quen stream, several files at once. A wave decoded from a\n"
    "Quen stream is found out and encoded back to the very same samples.\n"
    "\n"
    "  IN                    a sound file; - reads standard input (then -o is needed)\n"
    "  -o, --output=OUT      the Quen file of the one IN; - writes standard output\n"
    "                        (default: IN with its extension replaced by .quen)\n"
    "  -d, --output-dir=DIR  write every output into DIR, made if missing\n"
    "  -q, --quality=N       1 (fewest bytes) to 9 (closest sound); default 5, which\n"
    "                        takes no more bytes than one segment from each turning\n"
    "                        point of the sound to the next; each step up takes more\n"
    "                        bytes for a closer sound\n"
    "      --fast            a quicker search, a little further from the sound\n"
    "      --lossy           never look for an exact chain of glides\n"
    "      --exact           fail unless the sound decodes back exactly\n"
    "  -v, --verbose         per file: duration, bytes, segments per second, SNR\n"
    "  -j, --jobs=N          encode N files at once (default: one per processor)\n"
    "  -f, --force           overwrite existing outputs; allow a stream on a terminal\n"
    "  -h, --help            this text\n"
    "      --version         the version\n"
    "  --                    ends the options; every word after it is an input\n";

// Filled by parse, then passed on as const, so the workers can read it at the same time without a
// lock.
struct Settings {
    std::vector<std::string> inputs;
    std::string output, output_dir;
    bool has_output = false, has_output_dir = false;
    bool force = false, verbose = false, exact_required = false;
    // 0 means that -j was not given, since parse accepts no job count below 1; run_encoder then
    // takes one worker per processor.
    unsigned jobs = 0;
    EncodeOptions options;
};

struct Job {
    std::string input, output;
    bool from_stdin = false, to_stdout = false;
};

// Result of one job. Text is gathered here rather than printed by the worker, so that lines of
// files encoded at the same time cannot mix.
struct Outcome {
    std::string messages;
    int status = kExitOk;
};

int usage_error(const std::string& error) {
    std::fprintf(stderr, "quen-encode: %s\nTry 'quen-encode --help' for more information.\n",
                 error.c_str());
    return kExitUsage;
}

// Accepts plain decimal digits within low to high, both included, and leaves *value untouched on
// failure. "007" gives 7, while "+5", " 5" and "5x" are refused.
bool parse_number(const char* text, unsigned low, unsigned high, unsigned* value) {
    const std::string s = text;
    // The digit check and the limit of three characters come before std::stoul, which would
    // otherwise throw on text without a number or on one too large.
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned number = unsigned(std::stoul(s));
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

// 0 when parsed; otherwise the exit status (usage error, or help/version done).
int parse(int argc, char** argv, Settings* settings, bool* done) {
    // Options without a short letter get codes from 256 up, beyond any character code that
    // getopt_long returns for the short ones.
    enum { kFast = 256, kLossy, kExact, kVersion };
    static const option kOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"output-dir", required_argument, nullptr, 'd'},
        {"quality", required_argument, nullptr, 'q'}, {"jobs", required_argument, nullptr, 'j'},
        {"force", no_argument, nullptr, 'f'},         {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},          {"fast", no_argument, nullptr, kFast},
        {"lossy", no_argument, nullptr, kLossy},      {"exact", no_argument, nullptr, kExact},
        {"version", no_argument, nullptr, kVersion},  {nullptr, 0, nullptr, 0}};
    // Keeps getopt_long from printing its own messages; the cases below word them through
    // usage_error.
    opterr = 0;
    optind = 1;
    unsigned number = 0;
    for (;;) {
        const int previous_index = optind;
        // The leading colon makes a missing value come back as ':' instead of '?', which lets the
        // two mistakes have different messages.
        const int option = getopt_long(argc, argv, ":o:d:q:j:fvh", kOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'o': settings->output = optarg; settings->has_output = true; break;
            case 'd': settings->output_dir = optarg; settings->has_output_dir = true; break;
            case 'q':
                if (!parse_number(optarg, 1, 9, &number))
                    return usage_error(std::string("quality must be 1 to 9, not '") + optarg + "'");
                settings->options.quality = int(number);
                break;
            case 'j':
                if (!parse_number(optarg, 1, unsigned(kMostConversionSlots), &number))
                    return usage_error(std::string("bad number of jobs '") + optarg + "'");
                settings->jobs = number;
                break;
            case 'f': settings->force = true; break;
            case 'v': settings->verbose = true; break;
            case kFast: settings->options.fast = true; break;
            case kLossy: settings->options.mode = EncodeOptions::Mode::lossy; break;
            // Sets two things: the mode tells the encoder what to look for, and exact_required
            // makes encode_job fail the file when the report is not exact.
            case kExact:
                settings->options.mode = EncodeOptions::Mode::exact;
                settings->exact_required = true;
                break;
            // Help and version also return kExitOk, so done is what tells run_encoder to stop
            // instead of going on to plan.
            case 'h': std::fputs(kUsage, stdout); *done = true; return kExitOk;
            case kVersion: std::printf("quen-encode %s\n", version()); *done = true; return kExitOk;
            case ':': return usage_error(std::string("option '") + argv[previous_index] + "' needs a value");
            default: return usage_error(std::string("unknown option '") + argv[previous_index] + "'");
        }
    }
    // getopt_long by default moves the words that are not options behind the options, so inputs
    // are found here even when options follow them on the command line.
    for (int i = optind; i < argc; ++i) settings->inputs.push_back(argv[i]);
    if (settings->inputs.empty()) return usage_error("no input file");
    if (settings->has_output && settings->has_output_dir) return usage_error("-o and -d exclude each other");
    if (settings->has_output && settings->inputs.size() > 1) return usage_error("-o takes exactly one input");
    if (settings->options.mode == EncodeOptions::Mode::lossy && settings->exact_required)
        return usage_error("--lossy and --exact exclude each other");
    return kExitOk;
}

// Replaces only the last extension: "a.b.wav" gives "a.b.quen". A dot in first place starts a
// hidden name and is no extension, so ".sound" gives ".sound.quen".
std::string quen_name(const std::string& input) {
    std::string name = last_component(input);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".quen";
}

// Settles the outputs before any file is opened or folder made, so that a refused command line
// leaves nothing behind. On false, error holds the message and jobs may be partly filled.
bool plan(const Settings& settings, std::vector<Job>* jobs, std::string* error) {
    for (const std::string& input : settings.inputs) {
        Job job;
        job.input = input;
        job.from_stdin = input == "-";
        // Standard input has no file name from which an output could be derived.
        if (job.from_stdin && !settings.has_output) {
            *error = "standard input needs -o";
            return false;
        }
        if (settings.has_output) {
            job.output = settings.output;
        } else {
            // Without -o, "music/a.wav" becomes "music/a.quen" beside the input, or "out/a.quen"
            // with -d out; a bare "a.wav" becomes "a.quen" in the current folder.
            const std::string folder = settings.has_output_dir ? settings.output_dir + "/" : "";
            job.output = settings.has_output_dir ? folder + quen_name(input)
                         : input.find('/') == std::string::npos
                             ? quen_name(input)
                             : input.substr(0, input.rfind('/') + 1) + quen_name(input);
        }
        job.to_stdout = settings.has_output && settings.output == "-";
        // Happens, for example, when the input is itself called "a.quen" and neither -o nor -d is
        // given.
        if (!job.to_stdout && !job.from_stdin && job.output == input) {
            *error = printable_name(input) + ": the output would replace the input";
            return false;
        }
        jobs->push_back(job);
    }
    // Compares all pairs, because different inputs can lead to one name: "a.wav" and "a.flac" both
    // give "a.quen", and the later job would replace or be refused by the earlier one's file.
    for (size_t i = 0; i < jobs->size(); ++i)
        for (size_t k = i + 1; k < jobs->size(); ++k)
            if (!(*jobs)[i].to_stdout && (*jobs)[i].output == (*jobs)[k].output) {
                *error = "two inputs for one output: " + printable_name((*jobs)[i].output);
                return false;
            }
    // Looking at the first job is enough: standard output needs -o, and parse allows -o with a
    // single input only.
    if (!jobs->empty() && (*jobs)[0].to_stdout && isatty(STDOUT_FILENO) && !settings.force) {
        *error = "not writing a stream to a terminal (use -f to force it)";
        return false;
    }
    return true;
}

std::string errno_text(int error_number) { return std::strerror(error_number); }

// The bytes so far go out at once, so that a long sound is never held.
bool flush(int fd, std::vector<uint8_t>& bytes) {
    const bool ok = bytes.empty() || write_all(fd, bytes.data(), bytes.size());
    // Cleared after a failed write too; the capacity stays, so the caller's vector is reused from
    // block to block.
    bytes.clear();
    return ok;
}

// Runs one file from the checks to the rename. slot_index must not be in use by another running
// job; run_encoder passes the worker's number.
Outcome encode_job(const Job& job, const Settings& settings, int slot_index) {
    Outcome outcome;
    const std::string in_name = job.from_stdin ? "standard input" : printable_name(job.input);
    const std::string out_name = job.to_stdout ? "standard output" : printable_name(job.output);
    // Adds a message, raises the status and hands back a copy of the outcome, so that a failing
    // step can report and leave in one return statement.
    auto fail = [&](const std::string& file, const std::string& message, int status = kExitFailure) {
        outcome.messages += "quen-encode: " + file + ": " + message + "\n";
        outcome.status = std::max(outcome.status, status);
        return outcome;
    };
    struct stat info;
    // An early refusal that spares encoding a sound whose output could not be kept. Non-regular
    // outputs such as devices and pipes pass, as they are written in place.
    if (!job.to_stdout && !settings.force && lstat(job.output.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return fail(out_name, "exists; use -f to overwrite it", kExitUsage);
    int in_fd = STDIN_FILENO;
    if (!job.from_stdin) {
        in_fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) return fail(in_name, "cannot open: " + errno_text(errno));
    }
    // Leaves the standard descriptors open for the rest of the process. Declared before sound, so
    // that sound is destroyed while its descriptor is still open.
    struct CloseAtEnd {
        int fd;
        ~CloseAtEnd() { if (fd > STDERR_FILENO) close(fd); }
    } input_closer{in_fd};
    if (fstat(in_fd, &info) == 0 && S_ISDIR(info.st_mode)) return fail(in_name, "is a folder");
    // The size test is limited to regular files, because st_size does not tell how much a pipe
    // will deliver.
    if (fstat(in_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return fail(in_name, "is empty");

    encoding::SoundInput sound;
    std::string error;
    if (!sound.open(in_fd, &error)) return fail(in_name, error);

    // stat fails for an output that does not exist yet, which selects the temporary file. An
    // existing device such as /dev/null is opened and written directly, since a rename would
    // replace it.
    const bool in_place = job.to_stdout || (stat(job.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
    // Declared before temporary, so that the slot outlives the temporary file when the function
    // returns.
    ConversionSlot slot;
    if (!(in_place ? slot.begin_in_place(slot_index) : slot.begin(slot_index))) return outcome;
    TemporaryOutput temporary;
    int out_fd = STDOUT_FILENO;
    if (!job.to_stdout) {
        if (in_place) {
            out_fd = open(job.output.c_str(), O_WRONLY | O_CLOEXEC);
            if (out_fd < 0) return fail(out_name, "cannot open: " + errno_text(errno));
        } else {
            const Status status = temporary.create(job.output.c_str());
            if (!status.ok()) return fail(out_name, status.message());
            // The announcement follows the life of the file: its path once it exists, and nullptr
            // on the return paths below after a discard or commit.
            announce_temporary_file(temporary.temporary_path()[0] ? temporary.temporary_path() : nullptr);
            out_fd = temporary.fd();
        }
    }
    // Closes just the descriptor opened here for in-place writing; standard output belongs to the
    // process and the temporary file's descriptor to temporary.
    struct CloseOutput {
        int fd;
        bool own;
        ~CloseOutput() { if (own && fd >= 0) close(fd); }
    } output_closer{out_fd, in_place && !job.to_stdout};
    // The message is built by the caller before discard runs, so errno_text(errno) still describes
    // the failed write.
    auto output_failed = [&](const std::string& message) {
        temporary.discard();
        announce_temporary_file(nullptr);
        return fail(out_name, message);
    };

    Encoder encoder(settings.options);
    std::vector<int16_t> samples;
    std::vector<uint8_t> bytes;
    // Each round reads a block, encodes it and writes what came out; an empty block marks the end
    // of the sound. Checking for a signal here lets a long file stop between blocks.
    for (;;) {
        if (signal_arrived()) return output_failed("interrupted");
        if (!sound.read(samples, &error)) {
            temporary.discard();
            announce_temporary_file(nullptr);
            return fail(in_name, error);
        }
        if (samples.empty()) break;
        encoder.feed(samples.data(), samples.size(), bytes);
        if (!flush(out_fd, bytes)) return output_failed("cannot write: " + errno_text(errno));
    }
    // The closing bytes must be written before the commit below, or the renamed file would lack
    // its end.
    encoder.finish(bytes);
    if (!flush(out_fd, bytes)) return output_failed("cannot write: " + errno_text(errno));
    const EncodeReport& report = encoder.report();
    if (report.samples == 0) {
        temporary.discard();
        announce_temporary_file(nullptr);
        return fail(in_name, "holds no samples");
    }
    // Whether the sound is exact is known only after the whole of it is encoded, so the temporary
    // file is thrown away here and an existing target stays as it was.
    if (settings.exact_required && !report.exact()) {
        temporary.discard();
        announce_temporary_file(nullptr);
        return fail(in_name, "is not exactly a chain of glides (encode it without --exact)");
    }
    if (!job.to_stdout && !in_place) {
        // Without -f this catches an output that appeared while the sound was being encoded, and
        // returns the same status as the early check.
        const Status status = temporary.commit(settings.force);
        announce_temporary_file(nullptr);
        if (!status.ok())
            return fail(out_name, status.message(),
                        status.kind == ErrorKind::output_exists ? kExitUsage : kExitFailure);
    }
    if (sound.clipped() > 0)
        outcome.messages += "quen-encode: " + in_name + ": warning: " + std::to_string(sound.clipped()) +
                            " samples clipped to the 16-bit range\n";
    if (settings.verbose) {
        // report.samples counts at 44 100 per second: 88 200 samples are 2.00 s, and 300 segments
        // in them print as 150.0 per second.
        const double seconds = double(report.samples) / 44100.0;
        char quality[64];
        if (report.exact())
            std::snprintf(quality, sizeof quality, "exact (the same samples)");
        else
            std::snprintf(quality, sizeof quality, "SNR %.2f dB", report.snr_db());
        char line[256];
        std::snprintf(line, sizeof line, "%.2f s, %llu bytes, %llu segments (%.1f per second), %s",
                      seconds, (unsigned long long)report.bytes(), (unsigned long long)report.segments,
                      double(report.segments) / std::max(seconds, 1e-9), quality);
        outcome.messages += "quen-encode: " + in_name + ": " + line + "\n";
    }
    return outcome;
}

// An exception leaving a thread's function would end the whole process, so running out of memory
// becomes the failure of this one file and the other jobs go on.
Outcome encode_guarded(const Job& job, const Settings& settings, int slot_index) {
    try {
        return encode_job(job, settings, slot_index);
    } catch (const std::bad_alloc&) {
        Outcome outcome;
        outcome.messages = "quen-encode: " + printable_name(job.input) + ": out of memory\n";
        outcome.status = kExitFailure;
        return outcome;
    }
}

}  // namespace

int run_encoder(int argc, char** argv) {
    StandardStreams streams;
    if (!open_standard_streams(&streams)) return kExitFailure;
    Settings settings;
    bool done = false;
    if (const int status = parse(argc, argv, &settings, &done); status != kExitOk || done) return status;
    std::vector<Job> jobs;
    std::string error;
    if (!plan(settings, &jobs, &error)) return usage_error(error);
    // A folder that already exists is fine. mkdir makes one level, so a missing parent ends the
    // run here, before any job starts.
    if (settings.has_output_dir && mkdir(settings.output_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "quen-encode: %s: cannot make the folder: %s\n",
                     printable_name(settings.output_dir).c_str(), std::strerror(errno));
        return kExitFailure;
    }
    install_signal_cleanup();

    std::vector<Outcome> outcomes(jobs.size());
    // hardware_concurrency may return 0 when the number is unknown; at least one worker is then
    // still counted.
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // The smallest of three limits: with 8 processors, no -j and 3 inputs, no more than 3 workers
    // start. kMostConversionSlots bounds it because each worker uses its own slot.
    const unsigned workers =
        std::min<unsigned>({settings.jobs ? settings.jobs : processors, unsigned(jobs.size()),
                            unsigned(kMostConversionSlots)});
    if (workers <= 1) {
        for (size_t i = 0; i < jobs.size() && !signal_arrived(); ++i)
            outcomes[i] = encode_guarded(jobs[i], settings, 0);
    } else {
        // The workers run with the clean-up signals blocked, so that those
        // reach this thread alone.
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        sigset_t previous;
        // A new thread inherits its creator's signal mask, so blocking before the threads start
        // leaves no moment in which one could take a signal. The saved mask returns once all are
        // started.
        pthread_sigmask(SIG_SETMASK, nullptr, &previous);
        block_cleanup_signals_in_this_thread();
        for (unsigned w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                // fetch_add gives each index to one worker, and outcomes already has its full
                // size, so the workers write separate elements without a lock.
                for (size_t i; (i = next.fetch_add(1)) < jobs.size() && !signal_arrived();)
                    outcomes[i] = encode_guarded(jobs[i], settings, int(w));
            });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        for (std::thread& thread : threads) thread.join();
    }
    int status = kExitOk;
    // Reached after all the workers have joined, so no outcome is still being written; going
    // through them by index gives the messages the order of the inputs.
    for (const Outcome& outcome : outcomes) {
        std::fputs(outcome.messages.c_str(), stderr);
        status = std::max(status, outcome.status);
    }
    return status;
}

}  // namespace quen
