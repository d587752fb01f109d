#include "player.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>

#include "event_loop.h"
#include "messages.h"
#include "playback.h"

namespace quen::player {
namespace {

// SDL's drivers that draw nowhere a person could see.
constexpr const char* kInvisibleDrivers[] = {"dummy", "offscreen", "evdev"};

class WindowHandler : public LoopHandler {
public:
    WindowHandler(SDL_Surface* screen, SDL_Surface* picture) : screen_(screen), picture_(picture) {}

    void playback() override { request_playback(); }

    // Black behind the picture, so that a smaller picture leaves black to its
    // right and below it; a larger one is clipped by the blit.
    void draw_frame() override {
        SDL_FillRect(screen_, nullptr, SDL_MapRGB(screen_->format, 0, 0, 0));
        SDL_Rect destination = {0, 0, 0, 0};
        SDL_BlitSurface(picture_, nullptr, screen_, &destination);
        SDL_Flip(screen_);
    }

private:
    SDL_Surface* screen_;
    SDL_Surface* picture_;
};

SDL_Surface* load_bmp(const char* path) { return SDL_LoadBMP_RW(SDL_RWFromFile(path, "rb"), 1); }

std::string current_video_driver() {
    char name[64] = {};
    if (SDL_VideoDriverName(name, sizeof name) == nullptr) return {};
    return name;
}

std::string invisible_driver_reason(const std::string& driver) {
    return "no display to open a window on (SDL fell back to its \"" + driver +
           "\" video driver; set SDL_VIDEODRIVER to insist on a driver)";
}

}  // namespace

bool video_driver_acceptable(const char* driver_name, const char* user_choice) {
    if (user_choice != nullptr && user_choice[0] != '\0') return true;
    for (const char* invisible : kInvisibleDrivers)
        if (std::strcmp(driver_name, invisible) == 0) return false;
    return true;
}

int run_player() {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        print_message(kInitFailedMessage, SDL_GetError());
        return 1;
    }
    std::atexit(SDL_Quit);
    const std::string driver = current_video_driver();
    if (!video_driver_acceptable(driver.c_str(), std::getenv("SDL_VIDEODRIVER"))) {
        print_message(kInitFailedMessage, invisible_driver_reason(driver));
        return 1;
    }
    SDL_Surface* screen = SDL_SetVideoMode(kWindowSize, kWindowSize, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (screen == nullptr) {
        print_message(kWindowFailedMessage, SDL_GetError());
        return 1;
    }
    // A missing icon is passed over: SDL then keeps its own.
    SDL_WM_SetIcon(load_bmp(kIconFile), nullptr);
    SDL_WM_SetCaption(kWindowCaption, nullptr);
    SDL_Surface* picture = load_bmp(kPictureFile);
    if (picture == nullptr) {
        print_message(kPictureFailedMessage, SDL_GetError());
        return 1;
    }
    WindowHandler handler(screen, picture);
    run_event_loop(handler);
    SDL_FreeSurface(picture);
    print_line(kExitedCleanlyMessage);
    return 0;
}

}  // namespace quen::player
