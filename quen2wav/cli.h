// Command line of the converter: quen2wav [-f] [-q] [-o OUT] IN
#pragma once

#include <string>

namespace quen {

struct CommandLine {
    std::string input;    // "-" for standard input
    std::string output;   // "-" for standard output
    bool force = false;   // overwrite an existing output, write to a terminal
    bool quiet = false;   // no warnings
    bool help = false;
};

// Parses argv; on a usage error returns false with the reason in *error.
bool parse_command_line(int argc, char** argv, CommandLine* line, std::string* error);

// IN with the extension of its last path component replaced by ".wav".
std::string default_output_path(const std::string& input);

// Runs the converter; returns the exit status (0 ok, 1 usage, 2 input/output).
int run_converter(int argc, char** argv);

}  // namespace quen
