// Benchmark of the converter: quen_bench [--folder DIR] [--runs N]
// (quen_bench --write-workloads DIR writes its streams as files instead)
//
// For each workload it times, side by side in the same run:
//   ours   quen::convert_file, the converter's path;
//   naive  the literal implementation (byte map searched, one fputc per byte);
//   floor  writing the same number of bytes to the same folder in 1 MiB writes.
// It checks that the naive file equals ours and prints the ratios of the
// medians (and of the best runs), then the peak resident memory of a
// conversion of 3 minutes and of 1 hour of audio, each measured in a process
// of its own. Beside these in-process figures it times whole processes,
// interleaved: quen2wav against quen_floor (a C-library-only program that
// reserves the file's blocks and writes as many bytes), for 3 minutes of
// each workload, for 1 hour, and for a batch of 1,000 one-second files
// converted by a shell loop; wall time, CPU time (user + system) and minor
// page faults (first touches of memory) each, and the 95 % bootstrap interval
// of each wall ratio.
// quen_bench --process [--runs N] times the whole processes alone.
// quen_bench --render [NAME] [--runs N] times the decoder alone, in memory:
// the samples of each workload (or of the one named: tone, varied,
// computed, mixed) handed to a sink that keeps nothing, on one
// thread and with the default helpers (wall and CPU time, medians).
// Last, the decoder alone on one thread: samples/s and ns of CPU a segment
// for each workload.
// QUEN_BENCH_OTHER=PATH times another build's quen2wav beside ours as well.
// QUEN_BENCH_VERBOSE=1 prints every run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quen/decoder.h>
#include <quen/wave_file.h>
#include "naive_quen.h"
#include "process_cost.h"
#include "wave_header.h"
#include "workloads.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "quen_bench: %s\n", what.c_str());
    std::exit(2);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || close(fd) != 0)
        fail(path + ": " + std::strerror(errno));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail(path + ": " + std::strerror(errno));
    uint8_t block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

// The floor: the file size the conversion produces, written in large blocks.
// With reserve, the file's blocks are reserved first, as the converter does
// for regular files, which shows how much of its speed comes from that.
void write_floor(const std::string& path, uint64_t size, bool reserve = false) {
    static std::vector<uint8_t> block(1 << 20, 0x80);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path + ": " + std::strerror(errno));
    if (reserve) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    while (size > 0) {
        const size_t part = size_t(std::min<uint64_t>(size, block.size()));
        if (write(fd, block.data(), part) != ssize_t(part)) fail(path + ": write failed");
        size -= part;
    }
    if (close(fd) != 0) fail(path + ": close failed");
}

void convert_ours(const std::string& in, const std::string& out) {
    const quen::Status status = quen::convert_file(in.c_str(), out.c_str());
    if (!status.ok()) fail(in + ": " + status.message());
}

void convert_naive(const std::string& in, const std::string& out) {
    if (naive_convert_file(in.c_str(), out.c_str()) != 0) fail(in + ": naive conversion failed");
}

// Seconds of one call; the output is removed beforehand, outside the timing,
// so that every contender creates a new file.
template <class Run>
double time_once(const std::string& out, Run&& run) {
    unlink(out.c_str());
    const Clock::time_point start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Medians of the runs, and the best run of each.
struct Timing {
    double ours, naive, floor, reserved_floor;
    double best_ours, best_floor;
};

Timing measure(const quen::bench::Workload& w, const std::string& folder, int runs) {
    const std::string in = folder + "/" + w.name + ".quen";
    const std::string ours_out = folder + "/" + w.name + ".ours.wav";
    const std::string naive_out = folder + "/" + w.name + ".naive.wav";
    const std::string floor_out = folder + "/" + w.name + ".floor.bin";
    write_file(in, w.stream);
    const uint64_t file_size = quen::kWaveHeaderSize + 2 * w.samples;

    // Warm-up, and the equality check.
    convert_ours(in, ours_out);
    convert_naive(in, naive_out);
    if (read_file(ours_out) != read_file(naive_out))
        fail(w.name + ": the naive file differs from ours");
    struct stat info;
    if (stat(ours_out.c_str(), &info) != 0 || uint64_t(info.st_size) != file_size)
        fail(w.name + ": unexpected file size");

    // Interleaved, so that all three see the same state of the machine.
    std::vector<double> ours, naive, floor, reserved_floor;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(time_once(floor_out, [&] { write_floor(floor_out, file_size); }));
        reserved_floor.push_back(time_once(floor_out, [&] { write_floor(floor_out, file_size, true); }));
        ours.push_back(time_once(ours_out, [&] { convert_ours(in, ours_out); }));
        if (run < std::max(1, runs / 3))
            naive.push_back(time_once(naive_out, [&] { convert_naive(in, naive_out); }));
    }
    for (const std::string& path : {in, ours_out, naive_out, floor_out}) unlink(path.c_str());
    if (std::getenv("QUEN_BENCH_VERBOSE") != nullptr) {
        for (size_t i = 0; i < ours.size(); ++i) std::printf("  run %zu: floor %.2f ms, ours %.2f ms\n", i, floor[i] * 1e3, ours[i] * 1e3);
    }
    return {median(ours), median(naive), median(floor), median(reserved_floor),
            *std::min_element(ours.begin(), ours.end()),
            *std::min_element(floor.begin(), floor.end())};
}

// Peak resident set of this process since it started (Linux: VmHWM), in KiB.
long own_peak_memory_kib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(status);
    return kib;
}

// Peak resident set of one conversion, in a fresh process of this program
// (Linux: /proc/self/exe), which reports it on a pipe. The process's own
// figure counts from its start only, unlike the resource usage of a forked
// child, which also holds what the parent had resident at the fork.
long peak_memory_kib(const char* self, const std::string& in, const std::string& out) {
    int report[2];
    if (pipe(report) != 0) fail("pipe failed");
    const pid_t child = fork();
    if (child < 0) fail("fork failed");
    if (child == 0) {
        dup2(report[1], STDOUT_FILENO);
        close(report[0]);
        close(report[1]);
        execl("/proc/self/exe", self, "--convert", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    char text[64] = {};
    const ssize_t got = read(report[0], text, sizeof text - 1);
    close(report[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        fail("the measured conversion failed");
    return std::atol(text);
}

long measure_memory(const char* self, const quen::bench::Workload& w, const std::string& folder) {
    const std::string in = folder + "/" + w.name + ".memory.quen";
    const std::string out = folder + "/" + w.name + ".memory.wav";
    write_file(in, w.stream);
    const long kib = peak_memory_kib(self, in, out);
    unlink(in.c_str());
    unlink(out.c_str());
    return kib;
}

void print_timing(const char* label, const quen::bench::Workload& w, const Timing& t) {
    std::printf("%-9s %6.1f s of audio  ours %8.2f ms  naive %8.2f ms  floor %7.2f ms\n", label,
                double(w.samples) / quen::kSampleRate, t.ours * 1e3, t.naive * 1e3, t.floor * 1e3);
}

// Medians of whole-process runs: ours (quen2wav), the floor process, and
// another build's quen2wav when QUEN_BENCH_OTHER names one.
struct ProcessTiming {
    double ours_wall, ours_cpu, floor_wall, floor_cpu;
    double ours_faults, floor_faults;
    double other_wall = 0, other_cpu = 0;
    // 95 % bootstrap interval of ours_wall / floor_wall.
    double wall_ratio_low = 0, wall_ratio_high = 0;
};

const char* other_converter() { return std::getenv("QUEN_BENCH_OTHER"); }

// The median of one field of each run.
double median_of(const std::vector<quen::bench::ProcessCost>& runs, double quen::bench::ProcessCost::*field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*field);
    return median(values);
}

ProcessTiming medians(const std::vector<quen::bench::ProcessCost>& ours,
                      const std::vector<quen::bench::ProcessCost>& floor) {
    using Cost = quen::bench::ProcessCost;
    return {median_of(ours, &Cost::wall),   median_of(ours, &Cost::cpu),
            median_of(floor, &Cost::wall),  median_of(floor, &Cost::cpu),
            median_of(ours, &Cost::faults), median_of(floor, &Cost::faults)};
}

// The 95 % interval of median(ours) / median(floor) over rounds drawn again
// with replacement, each round's pair kept together: the machine's speed
// drifts, and a round's runs share its moment.
std::pair<double, double> wall_ratio_interval(const std::vector<quen::bench::ProcessCost>& ours,
                                              const std::vector<quen::bench::ProcessCost>& floor) {
    constexpr int kDraws = 2000;
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> pick(0, ours.size() - 1);
    std::vector<double> ratios, a(ours.size()), b(ours.size());
    for (int draw = 0; draw < kDraws; ++draw) {
        for (size_t i = 0; i < ours.size(); ++i) {
            const size_t round = pick(random);
            a[i] = ours[round].wall;
            b[i] = floor[round].wall;
        }
        ratios.push_back(median(a) / median(b));
    }
    std::sort(ratios.begin(), ratios.end());
    return {ratios[kDraws / 40], ratios[kDraws - 1 - kDraws / 40]};
}

// Times the commands interleaved, `runs` rounds after one warm-up of ours;
// remove_outputs runs before each command so that each writes afresh. The
// other build runs only when QUEN_BENCH_OTHER names one.
ProcessTiming time_interleaved(const std::vector<std::string>& ours_command,
                               const std::vector<std::string>& floor_command,
                               const std::vector<std::string>& other_command, int runs,
                               const std::function<void()>& remove_outputs) {
    quen::bench::run_process(ours_command);  // warm-up
    std::vector<quen::bench::ProcessCost> ours, floor, other;
    for (int run = 0; run < runs; ++run) {
        remove_outputs();
        floor.push_back(quen::bench::run_process(floor_command));
        // Ours and the other build take turns at going first, so that
        // neither gains from what the one before left in the caches.
        const bool other_first = other_converter() != nullptr && run % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) != other_first) {
                remove_outputs();
                ours.push_back(quen::bench::run_process(ours_command));
            } else if (other_converter() != nullptr) {
                remove_outputs();
                other.push_back(quen::bench::run_process(other_command));
            }
        }
    }
    ProcessTiming timing = medians(ours, floor);
    std::tie(timing.wall_ratio_low, timing.wall_ratio_high) = wall_ratio_interval(ours, floor);
    if (!other.empty()) {
        const ProcessTiming t = medians(other, floor);
        timing.other_wall = t.ours_wall;
        timing.other_cpu = t.ours_cpu;
    }
    return timing;
}

ProcessTiming measure_process(const quen::bench::Workload& w, const std::string& folder, int runs) {
    const std::string in = folder + "/" + w.name + ".process.quen";
    const std::string out = folder + "/" + w.name + ".process.wav";
    const std::string floor_out = folder + "/" + w.name + ".process.bin";
    write_file(in, w.stream);
    const std::string size = std::to_string(quen::kWaveHeaderSize + 2 * w.samples);
    const std::vector<std::string> ours_command = {QUEN2WAV_PATH, "-f", "-q", "-o", out, in};
    const std::vector<std::string> floor_command = {QUEN_FLOOR_PATH, floor_out, size};
    std::vector<std::string> other_command = ours_command;
    if (other_converter() != nullptr) other_command[0] = other_converter();
    const ProcessTiming timing = time_interleaved(ours_command, floor_command, other_command, runs, [&] {
        unlink(out.c_str());
        unlink(floor_out.c_str());
    });
    for (const std::string& path : {in, out, floor_out}) unlink(path.c_str());
    return timing;
}

// A shell loop over `count` one-second files: quen2wav on each, against the
// floor process writing each file's size.
ProcessTiming measure_batch(const std::string& folder, int count, int runs) {
    const std::string batch = folder + "/batch";
    if (mkdir(batch.c_str(), 0755) != 0) fail(batch + ": " + std::strerror(errno));
    const std::string list = batch + "/list";
    std::string lines;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const quen::bench::Workload w = quen::bench::mixed_workload(44100, 1000 + uint32_t(i));
        const std::string in = batch + "/" + std::to_string(i) + ".quen";
        const std::string out = batch + "/" + std::to_string(i) + ".wav";
        write_file(in, w.stream);
        lines += in + " " + out + " " + std::to_string(quen::kWaveHeaderSize + 2 * w.samples) + "\n";
        files.push_back(in);
        files.push_back(out);
    }
    write_file(list, std::vector<uint8_t>(lines.begin(), lines.end()));
    auto loop = [&](const char* program, const char* body) {
        return std::vector<std::string>{
            "/bin/sh", "-c",
            std::string("while read in out size; do ") + body + " || exit 1; done < \"$1\"",
            program, list};
    };
    const auto ours_command = loop(QUEN2WAV_PATH, "\"$0\" -f -q -o \"$out\" \"$in\"");
    const auto floor_command = loop(QUEN_FLOOR_PATH, "\"$0\" \"$out\" \"$size\"");
    const auto other_command =
        loop(other_converter() != nullptr ? other_converter() : QUEN2WAV_PATH, "\"$0\" -f -q -o \"$out\" \"$in\"");
    auto remove_outputs = [&] {
        for (int i = 0; i < count; ++i) unlink((batch + "/" + std::to_string(i) + ".wav").c_str());
    };
    const ProcessTiming timing = time_interleaved(ours_command, floor_command, other_command, runs, remove_outputs);
    for (const std::string& path : files) unlink(path.c_str());
    unlink(list.c_str());
    rmdir(batch.c_str());
    return timing;
}

// The decoder alone: samples rendered and dropped.
class DroppingSink final : public quen::SampleSink {
public:
    bool write(quen::SampleBlock block) override {
        last_ ^= block.samples[block.count - 1];
        return true;
    }
    uint16_t last_ = 0;
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One thread's rendering of a workload, in memory: the CPU time of the
// decoder with no helpers, median of the runs.
struct RenderRate {
    double samples_per_second;
    double ns_per_segment;
};

// Decodes the workload `runs` times with `helpers` helper threads; the
// medians of the wall and the CPU time.
std::pair<double, double> time_render(const quen::bench::Workload& w, unsigned helpers, int runs) {
    std::vector<double> walls, cpus;
    for (int r = 0; r < runs; ++r) {
        DroppingSink sink;
        quen::Decoder decoder(sink, helpers);
        const double cpu_start = cpu_seconds();
        const Clock::time_point start = Clock::now();
        if (!decoder.feed(w.stream.data(), w.stream.size()) || !decoder.finish()) fail("decoding failed");
        walls.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        cpus.push_back(cpu_seconds() - cpu_start);
    }
    return {median(walls), median(cpus)};
}

RenderRate single_thread_rate(const quen::bench::Workload& w, int runs) {
    const double cpu = time_render(w, 0, runs).second;
    return {double(w.samples) / cpu, cpu * 1e9 / double(w.segments)};
}

void print_rate(const char* label, const quen::bench::Workload& w, const RenderRate& r) {
    std::printf("%-22s one thread: %6.3f Gsamples/s, %6.1f ns a segment (%.1f samples a segment)\n", label,
                r.samples_per_second * 1e-9, r.ns_per_segment, double(w.samples) / double(w.segments));
}

void measure_render(int runs, const std::string& only) {
    using namespace quen::bench;
    const uint64_t three_minutes = 3 * kSamplesPerMinute;
    const Workload workloads[] = {tone_workload(three_minutes, 1), varied_tone_workload(three_minutes, 4),
                                  computed_workload(three_minutes, 2), mixed_workload(three_minutes, 3)};
    const unsigned helper_counts[] = {0, quen::Decoder::default_render_threads()};
    for (const Workload& w : workloads) {
        if (!only.empty() && w.name != only) continue;
        for (unsigned helpers : helper_counts) {
            const auto [wall, cpu] = time_render(w, helpers, runs);
            std::printf("render %-9s %u helpers: wall %7.2f ms  cpu %7.2f ms  = %.3f ns of cpu a sample, %.1f ns a segment\n",
                        w.name.c_str(), helpers, wall * 1e3, cpu * 1e3, cpu * 1e9 / double(w.samples),
                        cpu * 1e9 / double(w.segments));
        }
    }
}

void print_process(const char* label, const ProcessTiming& t, double per = 1) {
    std::printf("%-22s wall ours %8.2f ms  floor %7.2f ms  = %.2f (%.2f-%.2f)   cpu ours %8.2f ms  floor %7.2f ms  = %.2f"
                "   faults ours %.0f  floor %.0f\n",
                label, t.ours_wall * 1e3 / per, t.floor_wall * 1e3 / per, t.ours_wall / t.floor_wall,
                t.wall_ratio_low, t.wall_ratio_high,
                t.ours_cpu * 1e3 / per, t.floor_cpu * 1e3 / per, t.ours_cpu / t.floor_cpu,
                t.ours_faults / per, t.floor_faults / per);
    if (t.other_wall > 0)
        std::printf("%-22s other build: wall %8.2f ms = %.2f of floor, cpu %8.2f ms = %.2f; ours / other: wall %.2f, cpu %.2f\n",
                    "", t.other_wall * 1e3 / per, t.other_wall / t.floor_wall, t.other_cpu * 1e3 / per,
                    t.other_cpu / t.floor_cpu, t.ours_wall / t.other_wall, t.ours_cpu / t.other_cpu);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = ".";
    int runs = 9;
    bool render_only = false;
    std::string only_workload;  // --render NAME: that workload alone
    bool process_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--convert" && i + 2 < argc) {
            convert_ours(argv[i + 1], argv[i + 2]);
            std::printf("%ld\n", own_peak_memory_kib());
            return 0;
        } else if (arg == "--write-workloads" && i + 1 < argc) {
            // The benchmark's streams as files, for profiling by hand.
            using namespace quen::bench;
            const std::string dir = argv[i + 1];
            write_file(dir + "/tone.quen", tone_workload(3 * kSamplesPerMinute, 1).stream);
            write_file(dir + "/varied.quen", varied_tone_workload(3 * kSamplesPerMinute, 4).stream);
            write_file(dir + "/computed.quen", computed_workload(3 * kSamplesPerMinute, 2).stream);
            write_file(dir + "/hour.quen", mixed_workload(60 * kSamplesPerMinute, 3).stream);
            write_file(dir + "/second.quen", mixed_workload(44100, 1000).stream);
            return 0;
        } else if (arg == "--render") {
            render_only = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') only_workload = argv[++i];
        } else if (arg == "--process") {
            process_only = true;
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: quen_bench [--folder DIR] [--runs N] [--process] | --render [NAME] [--runs N] | --write-workloads DIR\n");
            return 1;
        }
    }
    if (render_only) {
        measure_render(runs, only_workload);
        return 0;
    }
    std::string work = folder + "/quen-bench.XXXXXX";
    if (mkdtemp(work.data()) == nullptr) fail(folder + ": " + std::strerror(errno));

    using namespace quen::bench;
    const uint64_t three_minutes = 3 * kSamplesPerMinute;
    const Workload tone = tone_workload(three_minutes, 1);
    const Workload varied = varied_tone_workload(three_minutes, 4);
    const Workload computed = computed_workload(three_minutes, 2);
    const Workload mixed_short = mixed_workload(three_minutes, 3);
    const Workload mixed_hour = mixed_workload(60 * kSamplesPerMinute, 3);

    Timing t_tone{}, t_computed{};
    if (!process_only) {
        t_tone = measure(tone, work, runs);
        print_timing("tone", tone, t_tone);
        t_computed = measure(computed, work, runs);
        print_timing("computed", computed, t_computed);
    }
    const ProcessTiming p_tone = measure_process(tone, work, runs);
    const ProcessTiming p_varied = measure_process(varied, work, runs);
    const ProcessTiming p_computed = measure_process(computed, work, runs);
    const ProcessTiming p_hour = measure_process(mixed_hour, work, std::max(3, runs / 3));
    constexpr int kBatchFiles = 1000;
    const ProcessTiming p_batch = measure_batch(work, kBatchFiles, std::max(3, runs / 3));
    long memory_short = 0, memory_hour = 0;
    if (!process_only) {
        memory_short = measure_memory(argv[0], mixed_short, work);
        memory_hour = measure_memory(argv[0], mixed_hour, work);
    }
    rmdir(work.c_str());

    if (!process_only) {
        std::printf("\nnaive output equals ours on both workloads\n");
        std::printf("table workload:    ours / floor = %.2f   (target <= 1.5; best runs: %.2f)\n",
                    t_tone.ours / t_tone.floor, t_tone.best_ours / t_tone.best_floor);
        std::printf("computed workload: ours / floor = %.2f   (target <= 2.5; best runs: %.2f)\n",
                    t_computed.ours / t_computed.floor, t_computed.best_ours / t_computed.best_floor);
        std::printf("naive / ours:      table %.1f x, computed %.1f x   (target >= 4)\n",
                    t_tone.naive / t_tone.ours, t_computed.naive / t_computed.ours);
        std::printf("for comparison, ours / floor with its blocks reserved first: table %.2f, computed %.2f\n",
                    t_tone.ours / t_tone.reserved_floor, t_computed.ours / t_computed.reserved_floor);
        std::printf("peak resident memory: 3 minutes %ld KiB, 1 hour %ld KiB\n", memory_short, memory_hour);
    }
    std::printf("\nwhole processes, quen2wav / quen_floor (blocks reserved), medians (wall ratio with its 95 %% bootstrap interval):\n");
    print_process("table, 3 minutes", p_tone);
    print_process("varied tone, 3 minutes", p_varied);
    print_process("computed, 3 minutes", p_computed);
    print_process("mixed, 1 hour", p_hour);
    print_process("batch, per 1-s file", p_batch, kBatchFiles);
    std::printf("targets: 3 minutes wall <= 1.5, cpu <= 2.5; batch wall <= 1.5; 1 hour wall <= 1.1\n");
    std::printf("\nrendering alone, in memory, on one thread (median CPU time of %d runs):\n", runs);
    print_rate("table, 3 minutes", tone, single_thread_rate(tone, runs));
    print_rate("varied tone, 3 minutes", varied, single_thread_rate(varied, runs));
    print_rate("computed, 3 minutes", computed, single_thread_rate(computed, runs));
    print_rate("mixed, 1 hour", mixed_hour, single_thread_rate(mixed_hour, std::max(3, runs / 3)));
    std::printf("target: varied tone >= 2 Gsamples/s\n");
    return 0;
}
