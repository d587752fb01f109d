// Converting the planned jobs, several at once, with their messages in the
// order of the inputs.
#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <quen/decoder.h>
#include <quen/wave_file.h>
#include "names.h"
#include "signal_cleanup.h"
#include "wave_header.h"

namespace quen {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

using Clock = std::chrono::steady_clock;

// What one conversion left to report.
struct Outcome {
    bool done = false;
    int exit_status = kExitOk;
    bool output_kept = false;      // an existing output was left alone (no -f)
    std::string messages;          // whole lines for standard error
    const char* unnamed = nullptr;  // a failure without room left to write its message
    bool short_of_resources = false;  // failed for want of descriptors, memory, threads or space
    uint64_t samples = 0;
};

// Failures that the other conversions of a batch may have caused: a lack of
// descriptors, memory, threads or room on the disk. Converted alone, the
// file may well succeed.
bool is_shortage(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM ||
           error_number == EAGAIN || error_number == ENOSPC || error_number == EDQUOT;
}

class InputFile {
public:
    explicit InputFile(int fd) : fd_(fd) {}
    ~InputFile() {
        if (fd_ >= 0) close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string input_name(const Job& job) {
    return job.from_stdin ? "standard input" : printable_name(job.input);
}

std::string output_name(const Job& job) {
    return job.to_stdout ? "standard output" : printable_name(job.output);
}

void add_failure(Outcome& outcome, const std::string& file, const Status& status) {
    outcome.messages += "quen2wav: " + file + ": " + status.message() + "\n";
    outcome.short_of_resources = is_shortage(status.error_number);
    if (status.kind == ErrorKind::output_exists) {
        outcome.output_kept = true;
        outcome.exit_status = std::max(outcome.exit_status, kExitUsage);
    } else {
        outcome.exit_status = kExitFailure;
    }
}

// Standard output, or an existing device or pipe: written in place, so there
// is no temporary file to wait for when a signal arrives.
bool writes_in_place(const Job& job) {
    struct stat info;
    return job.to_stdout || (stat(job.output.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
}

Outcome convert_unguarded(const Job& job, const BatchSettings& settings,
                          const ConvertOptions& options, int slot_index) {
    Outcome outcome;
    outcome.done = true;
    int in_fd = STDIN_FILENO;
    InputFile input(job.from_stdin ? -1 : open(job.input.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (job.from_stdin && settings.stdin_closed) {
        add_failure(outcome, input_name(job), make_error(ErrorKind::input_open, EBADF, {}));
        return outcome;
    }
    if (!job.from_stdin) {
        in_fd = input.fd();
        if (in_fd < 0 || (fstat(in_fd, &info) == 0 && S_ISDIR(info.st_mode))) {
            add_failure(outcome, input_name(job),
                        make_error(ErrorKind::input_open, in_fd < 0 ? errno : EISDIR, {}));
            return outcome;
        }
    }
    ConversionSlot slot;
    if (!(writes_in_place(job) ? slot.begin_in_place(slot_index) : slot.begin(slot_index))) {
        outcome.done = false;  // a signal ends the program
        return outcome;
    }
    ConvertReport report;
    Status status;
    if (!job.to_stdout)
        status = convert_to_path(in_fd, job.output.c_str(), options, &report);
    else if (settings.stdout_closed)
        status = make_error(ErrorKind::output_open, EBADF, {});
    else
        status = convert_fd(in_fd, STDOUT_FILENO, options, &report);
    if (!status.ok()) {
        const bool input_side = status.kind == ErrorKind::input_open ||
                                status.kind == ErrorKind::input_read ||
                                status.kind == ErrorKind::input_changed;
        // A failed copy of a piped input names the copy's folder.
        const std::string file = status.kind == ErrorKind::input_copy ? printable_name(status.path)
                                 : input_side                         ? input_name(job)
                                                                      : output_name(job);
        add_failure(outcome, file, status);
        return outcome;
    }
    outcome.samples = report.samples;
    // Any bytes decode, so that a wrong file would pass unseen but for this.
    if (report.samples == 0 && !settings.quiet)
        outcome.messages += "quen2wav: " + input_name(job) +
                            ": warning: no samples (no complete record); the wave file holds the header alone\n";
    // A live stream's sizes are 0xFFFFFFFF by request, not for want of room.
    if (report.sizes_clamped && !settings.quiet && !settings.stream)
        outcome.messages += "quen2wav: " + output_name(job) +
                            ": warning: the audio exceeds the 4 GiB a wave header can describe; "
                            "its size fields are set to 0xFFFFFFFF\n";
    return outcome;
}

// No exception leaves a conversion: a temporary file is removed as the
// stack unwinds, and the failure is reported like any other.
Outcome convert(const Job& job, const BatchSettings& settings, const ConvertOptions& options,
                int slot_index) {
    const char* what = nullptr;
    bool shortage = false;
    try {
        return convert_unguarded(job, settings, options, slot_index);
    } catch (const std::bad_alloc&) {
        what = "out of memory";
        shortage = true;
    } catch (const std::system_error& failure) {
        what = failure.what();
        shortage = is_shortage(failure.code().value());
    } catch (const std::exception& failure) {
        what = failure.what();
    }
    Outcome outcome;
    outcome.done = true;
    outcome.exit_status = kExitFailure;
    outcome.short_of_resources = shortage;
    try {
        outcome.messages = "quen2wav: " + input_name(job) + ": " + what + "\n";
    } catch (const std::bad_alloc&) {
        outcome.unnamed = "out of memory";
    }
    return outcome;
}

// Prints the finished jobs' messages in the jobs' order, a progress line
// while a long batch runs, and the summary.
class Reporter {
public:
    Reporter(const std::vector<Job>& jobs, bool progress)
        : jobs_(jobs), total_(jobs.size()), progress_(progress) {}

    void print_ready(const std::vector<Outcome>& outcomes) {
        while (next_ < total_ && outcomes[next_].done) {
            const size_t index = next_++;
            const Outcome& outcome = outcomes[index];
            if (outcome.messages.empty() && outcome.unnamed == nullptr) continue;
            clear_progress();
            if (outcome.unnamed != nullptr)
                print_unnamed(jobs_[index], outcome.unnamed);
            else
                std::fputs(outcome.messages.c_str(), stderr);
        }
    }

    // Shown once the batch has run for a second, as long as it runs.
    void show_progress(size_t finished) {
        if (!progress_ || finished == total_ || finished == shown_finished_) return;
        if (Clock::now() - start_ < std::chrono::seconds(1)) return;
        shown_finished_ = finished;
        shown_length_ = std::fprintf(stderr, "\rquen2wav: %zu/%zu files", finished, total_) - 1;
    }

    void finish(const std::vector<Outcome>& outcomes) {
        print_ready(outcomes);
        clear_progress();
        size_t kept = 0, failed = 0, converted = 0;
        uint64_t samples = 0;
        for (const Outcome& outcome : outcomes) {
            kept += outcome.output_kept ? 1 : 0;
            failed += outcome.done && outcome.exit_status != kExitOk ? 1 : 0;
            converted += outcome.done && outcome.exit_status == kExitOk ? 1 : 0;
            samples += outcome.samples;
        }
        if (kept != 0) std::fprintf(stderr, "quen2wav: use -f to overwrite %s\n", kept == 1 ? "it" : "them");
        if (progress_)
            std::fprintf(stderr, "quen2wav: %zu %s converted, %.1f s of audio, %zu failed\n",
                         converted, converted == 1 ? "file" : "files",
                         double(samples) / kSampleRate, failed);
    }

private:
    // A message that could not be built for want of memory: the file's name
    // quoted if that can be had, else as it is.
    static void print_unnamed(const Job& job, const char* what) {
        const char* name = job.from_stdin ? "standard input" : job.input.c_str();
        try {
            const std::string shown = input_name(job);
            std::fprintf(stderr, "quen2wav: %s: %s\n", shown.c_str(), what);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "quen2wav: %s: %s\n", name, what);
        }
    }

    void clear_progress() {
        if (shown_length_ <= 0) return;
        std::fprintf(stderr, "\r%*s\r", shown_length_, "");
        shown_length_ = 0;
    }

    const std::vector<Job>& jobs_;
    size_t total_;
    bool progress_;
    size_t next_ = 0;
    size_t shown_finished_ = 0;
    int shown_length_ = 0;
    Clock::time_point start_ = Clock::now();
};

// Render threads of one conversion, so that the workers and the decoders'
// threads together stay near the processor count.
int render_threads_per_conversion(unsigned workers, unsigned processors) {
    if (workers <= 1) return -1;  // one conversion at a time: the conversion's default
    if (processors <= workers) return 0;
    return int(std::min((processors - workers) / workers, conversion_render_threads()));
}

struct SharedProgress {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::vector<size_t> retries;  // jobs to convert again alone, once the workers are done
    size_t finished = 0;
    size_t workers_done = 0;
    size_t workers_busy = 0;  // workers still taking jobs
    bool parallel = false;    // more than one worker was asked for
};

// Converts jobs until none is left. In a parallel batch a file that fails
// for want of resources is set aside to be converted again alone once the
// workers are done, and while other workers run its worker stops, so that
// the batch goes on with one conversion fewer at once.
void run_worker(const std::vector<Job>& jobs, const BatchSettings& settings,
                const ConvertOptions& options, int slot_index, std::atomic<size_t>& next,
                SharedProgress& shared) {
    for (;;) {
        const size_t index = next.fetch_add(1);
        if (index >= jobs.size() || signal_arrived()) break;
        Outcome outcome = convert(jobs[index], settings, options, slot_index);
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (outcome.short_of_resources && shared.parallel) {
            shared.retries.push_back(index);
            if (shared.workers_busy > 1) break;
            continue;
        }
        shared.outcomes[index] = std::move(outcome);
        ++shared.finished;
        shared.changed.notify_one();
    }
    const std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.workers_busy;
    ++shared.workers_done;
    shared.changed.notify_one();
}

// Starts up to `count` workers with the clean-up signals blocked, so that
// those reach only this thread; false when none could be started.
bool start_workers(unsigned count, std::vector<std::thread>& threads,
                   const std::vector<Job>& jobs, const BatchSettings& settings,
                   const ConvertOptions& options, std::atomic<size_t>& next,
                   SharedProgress& shared) {
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, nullptr, &previous);
    block_cleanup_signals_in_this_thread();
    shared.parallel = count > 1;
    for (unsigned i = 0; i < count; ++i) {
        try {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            ++shared.workers_busy;
            threads.emplace_back(run_worker, std::cref(jobs), std::cref(settings), std::cref(options),
                                 int(i), std::ref(next), std::ref(shared));
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            --shared.workers_busy;
            break;  // fewer workers than asked for
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !threads.empty();
}

// A single input file is converted on this thread: a worker's start and end
// cost a sixth of a millisecond, a tenth of a one-second file's conversion.
// Measured against a worker, three minutes of a tone took 0.93 to 0.97 of
// the time; computed glides and an hour, with their helper, the same time.
bool is_one_input_file(const std::vector<Job>& jobs) {
    struct stat info;
    return jobs.size() == 1 && !jobs[0].from_stdin && stat(jobs[0].input.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

}  // namespace

int run_jobs(const std::vector<Job>& jobs, const BatchSettings& settings) {
    const unsigned workers = std::min<unsigned>(
        {std::max(settings.workers, 1u), unsigned(jobs.size()), unsigned(kMostConversionSlots)});
    ConvertOptions options;
    options.overwrite = settings.force;
    options.on_temporary_file = announce_temporary_file;
    options.render_threads = render_threads_per_conversion(workers, settings.processors);
    options.live_stream = settings.stream;

    Reporter reporter(jobs, settings.report_progress);
    SharedProgress shared;
    shared.outcomes.resize(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    // Files are converted on workers, so that the signals reach this thread
    // only, while it never is between creating a temporary file and
    // announcing it. The file edge holds the signals over those steps too,
    // so this thread may convert a single input file itself.
    if (!is_one_input_file(jobs) &&
        start_workers(workers, threads, jobs, settings, options, next, shared)) {
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (shared.workers_done < threads.size()) {
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            reporter.print_ready(shared.outcomes);
            reporter.show_progress(shared.finished);
        }
        lock.unlock();
        for (std::thread& thread : threads) thread.join();
        // What failed for want of resources while others ran, now alone,
        // with the render threads a conversion alone has.
        std::sort(shared.retries.begin(), shared.retries.end());
        ConvertOptions alone = options;
        alone.render_threads = -1;
        for (const size_t index : shared.retries) {
            if (signal_arrived()) break;
            shared.outcomes[index] = convert(jobs[index], settings, alone, 0);
            reporter.print_ready(shared.outcomes);
            reporter.show_progress(++shared.finished);
        }
    } else {
        // One input file, or no thread to be had: one at a time here.
        for (size_t i = 0; i < jobs.size() && !signal_arrived(); ++i) {
            shared.outcomes[i] = convert(jobs[i], settings, options, 0);
            reporter.print_ready(shared.outcomes);
            reporter.show_progress(i + 1);
        }
    }
    reporter.finish(shared.outcomes);
    int status = kExitOk;
    for (const Outcome& outcome : shared.outcomes) status = std::max(status, outcome.exit_status);
    return status;
}

}  // namespace quen
