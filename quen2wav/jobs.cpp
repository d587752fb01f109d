// What each input becomes: its output name, and the checks made on all of
// them before any conversion starts.
#include "jobs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "names.h"
#include "output_target.h"

namespace quen {

std::vector<std::string> split_name_list(const std::string& text, bool null_separated,
                                         std::vector<size_t>* cut_lines) {
    const char end = null_separated ? '\0' : '\n';
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t line = 1; start < text.size(); ++line) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        const bool cut = !null_separated && std::memchr(text.data() + start, '\0', stop - start) != nullptr;
        if (cut && cut_lines != nullptr) cut_lines->push_back(line);
        if (stop > start && !cut) names.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return names;
}

namespace {

// Inode numbers are unique only within one device, so the key holds both. The leading word keeps
// these keys apart from the "path " keys of file_key.
std::string inode_key(const struct stat& info) {
    return "inode " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Regular files and block devices hold data that a conversion could destroy.
bool holds_data(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode); }

// One spelling for each file, so that two names of it compare equal: an
// existing regular file or block device by its device and inode, any other
// name by its folder's resolved path and its last component.
std::string file_key(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link and its target share a key, as do two hard links.
    if (stat(path.c_str(), &info) == 0 && holds_data(info)) return inode_key(info);
    const size_t slash = path.rfind('/');
    // The file itself may not exist yet, so only its folder is resolved: "out.wav" and "./out.wav"
    // get the same key. A folder that -d has yet to make cannot be resolved and the path is used
    // as written; outputs below it share that spelling, so equal names still meet.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = last_component(path);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || realpath(folder.c_str(), resolved) == nullptr)
        return "path " + path;
    return "path " + std::string(resolved) + "/" + name;
}

// The key of the file an output name leads to: the links at the end of the
// name followed exactly as the writer follows them, so that a dangling link
// to another output of the same call is seen as that output. A name the
// writer would refuse keeps its own key; the conversion reports it.
std::string output_key(const std::string& path) {
    OutputTarget target;
    if (!find_output_target(path.c_str(), &target).ok() || target.in_place) return file_key(path);
    return file_key(target.path);
}

// True when path names a terminal device, such as /dev/tty.
bool names_terminal(const std::string& path) {
    struct stat info;
    // The type is checked before the open, so a pipe or regular file is never opened just to ask.
    if (stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    // O_NOCTTY keeps the terminal from becoming the controlling one, and O_NONBLOCK keeps the open
    // from waiting for a line to be ready.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) != 0;
    close(fd);
    return terminal;
}

std::string output_name(const CommandLine& line, const std::string& input) {
    if (line.has_output) return line.output;
    const std::string beside = default_output_path(input);
    if (!line.has_output_dir) return beside;
    // back() needs a folder name that is not empty, which parse_command_line ensures.
    const std::string folder = line.output_dir.back() == '/' ? line.output_dir : line.output_dir + "/";
    return folder + last_component(beside);
}

bool check_combination(const CommandLine& line, size_t input_count, bool reads_stdin,
                       std::string* error) {
    // The result is read from *error, so the caller must clear it first. Listed names count as
    // inputs, and an empty list is allowed. With standard input limited to a lone input, at most
    // one job reads it.
    if (line.has_output && line.has_output_dir)
        *error = "-o and -d cannot be given together";
    else if (input_count == 0 && !line.has_files_from)
        *error = "no input given";
    else if (line.has_output && input_count > 1)
        *error = "-o names the output of one input; use -d DIR for several";
    else if (reads_stdin && input_count > 1)
        *error = "standard input can only be the one input";
    else if (reads_stdin && line.has_files_from && line.files_from == "-")
        *error = "standard input cannot hold both the list and the input";
    else if (reads_stdin && !line.has_output)
        *error = "reading standard input needs -o OUT";
    return error->empty();
}

// Two inputs for one output, or an output that is an input: usage errors.
bool check_names(const std::vector<Job>& jobs, std::string* error) {
    std::map<std::string, size_t> inputs, outputs;
    struct stat info;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].from_stdin)
            inputs.emplace(file_key(jobs[i].input), i);
        else if (fstat(STDIN_FILENO, &info) == 0 && holds_data(info))
            inputs.emplace(inode_key(info), i);  // a file redirected to standard input
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].to_stdout) continue;
        const std::string key = output_key(jobs[i].output);
        const auto [earlier, added] = outputs.emplace(key, i);
        const std::string output = printable_name(jobs[i].output);
        if (!added) {
            *error = output + ": the output of both " + printable_name(jobs[earlier->second].input) +
                     " and " + printable_name(jobs[i].input);
            return false;
        }
        if (inputs.count(key) != 0 || jobs[i].output == jobs[i].input) {
            *error = output + ": output would overwrite " +
                     (jobs.size() == 1 ? "the input" : "an input");
            return false;
        }
    }
    return true;
}

}  // namespace

bool plan_jobs(const CommandLine& line, const std::vector<std::string>& listed,
               std::vector<Job>* jobs, std::string* error) {
    error->clear();
    bool reads_stdin = false;
    for (const std::string& input : line.inputs) reads_stdin = reads_stdin || input == "-";
    if (!check_combination(line, line.inputs.size() + listed.size(), reads_stdin, error))
        return false;
    jobs->clear();
    for (const std::string& input : line.inputs) {
        Job job;
        job.from_stdin = input == "-";
        job.input = input;
        jobs->push_back(job);
    }
    // A "-" in the list is an ordinary file name; only the command line can ask for standard
    // input.
    for (const std::string& input : listed) jobs->push_back(Job{input, {}, false, false});
    for (Job& job : *jobs) {
        job.output = output_name(line, job.input);
        job.to_stdout = line.has_output && line.output == "-";
    }
    if (!check_names(*jobs, error)) return false;
    for (const Job& job : *jobs) {
        const bool terminal = job.to_stdout ? isatty(STDOUT_FILENO) != 0 : names_terminal(job.output);
        if (terminal && !line.force) {
            *error = "refusing to write audio to a terminal (use -f)";
            return false;
        }
    }
    return true;
}

}  // namespace quen
