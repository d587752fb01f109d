#include "playback.h"

#include <string>

#include "desktop_open.h"
#include "messages.h"
#include "wave_file.h"

namespace quen::player {

void request_playback() {
    const Status status = convert_file(kInputFile, kWaveFile);
    if (!status.ok()) {
        // Playing a stale or missing file would hide the failure.
        print_message(kConversionFailedMessage, describe_conversion_failure(status));
        return;
    }
    std::string reason;
    if (!open_with_desktop(kWaveFile, &reason)) print_message(kHandOffFailedMessage, reason);
}

}  // namespace quen::player
