// Where the player finds its pictures and puts the wave files of the sounds
// it is given.
#pragma once

#include <string>

namespace quen::player {

// The program's data folder: <folder of the executable>/../share/quen-player
// when it exists (an installed program, wherever it was moved), otherwise the
// source tree's assets folder (a program run from its build tree). Empty when
// neither exists.
std::string data_folder();

// name in the working directory when it exists there, else in the data
// folder when it exists there, else name itself (so that loading it fails
// with the usual message).
std::string find_data_file(const std::string& name);

// The cache folder for wave files: $XDG_CACHE_HOME/quen-player, or
// ~/.cache/quen-player when XDG_CACHE_HOME is unset or not absolute. Creates
// what is missing with mode 0700. A folder there that is not the user's own,
// or that others may write to, is not used: a fresh private folder beside
// it is (the same one for the rest of the run), and *warning says so.
// Empty, with *error set, on failure.
std::string cache_folder(std::string* error, std::string* warning = nullptr);

// Whether a folder can hold the user's files: a folder itself (not a link
// to one), of the user's own, that nobody else may write to.
bool is_private_folder(const std::string& path);

// The wave file's name for a Quen file: its last path component with the
// extension replaced by ".wav".
std::string wave_name_for(const std::string& quen_path);

}  // namespace quen::player
