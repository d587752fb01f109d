// Path dispatch of the file edge: convert_to_path follows a symbolic link
// to the file it names and writes a new or regular output through a
// TemporaryOutput, and an existing device, pipe or /proc link in place;
// convert_file opens the input for it.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <quen/wave_file.h>
#include "output_target.h"
#include "temporary_output.h"

namespace quen {
namespace {

Status error(ErrorKind kind, int error_number = 0) { return make_error(kind, error_number, {}); }

// An input that the output would replace or overwrite: the same regular file
// or block device.
bool is_the_input(int in_fd, const OutputTarget& target) {
    struct stat input;
    if (!target.exists || fstat(in_fd, &input) != 0) return false;
    if (!S_ISREG(input.st_mode) && !S_ISBLK(input.st_mode)) return false;
    return input.st_dev == target.info.st_dev && input.st_ino == target.info.st_ino;
}

bool is_input_failure(ErrorKind kind) {
    return kind == ErrorKind::input_open || kind == ErrorKind::input_read ||
           kind == ErrorKind::input_changed || kind == ErrorKind::input_copy;
}

// Writes into an existing file in place. A regular file (reached through a
// link of /proc) is truncated as a shell's redirection would.
Status convert_in_place(int in_fd, const char* out_path, const OutputTarget& target,
                        const ConvertOptions& options, ConvertReport* report) {
    const int truncate = S_ISREG(target.info.st_mode) ? O_TRUNC : 0;
    const int out_fd = open(out_path, O_WRONLY | O_CLOEXEC | O_NOCTTY | truncate);
    if (out_fd < 0) return make_error(ErrorKind::output_open, errno, out_path);
    Status status = convert_fd(in_fd, out_fd, options, report);
    if (close(out_fd) != 0 && status.ok())
        status = make_error(ErrorKind::output_write, errno, out_path);
    return status;
}

}  // namespace

Status convert_to_path(int in_fd, const char* out_path, const ConvertOptions& options,
                       ConvertReport* report) {
    OutputTarget target;
    Status status = find_output_target(out_path, &target);
    if (status.ok() && is_the_input(in_fd, target)) status = error(ErrorKind::usage);
    if (status.ok() && target.in_place) {
        // A device or a pipe is written in place: there is no file to
        // replace. A block device holds data of its own, like a file.
        const mode_t type = target.info.st_mode & S_IFMT;
        if (type == S_IFDIR)
            status = error(ErrorKind::output_open, EISDIR);
        else if (type == S_IFBLK && !options.overwrite)
            status = error(ErrorKind::output_exists);
        else
            status = convert_in_place(in_fd, out_path, target, options, report);
    } else if (status.ok() && !options.overwrite && target.exists) {
        status = error(ErrorKind::output_exists);
    } else if (status.ok()) {
        TemporaryOutput output;
        bool announce = false;
        {
            // A signal between creating a named file and announcing its name
            // would leave the file behind: hold signals meanwhile, and let a
            // handler on another thread wait for the announcement.
            const NamingStep step;
            status = step.allowed() ? output.create(target.path.c_str())
                                    : make_error(ErrorKind::interrupted, EINTR, {});
            if (!status.ok()) {
                status.path = out_path;
                return status;
            }
            announce = options.on_temporary_file != nullptr && *output.temporary_path() != '\0';
            if (announce) options.on_temporary_file(output.temporary_path());
        }
        status = convert_fd(in_fd, output.fd(), options, report);
        if (status.ok())
            status = output.commit(options.overwrite);
        else
            output.discard();
        if (announce) options.on_temporary_file(nullptr);
        if (!status.ok() && !is_input_failure(status.kind)) status.path = out_path;
    }
    if (!status.ok() && status.path.empty() && !is_input_failure(status.kind))
        status.path = out_path;
    return status;
}

Status convert_file(const char* in_path, const char* out_path, const ConvertOptions& options,
                    ConvertReport* report) {
    const int in_fd = open(in_path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return make_error(ErrorKind::input_open, errno, in_path);
    struct stat info;
    Status status;
    if (fstat(in_fd, &info) == 0 && S_ISDIR(info.st_mode))
        status = make_error(ErrorKind::input_open, EISDIR, in_path);
    else
        status = convert_to_path(in_fd, out_path, options, report);
    close(in_fd);
    if (!status.ok() && status.path.empty()) status.path = in_path;
    return status;
}

}  // namespace quen
