/*
 * Writes the player's messages to standard output and words failed conversions.
 */
#include "messages.h"

#include <cstdio>

namespace quen::player {

void print_message(const char* format, const std::string& reason) {
    // The reason is an argument, so percent signs in it print literally.
    std::printf(format, reason.c_str());
    std::fflush(stdout);
}

void print_line(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

std::string describe_conversion_failure(const Status& status) {
    if (status.path.empty()) return status.message();
    return status.path + ": " + status.message();
}

}  // namespace quen::player
