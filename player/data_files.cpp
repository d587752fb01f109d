#include "data_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quen::player {
namespace {

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string executable_folder() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string executable(path, size_t(length));
    return executable.substr(0, executable.rfind('/'));
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // HOME counts only when absolute; otherwise the user's password entry decides, and an empty
    // result means that neither gave a folder.
    if (home != nullptr && home[0] == '/') return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Creates path and any missing folder above it, each with mode 0700, unless
// a folder is there already.
bool make_private_folder(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_directory(path))) return true;
    // mkdir makes one level only, so ENOENT means a folder above is missing: that one is made
    // first, then this one is tried again. For /a/b/c with only /a there, b is made before c.
    if (errno == ENOENT) {
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0 && make_private_folder(path.substr(0, slash), error) &&
            (mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && is_directory(path))))
            return true;
        // The deeper call has already named the folder that failed; its message is kept.
        if (!error->empty()) return false;
    }
    *error = path + ": cannot create the cache folder: " + std::strerror(errno == EEXIST ? ENOTDIR : errno);
    return false;
}

}  // namespace

std::string data_folder() {
    const std::string installed = executable_folder() + "/../share/quen-player";
    if (is_directory(installed)) return installed;
#ifdef QUEN_PLAYER_SOURCE_ASSETS
    if (is_directory(QUEN_PLAYER_SOURCE_ASSETS)) return QUEN_PLAYER_SOURCE_ASSETS;
#endif
    return {};
}

std::string find_data_file(const std::string& name) {
    if (exists(name)) return name;
    const std::string folder = data_folder();
    if (!folder.empty() && exists(folder + "/" + name)) return folder + "/" + name;
    return name;
}

bool is_private_folder(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// A fresh folder of mode 0700 beside an untrusted one, made once for each
// untrusted folder, so that every request of a run finds its wave file there.
std::string private_folder_beside(const std::string& untrusted, std::string* error) {
    static std::string replaced;
    static std::string replacement;
    if (replaced == untrusted && is_private_folder(replacement)) return replacement;
    std::string pattern = untrusted + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = pattern + ": cannot create a private cache folder: " + std::strerror(errno);
        return {};
    }
    replaced = untrusted;
    replacement = pattern;
    return replacement;
}

}  // namespace

std::string cache_folder(std::string* error, std::string* warning) {
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg_cache != nullptr && xdg_cache[0] == '/') {
        base = xdg_cache;
    } else {
        const std::string home = home_folder();
        if (home.empty()) {
            *error = "no home folder to keep the wave file in";
            return {};
        }
        base = home + "/.cache";
    }
    const std::string folder = base + "/quen-player";
    if (!make_private_folder(base, error)) return {};
    // Another user may have made the folder first, in a shared base such as
    // /tmp, to read or swap the wave files or plant links in it.
    if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || is_private_folder(folder)) {
        if (!make_private_folder(folder, error)) return {};
        return folder;
    }
    const std::string replacement = private_folder_beside(folder, error);
    if (!replacement.empty() && warning != nullptr)
        *warning = folder + ": not a private folder of this user, so " + replacement + " is used instead";
    return replacement;
}

std::string wave_name_for(const std::string& quen_path) {
    std::string name = quen_path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Without a slash, npos + 1 wraps to 0 and keeps the whole name.
    name = name.substr(name.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") name = "sound";
    // A leading dot starts no extension: "a.b.quen" gives "a.b.wav", but ".quen" gives
    // ".quen.wav".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".wav";
}

}  // namespace quen::player
