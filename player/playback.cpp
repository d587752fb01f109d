#include "playback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <quen/wave_file.h>
#include "data_files.h"
#include "messages.h"
#include "process_guard.h"

namespace quen::player {

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

Sound choose_sound(const PlayerOptions& options) {
    if (!options.file.empty()) {
        const size_t slash = options.file.rfind('/');
        return {options.file, slash == std::string::npos ? options.file : options.file.substr(slash + 1)};
    }
    const std::string folder = data_folder();
    if (exists(kInputFile) || folder.empty() || !exists(folder + "/" + kInputFile))
        return {kInputFile, kInputFile, true, false};
    return {folder + "/" + kInputFile, std::string("demo: ") + kInputFile, false, true};
}

// Looked at without opening it: opening a FIFO would count as its reader.
bool sound_readable(const Sound& sound, std::string* reason) {
    struct stat info;
    int error_number = 0;
    if (stat(sound.input.c_str(), &info) != 0 || access(sound.input.c_str(), R_OK) != 0)
        error_number = errno;
    else if (S_ISDIR(info.st_mode))
        error_number = EISDIR;
    if (error_number == 0) return true;
    *reason = describe_conversion_failure(make_error(ErrorKind::input_open, error_number, sound.input));
    return false;
}

bool choose_target(const PlayerOptions& options, PlaybackTarget* target, std::string* reason) {
    const Sound sound = choose_sound(options);
    if (sound.fixed) {
        *target = {kInputFile, kWaveFile, kWaveFile, kInputFile};
        return true;
    }
    std::string warning;
    const std::string folder = cache_folder(reason, &warning);
    if (!warning.empty()) print_message(kCacheFolderMessage, warning);
    if (folder.empty()) return false;
    const std::string wave = folder + "/" + wave_name_for(sound.input);
    *target = {sound.input, wave, wave, sound.shown_name, true};
    return true;
}

namespace {

// The converter writes a device or a pipe named as its output in place: a
// FIFO would hold the conversion until something reads it.
bool is_other_than_file_or_folder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Whether the wave file exists as a regular file while the folder refused
// a temporary file beside it.
bool temporary_file_refused(const Status& status, const std::string& wave) {
    struct stat info;
    return status.kind == ErrorKind::output_open && (status.error_number == EACCES || status.error_number == EPERM) &&
           stat(wave.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Rewrites the wave file itself, for a folder where no temporary file can
// be made but the file can be written. A failure part-way leaves the file
// incomplete: it holds only what a conversion made, and the next request
// makes it again.
Status rewrite_in_place(const PlaybackTarget& target, const ConvertOptions& options) {
    const int in_fd = open(target.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return make_error(ErrorKind::input_open, errno, target.input);
    Status status;
    const int out_fd = open(target.wave.c_str(),
                            O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (target.in_cache ? O_NOFOLLOW : 0));
    struct stat info;
    if (out_fd < 0) {
        status = make_error(ErrorKind::output_open, errno, target.wave);
    } else if (fstat(out_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status = make_error(ErrorKind::output_open, EINVAL, target.wave);
    } else if (ftruncate(out_fd, 0) != 0) {
        status = make_error(ErrorKind::output_write, errno, target.wave);
    } else {
        status = convert_fd(in_fd, out_fd, options);
        if (!status.ok() && status.path.empty()) status.path = status.kind == ErrorKind::input_read ? target.input : target.wave;
    }
    if (out_fd >= 0 && close(out_fd) != 0 && status.ok()) status = make_error(ErrorKind::output_write, errno, target.wave);
    close(in_fd);
    return status;
}

}  // namespace

bool convert_for_playback(const PlaybackTarget& target, std::string* reason, Converter convert) {
    // The wave file is made in the private folder itself, never through a
    // link found at its name.
    struct stat link;
    if (target.in_cache && lstat(target.wave.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        unlink(target.wave.c_str()) != 0) {
        *reason = target.wave + ": cannot remove the link in its place: " + std::strerror(errno);
        return false;
    }
    if (is_other_than_file_or_folder(target.wave)) {
        *reason = target.wave + ": not a regular file, so it is not written";
        return false;
    }
    ConvertOptions options;
    options.on_temporary_file = note_temporary_file;
    try {
        Status status = convert(target.input.c_str(), target.wave.c_str(), options, nullptr);
        if (temporary_file_refused(status, target.wave)) {
            const Status in_place = rewrite_in_place(target, options);
            if (in_place.ok() || in_place.kind != ErrorKind::output_open) status = in_place;
        }
        if (status.ok()) return true;
        *reason = describe_conversion_failure(status);
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
    }
    return false;
}

}  // namespace quen::player
