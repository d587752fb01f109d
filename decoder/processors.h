// How many processors this process may use: those of its CPU affinity mask,
// fewer when a cgroup CPU quota allows less.
#pragma once

namespace quen {

// At least 1; read once and kept.
unsigned usable_processors();

// The same, read anew on each call.
unsigned count_usable_processors();

}  // namespace quen
