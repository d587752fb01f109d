// Standard input, output and error made open before anything else opens a
// file: otherwise the first file opened would take a closed one's number,
// and a temporary output could be read as the input or receive messages.
#pragma once

namespace quen {

struct StandardStreams {
    bool closed[3] = {false, false, false};  // closed at start, now /dev/null
};

// Occupies each closed descriptor 0-2 with /dev/null and tells which were
// closed; false when that cannot be done.
bool open_standard_streams(StandardStreams* streams);

}  // namespace quen
