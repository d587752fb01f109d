// Command line of the converter:
// quen2wav [-f] [-q] [-j N] [--stream] [-o OUT | -d DIR] [--files-from=LIST [-0]] IN...
#pragma once

#include <string>
#include <vector>

namespace quen {

struct CommandLine {
    std::vector<std::string> inputs;  // in order; "-" for standard input
    std::string output;               // -o: one output, "-" for standard output
    bool has_output = false;
    std::string output_dir;           // -d: the folder of every output
    bool has_output_dir = false;
    std::string files_from;           // --files-from: a list of inputs, "-" for standard input
    bool has_files_from = false;
    bool null_separated = false;      // -0: the list's names end with NUL, not newline
    unsigned jobs = 0;                // -j: conversions at once; 0: one per usable processor
    bool force = false;               // overwrite an existing output, write to a terminal
    bool quiet = false;               // no warnings, no summary or progress
    bool stream = false;              // header sizes 0xFFFFFFFF at once, no counting pass
    bool help = false;
    bool version = false;
};

// Parses argv; on a usage error returns false with the reason in *error.
bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error);

// Runs the converter; returns the exit status (0 ok, 1 usage, 2 input/output).
int run_converter(int argc, char** argv);

}  // namespace quen
