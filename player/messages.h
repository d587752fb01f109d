// The player's messages on standard output, each line flushed at once so that
// it reaches a redirected file promptly.
#pragma once

#include <string>

#include <quen/status.h>

namespace quen::player {

inline constexpr const char* kInitFailedMessage = "probleme avec l'initialisation SDL: %s\n";
inline constexpr const char* kWindowFailedMessage = "probleme avec la taille de la fenetre: %s\n";
inline constexpr const char* kPictureFailedMessage = "la premiere image casse les couilles: %s\n";
inline constexpr const char* kConversionFailedMessage = "probleme avec la conversion: %s\n";
inline constexpr const char* kHandOffFailedMessage = "probleme avec la lecture: %s\n";
inline constexpr const char* kSoundFailedMessage = "probleme avec le son: %s\n";
inline constexpr const char* kOutOfMemoryMessage = "probleme avec la memoire: %s\n";
inline constexpr const char* kSoundFileMessage = "probleme avec le fichier: %s\n";
inline constexpr const char* kCacheFolderMessage = "probleme avec le dossier cache: %s\n";
inline constexpr const char* kDemoMessage = "pas de lorvane.quen ici, la demo est jouee: %s\n";
inline constexpr const char* kExitedCleanlyMessage = "Exited cleanly\n";

// Prints format with reason in place of its one "%s", then flushes.
void print_message(const char* format, const std::string& reason);
// Prints a fixed line, then flushes.
void print_line(const char* text);

// "<path>: <message>", or the message alone when the status names no path.
std::string describe_conversion_failure(const Status& status);

}  // namespace quen::player
