// How many processors this process may use (see processors.h).
#include "processors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quen {
namespace {

// A small system file, empty when it cannot be read.
std::string small_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[4096];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    return got > 0 ? std::string(text, size_t(got)) : std::string();
}

std::string first_line(const std::string& path) {
    const std::string text = small_file(path);
    return text.substr(0, text.find('\n'));
}

unsigned affinity_processors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

// Processors a quota of `quota` microseconds per `period` allows, rounded up;
// 0 for no quota.
unsigned quota_processors(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return unsigned((quota + period - 1) / period);
}

// The smaller of two processor counts where 0 means no limit.
unsigned tighter(unsigned a, unsigned b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); }

// Version 2: "QUOTA PERIOD" in cpu.max, or "max PERIOD" for none.
unsigned v2_quota(const std::string& folder) {
    long long quota = 0, period = 0;
    if (std::sscanf(first_line(folder + "/cpu.max").c_str(), "%lld %lld", &quota, &period) != 2) return 0;
    return quota_processors(quota, period);
}

// Version 1: cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
unsigned v1_quota(const std::string& folder) {
    const std::string quota = first_line(folder + "/cpu.cfs_quota_us");
    const std::string period = first_line(folder + "/cpu.cfs_period_us");
    if (quota.empty() || period.empty()) return 0;
    return quota_processors(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

// A quota set on any group above the process's binds it too, so every
// folder from the group's own up to the mount is read. Inside a container
// the group's path may name folders that its mount does not show; the
// mount itself is the container's group then.
template <typename Quota>
unsigned tightest_on_the_way_up(const std::string& mount, std::string group, Quota quota) {
    unsigned processors = 0;
    for (;;) {
        processors = tighter(processors, quota(mount + group));
        const size_t slash = group.find_last_of('/');
        if (slash == std::string::npos) return processors;
        group.erase(slash);
    }
}

bool lists_cpu_controller(const std::string& controllers) {
    size_t start = 0;
    for (;;) {
        const size_t comma = controllers.find(',', start);
        if (controllers.compare(start, comma - start, "cpu") == 0) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

// Each line of the membership is "ID:CONTROLLERS:PATH": ID 0 with no
// controllers is the version 2 group, a line that lists "cpu" the version 1
// group of the cpu controller.
unsigned cgroup_quota_processors(const std::string& root, const std::string& membership) {
    unsigned processors = 0;
    size_t start = 0;
    while (start < membership.size()) {
        const size_t end = std::min(membership.find('\n', start), membership.size());
        const std::string line = membership.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string group = line.substr(second + 1);
        if (group == "/") group.clear();
        if (id == "0" && controllers.empty())
            processors = tighter(processors, tightest_on_the_way_up(root, group, v2_quota));
        else if (lists_cpu_controller(controllers))
            processors = tighter(processors, tightest_on_the_way_up(root + "/cpu", group, v1_quota));
    }
    return processors;
}

unsigned count_usable_processors() {
    unsigned processors = affinity_processors();
    const unsigned quota = cgroup_quota_processors("/sys/fs/cgroup", small_file("/proc/self/cgroup"));
    if (quota != 0 && quota < processors) processors = quota;
    return processors == 0 ? 1 : processors;
}

unsigned usable_processors() {
    static const unsigned processors = count_usable_processors();
    return processors;
}

}  // namespace quen
