// Following the links at the end of an output's name as the writer does
// (see output_target.h).
#include "output_target.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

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

}  // namespace quen
