// What a whole process costs: wall time from its start to its end, and the
// CPU time (user and system) of it and of the processes it waited for.
#pragma once

#include <string>
#include <vector>

namespace quen::bench {

struct ProcessCost {
    double wall = 0;  // seconds
    double cpu = 0;   // seconds
};

// Runs the program with its arguments, waits for it and returns its cost;
// exits the benchmark when it fails.
ProcessCost run_process(const std::vector<std::string>& argv);

}  // namespace quen::bench
