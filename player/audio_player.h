// Plays a wave file through SDL's audio, streaming: a reader thread fills a
// fixed ring from the file, and SDL's audio callback only copies from the
// ring. Memory stays the same whatever the file's length.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>

#include "notices.h"
#include "sample_ring.h"

namespace quen::player {

class AudioPlayer {
public:
    explicit AudioPlayer(std::shared_ptr<Inbox> inbox);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Stops whatever plays and starts path from its beginning. The reader
    // posts playback_tick notices while it plays, then playback_ended (or
    // playback_failed), all for request. False with *reason when the file
    // or the audio device cannot be opened.
    bool start(const std::string& path, uint64_t request, std::string* reason);
    // Stops the sound at once and closes the device.
    void stop();
    bool active() const { return active_; }
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    uint64_t played_samples() const { return played_bytes_.load(std::memory_order_relaxed) / 2; }
    uint64_t total_samples() const { return total_bytes_ / 2; }

private:
    static void SDLCALL fill(void* self, Uint8* stream, int length);
    void feed();
    // Fills the ring from the file as far as it has room; false on a read error.
    bool read_ahead();
    bool open_device(std::string* reason);

    std::shared_ptr<Inbox> inbox_;
    SampleRing ring_;
    std::unique_ptr<unsigned char[]> chunk_;
    std::thread reader_;
    int fd_ = -1;
    uint64_t request_ = 0;
    uint64_t data_offset_ = 0;
    uint64_t total_bytes_ = 0;
    // Of the reading side: the loop's thread before the reader starts, then the reader's.
    uint64_t read_bytes_ = 0;
    bool end_reached_ = false;
    int read_error_ = 0;
    bool active_ = false;
    bool paused_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> paused_flag_{false};
    std::atomic<uint64_t> played_bytes_{0};
    // Callbacks that found the ring empty: once the file is read to its end,
    // two of them mean that its last samples have gone to the device.
    std::atomic<uint64_t> starved_calls_{0};
};

}  // namespace quen::player
