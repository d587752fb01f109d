#include "playback.h"

#include <sys/stat.h>

#include "data_files.h"
#include "messages.h"
#include "wave_file.h"

namespace quen::player {

bool choose_target(const PlayerOptions& options, PlaybackTarget* target, std::string* reason) {
    if (options.file.empty()) {
        *target = {kInputFile, kWaveFile, kWaveFile, kInputFile};
        return true;
    }
    const std::string folder = cache_folder(reason);
    if (folder.empty()) return false;
    const std::string wave = folder + "/" + wave_name_for(options.file);
    const size_t slash = options.file.rfind('/');
    *target = {options.file, wave, wave, slash == std::string::npos ? options.file : options.file.substr(slash + 1)};
    return true;
}

bool convert_for_playback(const PlaybackTarget& target, std::string* reason) {
    const Status status = convert_file(target.input.c_str(), target.wave.c_str());
    if (status.ok()) return true;
    *reason = describe_conversion_failure(status);
    return false;
}

}  // namespace quen::player
