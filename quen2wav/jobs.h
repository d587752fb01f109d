// What each input becomes: its output name, and the checks made on all of
// them before any conversion starts.
#pragma once

#include <string>
#include <vector>

#include "cli.h"

namespace quen {

struct Job {
    std::string input;   // the input's path; unused when from_stdin
    std::string output;  // the output's path; unused when to_stdout
    bool from_stdin = false;
    bool to_stdout = false;
};

// The names of a --files-from list: one a line, or each ended by NUL with
// null_separated. Empty names are passed over; a last name needs no end.
// One a line, a line that holds a NUL byte names no file the system could
// open: it is left out, and its number (from 1) goes to *cut_lines.
std::vector<std::string> split_name_list(const std::string& text, bool null_separated,
                                         std::vector<size_t>* cut_lines = nullptr);

// Makes one job per input: the command line's inputs, then the listed names
// (which are always file names, "-" included). A usage error returns false
// with the reason in *error: a wrong combination of options, two inputs for
// one output, an output that is one of the inputs, audio to a terminal
// without -f. No input at all is an error unless a list was given.
bool plan_jobs(const CommandLine& line, const std::vector<std::string>& listed,
               std::vector<Job>* jobs, std::string* error);

}  // namespace quen
