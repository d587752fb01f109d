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
// what is missing with mode 0700. Empty, with *error set, on failure.
std::string cache_folder(std::string* error);

// The wave file's name for a Quen file: its last path component with the
// extension replaced by ".wav".
std::string wave_name_for(const std::string& quen_path);

}  // namespace quen::player
