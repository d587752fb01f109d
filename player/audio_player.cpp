/*
 * Plays the samples of a wave file through SDL by way of a ring buffer. start() reads the layout,
 * fills the ring on the caller's thread and opens the device; then a reader thread refills the
 * ring while SDL's callback drains it. The ring thus has one writer at a time and one reader.
 * Ticks, the end and read failures are posted to the inbox with the request number given to
 * start(). Playback that ends or fails by itself leaves the player active, so stop() must still
 * close the device, join the thread and close the file.
 */
#include "audio_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "wave_layout.h"

namespace quen::player {
namespace {

constexpr size_t kRingBytes = size_t(1) << 18;  // about 3 s of sound
constexpr size_t kChunkBytes = size_t(1) << 15;
constexpr Uint16 kDeviceSamples = 2048;         // about 46 ms per callback
constexpr auto kFeedPause = std::chrono::milliseconds(10);
constexpr auto kTickEvery = std::chrono::milliseconds(100);

}  // namespace

AudioPlayer::AudioPlayer(std::shared_ptr<Inbox> inbox)
    : inbox_(std::move(inbox)), ring_(kRingBytes), chunk_(new unsigned char[kChunkBytes]) {}

AudioPlayer::~AudioPlayer() { stop(); }

bool AudioPlayer::open_device(std::string* reason) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        *reason = SDL_GetError();
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;  // the wave file's own sample format
    wanted.channels = 1;
    wanted.samples = kDeviceSamples;
    wanted.callback = &AudioPlayer::fill;
    wanted.userdata = this;
    // No obtained format asked for: SDL converts to whatever the device takes.
    if (SDL_OpenAudio(&wanted, nullptr) < 0) {
        *reason = SDL_GetError();
        return false;
    }
    return true;
}

bool AudioPlayer::start(const std::string& path, uint64_t request, std::string* reason) {
    // The earlier reader thread and callback must be gone before the ring, the counters and fd_
    // are set anew below.
    stop();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        *reason = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    WaveLayout layout;
    std::string layout_problem;
    if (!S_ISREG(info.st_mode) || !read_wave_layout(fd, uint64_t(info.st_size), &layout, &layout_problem)) {
        *reason = path + ": " + (S_ISREG(info.st_mode) ? layout_problem : std::string("not a regular file"));
        close(fd);
        return false;
    }
    ring_.reset();
    played_bytes_ = 0;
    starved_calls_ = 0;
    stopping_ = false;
    paused_flag_ = false;
    paused_ = false;
    fd_ = fd;
    request_ = request;
    data_offset_ = layout.data_offset;
    // An odd last byte is half a sample and is left out: 1001 data bytes become 1000.
    total_bytes_ = layout.data_bytes & ~uint64_t(1);
    read_bytes_ = 0;
    end_reached_ = false;
    // The first seconds are read here, so that the device starts on a full ring.
    if (!read_ahead()) {
        *reason = path + ": cannot read the wave file: " + std::strerror(read_error_);
    } else if (open_device(reason)) {
        // The thread starts only after the device has opened, so the failure path below has just
        // the file to close.
        reader_ = std::thread(&AudioPlayer::feed, this);
        active_ = true;
        // SDL opens the device paused; the callback begins to run here.
        SDL_PauseAudio(0);
        return true;
    }
    close(fd_);
    fd_ = -1;
    return false;
}

void AudioPlayer::stop() {
    if (!active_) return;
    // Closing the device first: no callback runs once it returns.
    SDL_CloseAudio();
    stopping_ = true;
    // The reader looks at stopping_ after each pause. Joining comes before closing the file
    // because the thread may still be reading from it.
    reader_.join();
    close(fd_);
    fd_ = -1;
    active_ = false;
    paused_ = false;
}

void AudioPlayer::set_paused(bool paused) {
    if (!active_) return;
    paused_ = paused;
    // The reader thread looks at this flag to hold back ticks during a pause.
    paused_flag_ = paused;
    SDL_PauseAudio(paused ? 1 : 0);
}

void SDLCALL AudioPlayer::fill(void* self, Uint8* stream, int length) {
    auto* player = static_cast<AudioPlayer*>(self);
    const size_t wanted = size_t(length);
    const size_t got = player->ring_.read(stream, wanted);
    if (got < wanted) {
        std::memset(stream + got, 0, wanted - got);  // silence
        // feed() watches this count to tell when the last samples have left the ring.
        player->starved_calls_.fetch_add(1, std::memory_order_relaxed);
    }
    player->played_bytes_.fetch_add(got, std::memory_order_relaxed);
}

bool AudioPlayer::read_ahead() {
    // Reading only when a full chunk fits means the write below cannot overrun the ring.
    while (!end_reached_ && ring_.writable() >= kChunkBytes) {
        const uint64_t left = total_bytes_ - read_bytes_;
        const size_t want = size_t(std::min<uint64_t>(left, kChunkBytes));
        const ssize_t got = want == 0 ? 0 : pread(fd_, chunk_.get(), want, off_t(data_offset_ + read_bytes_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            read_error_ = errno;
            return false;
        }
        read_bytes_ += uint64_t(got);
        // Reached when all data bytes are read, and also when the file turns out shorter than its
        // header says.
        if (got == 0) end_reached_ = true;
        ring_.write(chunk_.get(), size_t(got) & ~size_t(1));  // fits: room was checked
    }
    return true;
}

void AudioPlayer::feed() {
    uint64_t starved_at_end = 0;
    auto last_tick = std::chrono::steady_clock::now();
    while (!stopping_) {
        if (!read_ahead()) {
            inbox_->post({Notice::Kind::playback_failed, request_, true, 0,
                          std::string("cannot read the wave file: ") + std::strerror(read_error_)});
            return;
        }
        if (end_reached_ && ring_.readable() == 0) {
            const uint64_t starved = starved_calls_.load(std::memory_order_relaxed);
            // An empty ring does not mean that the device has finished. If 5 calls had starved
            // when this was first seen, 6 is stored and the end is posted at 7, two short
            // callbacks later; the first of them may be the one that took the last bytes. Storing
            // one more than the count keeps 0 free to mean "not seen yet".
            if (starved_at_end == 0) starved_at_end = starved + 1;
            if (starved > starved_at_end) {
                inbox_->post({Notice::Kind::playback_ended, request_, false, 0, {}});
                return;
            }
        }
        std::this_thread::sleep_for(kFeedPause);
        const auto now = std::chrono::steady_clock::now();
        if (now - last_tick >= kTickEvery && !paused_flag_) {
            last_tick = now;
            inbox_->post({Notice::Kind::playback_tick, request_, false, 0, {}});
        }
    }
}

}  // namespace quen::player
