// How many processors this process may use: those of its CPU affinity mask,
// fewer when a cgroup CPU quota allows less.
#pragma once

#include <string>

namespace quen {

// At least 1; read once and kept.
unsigned usable_processors();

// The same, read anew on each call.
unsigned count_usable_processors();

// The processors the tightest CPU quota on the way from the process's cgroup
// up to the top allows, rounded up; 0 for no quota. `membership` is the text
// of /proc/self/cgroup and `root` the folder the cgroup file systems are
// mounted in (/sys/fs/cgroup): version 2 under `root` itself, version 1's cpu
// controller under root/cpu.
unsigned cgroup_quota_processors(const std::string& root, const std::string& membership);

}  // namespace quen
