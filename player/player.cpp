#include "player.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <SDL.h>

#include "audio_player.h"
#include "data_files.h"
#include "desktop_open.h"
#include "event_loop.h"
#include "messages.h"
#include "notices.h"
#include "picture_check.h"
#include "process_guard.h"
#include "playback.h"
#include "status_view.h"

namespace quen::player {
namespace {

// Larger icons are passed over: the request that sets one must fit what an
// X server accepts (2100 x 2100 is refused), and desktops show them small.
constexpr int kLargestIcon = 1024;

// SDL's drivers that draw nowhere a person could see.
constexpr const char* kInvisibleDrivers[] = {"dummy", "offscreen", "evdev"};

// The window's side of a request: converting on a worker thread, then
// handing the wave file to the desktop or playing it in the window, and
// showing which of these is going on.
class WindowHandler : public LoopHandler {
public:
    // A sound other than the one the picture names is shown by name while
    // the window waits; one that cannot be read is reported at once.
    WindowHandler(const PlayerOptions& options, SDL_Surface* screen, SDL_Surface* picture, const Sound& sound,
                  const std::string& unreadable)
        : options_(options), screen_(screen), picture_(picture), inbox_(std::make_shared<Inbox>()), audio_(inbox_),
          rest_(sound.fixed ? Phase::idle : Phase::ready) {
        view_ = {rest_, sound.shown_name, {}, 0, 0};
        if (!unreadable.empty()) {
            view_.phase = Phase::failed;
            view_.reason = unreadable;
        }
    }
    ~WindowHandler() override { finish(); }

    void playback() override {
        // A new request stops the sound at once; its file plays from the start.
        audio_.stop();
        ++request_;
        std::string reason;
        if (!choose_target(options_, &target_, &reason)) {
            fail(kConversionFailedMessage, reason);
            return;
        }
        view_ = {Phase::converting, target_.shown_name, {}, 0, 0};
        const uint64_t request = request_;
        const PlaybackTarget target = target_;
        std::shared_ptr<Inbox> inbox = inbox_;
        try {
            worker_ = std::thread([request, target, inbox] {
                Notice done{Notice::Kind::conversion_done, request, false, 0, {}};
                done.failed = !convert_for_playback(target, &done.reason);
                inbox->post(std::move(done));
            });
            converting_ = true;
        } catch (const std::system_error& error) {
            fail(kConversionFailedMessage, std::string("cannot start the conversion: ") + error.what());
        }
    }

    void toggle_pause() override {
        if (!audio_.active()) return;
        audio_.set_paused(!audio_.paused());
        view_.phase = audio_.paused() ? Phase::paused : Phase::playing;
    }

    bool busy() override { return converting_; }
    bool has_news() override { return inbox_->pending(); }

    void service() override {
        for (const Notice& notice : inbox_->take_all())
            if (notice.request == request_) handle(notice);
    }

    // Black behind the picture, so that a smaller picture leaves black to its
    // right and below it; a larger one is clipped by the blit.
    void draw_frame() override {
        SDL_FillRect(screen_, nullptr, SDL_MapRGB(screen_->format, 0, 0, 0));
        SDL_Rect destination = {0, 0, 0, 0};
        SDL_BlitSurface(picture_, nullptr, screen_, &destination);
        if (audio_.active()) {
            view_.played_samples = audio_.played_samples();
            view_.total_samples = audio_.total_samples();
        }
        draw_status(screen_, view_);
        SDL_Flip(screen_);
    }

    // Stops the sound and waits for a conversion still running.
    void finish() {
        audio_.stop();
        if (worker_.joinable()) worker_.join();
    }

private:
    void handle(const Notice& notice) {
        switch (notice.kind) {
        case Notice::Kind::conversion_done:
            worker_.join();
            converting_ = false;
            if (notice.failed)
                fail(kConversionFailedMessage, notice.reason);
            else if (options_.play_here)
                play_here();
            else
                hand_off();
            break;
        case Notice::Kind::opener_ended:
            if (view_.phase != Phase::handed_off) break;
            if (notice.exit_status == 0) {
                view_.phase = rest_;
            } else {
                // xdg-open found nothing that could play it: play it here.
                print_message(kHandOffFailedMessage,
                              "xdg-open ended with status " + std::to_string(notice.exit_status));
                play_here();
            }
            break;
        case Notice::Kind::playback_tick: break;
        case Notice::Kind::playback_ended:
            audio_.stop();
            view_.phase = rest_;
            break;
        case Notice::Kind::playback_failed:
            audio_.stop();
            fail(kSoundFailedMessage, notice.reason);
            break;
        }
    }

    void hand_off() {
        std::string reason;
        const uint64_t request = request_;
        std::shared_ptr<Inbox> inbox = inbox_;
        const bool started = open_with_desktop(target_.hand_off_name.c_str(), &reason, [request, inbox](int status) {
            inbox->post({Notice::Kind::opener_ended, request, false, status, {}});
        });
        if (started) {
            view_.phase = Phase::handed_off;
            return;
        }
        print_message(kHandOffFailedMessage, reason);
        play_here();
    }

    void play_here() {
        std::string reason;
        if (!audio_.start(target_.wave, request_, &reason)) {
            fail(kSoundFailedMessage, reason);
            return;
        }
        view_.phase = Phase::playing;
    }

    void fail(const char* message, const std::string& reason) {
        print_message(message, reason);
        view_.phase = Phase::failed;
        view_.reason = reason;
    }

    const PlayerOptions& options_;
    SDL_Surface* screen_;
    SDL_Surface* picture_;
    std::shared_ptr<Inbox> inbox_;
    AudioPlayer audio_;
    std::thread worker_;
    bool converting_ = false;
    uint64_t request_ = 0;
    Phase rest_;  // what the window shows while no request is handled
    PlaybackTarget target_;
    StatusView view_;
};

SDL_Surface* load_bmp(const std::string& path) { return SDL_LoadBMP_RW(SDL_RWFromFile(path.c_str(), "rb"), 1); }

// The icon, or null when it is missing, unreadable, declares more than its
// file holds, or is too large to be set.
SDL_Surface* load_icon() {
    const std::string path = find_data_file(kIconFile);
    std::string ignored;
    if (!picture_fits_its_file(path, &ignored)) return nullptr;
    SDL_Surface* icon = load_bmp(path);
    if (icon != nullptr && (icon->w > kLargestIcon || icon->h > kLargestIcon)) {
        SDL_FreeSurface(icon);
        return nullptr;
    }
    return icon;
}

// The background picture; null with *reason when it cannot be had.
SDL_Surface* load_picture(std::string* reason) {
    const std::string path = find_data_file(kPictureFile);
    if (!picture_fits_its_file(path, reason)) return nullptr;
    SDL_Surface* picture = load_bmp(path);
    if (picture == nullptr) *reason = SDL_GetError();
    return picture;
}

std::string current_video_driver() {
    char name[64] = {};
    if (SDL_VideoDriverName(name, sizeof name) == nullptr) return {};
    return name;
}

}  // namespace

bool video_driver_acceptable(const char* driver_name, const char* user_choice) {
    if (user_choice != nullptr && user_choice[0] != '\0') return true;
    for (const char* invisible : kInvisibleDrivers)
        if (std::strcmp(driver_name, invisible) == 0) return false;
    return true;
}

std::string no_display_reason(const char* display) {
    if (display == nullptr || display[0] == '\0')
        return "DISPLAY is not set, so there is no screen to open the window on; start the player "
               "from a desktop session, or set DISPLAY to a running X server";
    return std::string("cannot reach the X server of DISPLAY=") + display +
           "; check that it is running and that this user may use it";
}

int run_player(const PlayerOptions& options) {
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        print_message(kInitFailedMessage, SDL_GetError());
        return 1;
    }
    std::atexit(SDL_Quit);
    arm_exit_guard();
    const std::string driver = current_video_driver();
    if (!video_driver_acceptable(driver.c_str(), std::getenv("SDL_VIDEODRIVER"))) {
        print_message(kInitFailedMessage, no_display_reason(std::getenv("DISPLAY")));
        disarm_exit_guard();
        return 1;
    }
    SDL_Surface* screen = SDL_SetVideoMode(kWindowSize, kWindowSize, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (screen == nullptr) {
        print_message(kWindowFailedMessage, SDL_GetError());
        disarm_exit_guard();
        return 1;
    }
    // A missing icon is passed over: SDL then keeps its own.
    SDL_WM_SetIcon(load_icon(), nullptr);
    SDL_WM_SetCaption(kWindowCaption, nullptr);
    std::string reason;
    SDL_Surface* picture = load_picture(&reason);
    if (picture == nullptr) {
        print_message(kPictureFailedMessage, reason);
        disarm_exit_guard();
        return 1;
    }
    const Sound sound = choose_sound(options);
    if (sound.demo) print_message(kDemoMessage, sound.input);
    std::string unreadable;
    if (!sound.fixed && !sound_readable(sound, &unreadable)) print_message(kSoundFileMessage, unreadable);
    {
        WindowHandler handler(options, screen, picture, sound, unreadable);
        run_event_loop(handler);
        handler.finish();
    }
    SDL_FreeSurface(picture);
    print_line(kExitedCleanlyMessage);
    disarm_exit_guard();
    return 0;
}

}  // namespace quen::player
