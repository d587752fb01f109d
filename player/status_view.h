// What the window shows over its picture while a request is handled: an
// opaque band at the bottom with the state, the sound's name and, for
// playback in the window, a progress bar with elapsed and total time. Idle,
// the picture is left exactly as it is; ready, the band shows the key to
// press and the name of a sound other than the one the picture names.
#pragma once

#include <cstdint>
#include <string>

#include <SDL.h>

namespace quen::player {

enum class Phase { idle, ready, converting, handed_off, playing, paused, failed };

struct StatusView {
    Phase phase = Phase::idle;
    std::string name;    // the sound's file name
    std::string reason;  // why it failed, for Phase::failed
    uint64_t played_samples = 0;
    uint64_t total_samples = 0;
};

inline constexpr int kBandTop = 154;
inline constexpr uint8_t kBandColour[3] = {16, 18, 24};

// "M:SS / M:SS" for the samples played and the whole sound.
std::string progress_text(uint64_t played_samples, uint64_t total_samples);

// text as the pixel font can show it: upper case, other characters as
// blanks, shortened to at most max_letters: cut after a whole word, marked
// by "...", and inside a word only when the first word alone is too long.
std::string font_text(const std::string& text, size_t max_letters);

// Draws view over what the screen holds; does nothing for Phase::idle.
void draw_status(SDL_Surface* screen, const StatusView& view);

}  // namespace quen::player
