// Path dispatch of the file edge: convert_to_path follows a symbolic link
// to the file it names and writes a new or regular output through a
// TemporaryOutput, and an existing device, pipe or /proc link in place;
// convert_file opens the input for it.
#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <quen/wave_file.h>
#include "output_target.h"
#include "signals_held.h"
#include "temporary_output.h"

namespace quen {
namespace {

Status error(ErrorKind kind, int error_number = 0) { return make_error(kind, error_number, {}); }

// True for a link of /proc, such as /proc/self/fd/1: what it names may have
// no name of its own (a pipe, a deleted file) or one from another process's
// view, so it is only ever opened through the link itself.
bool is_process_link(const std::string& path) {
    const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct statfs system;
    const bool proc = fstatfs(fd, &system) == 0 &&
                      static_cast<unsigned long>(system.f_type) == PROC_SUPER_MAGIC;
    close(fd);
    return proc;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rule the system applies to links in shared folders such as /tmp: a
// link in a sticky folder that anyone may write to is followed only when the
// follower or the folder's owner owns it. Following links by hand must not
// get around it.
bool may_follow(const std::string& path, const struct stat& link) {
    struct stat folder;
    if (stat(folder_of(path).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace

Status find_output_target(const char* out_path, OutputTarget* target) {
    std::string path = out_path;
    for (int links = 0;; ++links) {
        struct stat link;
        if (lstat(path.c_str(), &link) != 0) {
            if (errno != ENOENT) return error(ErrorKind::output_open, errno);
            break;  // a new file; its folder is checked when it is made
        }
        if (!S_ISLNK(link.st_mode)) break;
        if (links == 40) return error(ErrorKind::output_open, ELOOP);
        if (is_process_link(path)) {
            target->in_place = true;
            break;
        }
        if (!may_follow(path, link)) return error(ErrorKind::output_open, EACCES);
        char next[4096];
        const ssize_t length = readlink(path.c_str(), next, sizeof next);
        if (length < 0) return error(ErrorKind::output_open, errno);
        if (size_t(length) == sizeof next) return error(ErrorKind::output_open, ENAMETOOLONG);
        const std::string named(next, size_t(length));
        // A relative link is read from the link's own folder.
        const bool as_is = named.front() == '/' || path.find('/') == std::string::npos;
        path = as_is ? named : folder_of(path) + "/" + named;
    }
    target->path = path;
    target->exists = stat(path.c_str(), &target->info) == 0;
    if (target->exists && !S_ISREG(target->info.st_mode)) target->in_place = true;
    return {};
}

namespace {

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
            // would leave the file behind: hold signals meanwhile.
            const SignalsHeld held;
            status = output.create(target.path.c_str());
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
