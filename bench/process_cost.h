// What a whole process costs: wall time from its start to its end, and the
// CPU time (user and system) and the page faults served without a read (the
// first touches of memory) of it and of the processes it waited for.
#pragma once

#include <string>
#include <vector>

namespace quen::bench {

struct ProcessCost {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds
    double faults = 0;
};

// Runs the program with its arguments, waits for it and returns its cost;
// exits the benchmark when it fails.
ProcessCost run_process(const std::vector<std::string>& argv);

}  // namespace quen::bench
