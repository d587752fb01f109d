// The temporary output and the scratch file (see temporary_output.h).
#include "temporary_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <quen/wave_file.h>
#include "signals_held.h"

namespace quen {
namespace {

std::atomic<int> g_naming_steps{0};
std::atomic<bool> g_naming_closed{false};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// True when open failed with O_TMPFILE only because the file system (or the
// kernel) cannot create unnamed files.
bool unnamed_files_unsupported(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// Six letters or digits, new at every call.
void random_letters(char out[7]) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> calls{0};
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits)) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (uint64_t(getpid()) << 40) ^ uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20);
    }
    bits += 0x9E3779B97F4A7C15u * calls.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < 6; ++i) {
        out[i] = kLetters[bits % 62];
        bits /= 62;
    }
    out[6] = '\0';
}

// The longest file name the folder takes.
size_t longest_name(int folder_fd) {
    const long longest = fpathconf(folder_fd, _PC_NAME_MAX);
    return longest > 7 && longest <= 255 ? size_t(longest) : 255;
}

// True when the file can be linked through /proc, the way an unnamed file
// gets a name without special privileges.
bool has_proc_link(int fd) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return access(link, F_OK) == 0;
}

bool link_unnamed(int fd, int folder_fd, const char* name) {
    if (linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, link, folder_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives a file that replaces another the old one's permissions, and its
// owner and group where that is allowed (root may; others may keep a group
// they belong to). Permissions meant for a group the file cannot keep are
// dropped rather than handed to another group.
void keep_owner_and_mode(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 0777;
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, uid_t(-1), old.st_gid) != 0)
        mode &= ~mode_t(070);
    if (fchmod(fd, mode) != 0) {
        // The file stays private: it still is a complete output.
    }
}

}  // namespace

// The count goes up before the door is looked at, and a handler closes the
// door before it looks at the count: one of the two always sees the other.
NamingStep::NamingStep() {
    g_naming_steps.fetch_add(1);
    allowed_ = !g_naming_closed.load();
}

NamingStep::~NamingStep() { g_naming_steps.fetch_sub(1); }

void close_temporary_naming() { g_naming_closed.store(true); }

bool temporary_naming_under_way() { return g_naming_steps.load() != 0; }

void TemporaryOutput::pick_temporary_name() {
    // The target's name, cut (not inside a character) to leave room for the
    // dot and six letters, so that a name of any legal length works.
    size_t keep = std::strlen(target_name_);
    const size_t room = longest_name(folder_fd_) - 7;
    if (keep > room) {
        keep = room;
        while (keep > 0 && (uint8_t(target_name_[keep]) & 0xC0) == 0x80) --keep;
    }
    std::memcpy(temp_name_, target_name_, keep);
    temp_name_[keep] = '.';
    random_letters(temp_name_ + keep + 1);
}

Status TemporaryOutput::create(const char* target_path, Naming naming) {
    discard();
    const size_t length = std::strlen(target_path);
    if (length == 0) return make_error(ErrorKind::output_open, ENOENT, target_path);
    if (length >= sizeof target_path_)
        return make_error(ErrorKind::output_open, ENAMETOOLONG, target_path);
    std::memcpy(target_path_, target_path, length + 1);
    // The file is made and renamed relative to the target's folder, so that
    // only the target's own name and path must fit the system's limits.
    const char* slash = std::strrchr(target_path_, '/');
    const char* name = slash == nullptr ? target_path_ : slash + 1;
    if (*name == '\0') return make_error(ErrorKind::output_open, EISDIR, target_path);
    const size_t folder_length = slash == nullptr ? 0 : size_t(slash - target_path_);
    const std::string folder = slash == nullptr        ? std::string(".")
                               : folder_length == 0 ? std::string("/")
                                                    : std::string(target_path_, folder_length);
    folder_fd_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        const int saved = errno;
        discard();
        return make_error(ErrorKind::output_open, saved, target_path);
    }
    if (std::strlen(name) > longest_name(folder_fd_)) {
        discard();
        return make_error(ErrorKind::output_open, ENAMETOOLONG, target_path);
    }
    std::memcpy(target_name_, name, std::strlen(name) + 1);

    // A file that replaces another starts private and takes the old one's
    // mode once it is complete enough to be ours; a new one gets the usual
    // mode under the umask.
    struct stat existing;
    const bool replaces =
        fstatat(folder_fd_, target_name_, &existing, 0) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = replaces ? 0600 : 0666;
    if (naming == Naming::unnamed_where_possible) {
        fd_ = openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0 && !has_proc_link(fd_)) {
            close(fd_);  // without /proc it might not be given a name
            fd_ = -1;
            errno = EOPNOTSUPP;
        }
        if (fd_ < 0 && !unnamed_files_unsupported(errno)) {
            const int saved = errno;
            discard();
            return make_error(ErrorKind::output_open, saved, target_path);
        }
        unnamed_ = fd_ >= 0;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        pick_temporary_name();
        fd_ = openat(folder_fd_, temp_name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int saved = errno;
        temp_name_[0] = '\0';
        discard();
        return make_error(ErrorKind::output_open, saved, target_path);
    }
    const size_t prefix = slash == nullptr ? 0 : folder_length + 1;  // with the slash
    if (!unnamed_ && prefix + std::strlen(temp_name_) < PATH_MAX) {
        // The full path, for a signal handler; a longer one would not reach
        // the file, which then only discard() can remove.
        std::memcpy(temp_path_, target_path_, prefix);
        std::memcpy(temp_path_ + prefix, temp_name_, std::strlen(temp_name_) + 1);
    }
    if (replaces) keep_owner_and_mode(fd_, existing);
    return {};
}

Status TemporaryOutput::commit(bool overwrite) {
    // No signal may end the process between linking and renaming, nor
    // between the rename and forgetting the temporary name; a handler on
    // another thread waits for the step to end.
    const NamingStep step;
    if (!step.allowed()) {
        discard();
        return make_error(ErrorKind::interrupted, EINTR, target_path_);
    }
    if (unnamed_) {
        bool linked = false;
        for (int attempt = 0; !linked && attempt < 100; ++attempt) {
            pick_temporary_name();
            linked = link_unnamed(fd_, folder_fd_, temp_name_);
            if (!linked && errno != EEXIST) break;
        }
        if (!linked) {
            const int saved = errno;
            temp_name_[0] = '\0';
            discard();
            return make_error(ErrorKind::output_write, saved, target_path_);
        }
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        const int saved = errno;
        discard();
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    int result = overwrite ? renameat(folder_fd_, temp_name_, folder_fd_, target_name_)
                           : renameat2(folder_fd_, temp_name_, folder_fd_, target_name_,
                                       RENAME_NOREPLACE);
    if (result != 0 && !overwrite && errno == EINVAL) {
        // Filesystems without the no-replace rename: a hard link fails just as atomically.
        result = linkat(folder_fd_, temp_name_, folder_fd_, target_name_, 0);
        if (result == 0) unlinkat(folder_fd_, temp_name_, 0);
    }
    if (result != 0) {
        const int saved = errno;
        discard();
        if (saved == EEXIST) return make_error(ErrorKind::output_exists, 0, target_path_);
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    temp_name_[0] = '\0';
    discard();
    return {};
}

void TemporaryOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temp_name_[0] != '\0' && folder_fd_ >= 0) unlinkat(folder_fd_, temp_name_, 0);
    temp_name_[0] = '\0';
    temp_path_[0] = '\0';
    if (folder_fd_ >= 0) close(folder_fd_);
    folder_fd_ = -1;
    unnamed_ = false;
}

int open_scratch_file(const char* folder) {
    const int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || !unnamed_files_unsupported(errno)) return fd;
    std::string name = std::string(folder) + "/quen2wav-copy.XXXXXX";
    const NamingStep step;
    if (!step.allowed()) {
        errno = EINTR;
        return -1;
    }
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}

}  // namespace quen
