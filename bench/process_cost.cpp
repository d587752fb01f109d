// What a whole process costs (see process_cost.h).
#include "process_cost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Starts a command, reaps it and turns the kernel's accounting for that child into wall, CPU and
// fault figures; a failed start or unsuccessful exit ends the calling program with status 2.
extern char** environ;

namespace quen::bench {

ProcessCost run_process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow argv's strings, so argv must stay unchanged until the spawn.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // No PATH search: args[0] must be a path to the program.
    if (posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "quen_bench: cannot start %s\n", args[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports this child's usage alone, so earlier runs do not add to it.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quen_bench: %s failed\n", args[0]);
        std::exit(2);
    }
    ProcessCost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 1 s and 500000 us give 1.5.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.faults = double(usage.ru_minflt);
    return cost;
}

}  // namespace quen::bench
