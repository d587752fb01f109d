// The temporary output (see temporary_output.h).
#include "temporary_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quen {

// Makes a uniquely named file beside the target, which commit() renames to the target and
// discard() removes. The three share two marks, an open descriptor and a non-empty temporary path;
// whatever an earlier call left is dropped first.
Status TemporaryOutput::create(const char* target_path) {
    discard();
    const size_t length = std::strlen(target_path);
    if (length == 0 || length >= sizeof target_path_)
        return make_error(ErrorKind::output_open, ENAMETOOLONG, target_path);
    std::memcpy(target_path_, target_path, length + 1);
    // The suffix adds 7 characters, so even a target of 4095 fits within the 16 spare bytes.
    std::snprintf(temp_path_, sizeof temp_path_, "%s.XXXXXX", target_path);
    fd_ = mkostemp(temp_path_, O_CLOEXEC);
    if (fd_ < 0) {
        const int saved = errno;
        temp_path_[0] = '\0';
        return make_error(ErrorKind::output_open, saved, target_path);
    }
    // mkstemp makes the file private; a finished wave file gets the usual mode.
    const mode_t mask = umask(0);
    // umask() tells the mask only by setting a new one, so the old one is put back at once; 022
    // gives mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    return {};
}

Status TemporaryOutput::commit(bool overwrite) {
    const int fd = fd_;
    // Cleared before closing, so that discard() cannot close the same number again.
    fd_ = -1;
    if (close(fd) != 0) {
        const int saved = errno;
        discard();
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    int result = overwrite ? rename(temp_path_, target_path_)
                           : renameat2(AT_FDCWD, temp_path_, AT_FDCWD, target_path_, RENAME_NOREPLACE);
    if (result != 0 && !overwrite && errno == EINVAL) {
        // Filesystems without the no-replace rename: a hard link fails just as atomically.
        result = link(temp_path_, target_path_);
        // After the link the file has two names; the temporary one goes.
        if (result == 0) unlink(temp_path_);
    }
    if (result != 0) {
        const int saved = errno;
        discard();
        if (saved == EEXIST) return make_error(ErrorKind::output_exists, 0, target_path_);
        return make_error(ErrorKind::output_write, saved, target_path_);
    }
    // Leaves the destructor nothing to unlink.
    temp_path_[0] = '\0';
    return {};
}

void TemporaryOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (temp_path_[0] != '\0') unlink(temp_path_);
    temp_path_[0] = '\0';
}

}  // namespace quen
