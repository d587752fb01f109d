// How many processors this process may use (see processors.h).
#include "processors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quen {
namespace {

// The first line of a small system file, empty when it cannot be read.
std::string first_line(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return {};
    text[got] = '\0';
    text[std::strcspn(text, "\n")] = '\0';
    return text;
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

// The CPU quota of the process's cgroup: "QUOTA PERIOD" in cpu.max (cgroup
// v2, "max" for none), or cpu.cfs_quota_us and cpu.cfs_period_us (v1).
unsigned cgroup_processors() {
    std::string group;
    const std::string membership = first_line("/proc/self/cgroup");
    if (membership.rfind("0::", 0) == 0) group = membership.substr(3);
    for (const std::string& folder : {"/sys/fs/cgroup" + group, std::string("/sys/fs/cgroup")}) {
        const std::string limit = first_line(folder + "/cpu.max");
        if (limit.empty()) continue;
        if (limit.rfind("max", 0) == 0) return 0;
        long long quota = 0, period = 0;
        if (std::sscanf(limit.c_str(), "%lld %lld", &quota, &period) == 2)
            return quota_processors(quota, period);
    }
    const std::string quota = first_line("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const std::string period = first_line("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota.empty() || period.empty()) return 0;
    return quota_processors(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

}  // namespace

unsigned count_usable_processors() {
    unsigned processors = affinity_processors();
    const unsigned quota = cgroup_processors();
    if (quota != 0 && quota < processors) processors = quota;
    return processors == 0 ? 1 : processors;
}

unsigned usable_processors() {
    static const unsigned processors = count_usable_processors();
    return processors;
}

}  // namespace quen
