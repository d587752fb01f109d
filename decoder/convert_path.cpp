// Path dispatch of the file edge: convert_to_path writes a new or regular
// output through a TemporaryOutput and an existing device or pipe in place;
// convert_file opens the input for it.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temporary_output.h"
#include "wave_file.h"

namespace quen {
namespace {

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; they arrive afterwards.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

bool path_is_existing_non_regular(const char* path, mode_t* mode) {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    *mode = info.st_mode;
    return !S_ISREG(info.st_mode);
}

}  // namespace

Status convert_to_path(int in_fd, const char* out_path, const ConvertOptions& options,
                       ConvertReport* report) {
    Status status;
    mode_t out_mode = 0;
    if (path_is_existing_non_regular(out_path, &out_mode)) {
        // A device or a pipe is written in place: there is no file to replace.
        if (S_ISDIR(out_mode)) return make_error(ErrorKind::output_open, EISDIR, out_path);
        const int out_fd = open(out_path, O_WRONLY | O_CLOEXEC);
        if (out_fd < 0) return make_error(ErrorKind::output_open, errno, out_path);
        status = convert_fd(in_fd, out_fd, options, report);
        if (close(out_fd) != 0 && status.ok())
            status = make_error(ErrorKind::output_write, errno, out_path);
    } else if (!options.overwrite && access(out_path, F_OK) == 0) {
        return make_error(ErrorKind::output_exists, 0, out_path);
    } else {
        TemporaryOutput output;
        {
            // A signal between creating the file and announcing its name
            // would leave the file behind: hold those signals meanwhile.
            const SignalsHeld held;
            status = output.create(out_path);
            if (!status.ok()) return status;
            if (options.on_temporary_file != nullptr)
                options.on_temporary_file(output.temporary_path());
        }
        status = convert_fd(in_fd, output.fd(), options, report);
        if (status.ok())
            status = output.commit(options.overwrite);
        else
            output.discard();
        if (options.on_temporary_file != nullptr) options.on_temporary_file(nullptr);
    }
    if (!status.ok() && status.path.empty() && status.kind != ErrorKind::input_read)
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
