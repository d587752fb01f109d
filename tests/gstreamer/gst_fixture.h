// What the quendec tests share: GStreamer started once per process on the
// plugin of this build, pipelines that pull a file through the element into
// an appsink, and checks of buffers against an independent computation.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gst_test {

constexpr uint64_t kRate = 44100;

// The time of sample n, computed directly: n / 44100 seconds rounded down to
// the nanosecond, whole seconds apart so that nothing overflows.
inline uint64_t time_of(uint64_t n) {
    return n / kRate * 1000000000u + n % kRate * 1000000000u / kRate;
}

// Starts GStreamer with the plugin of this build and a registry in a
// scratch folder of this process's own (removed at exit).
void start_gstreamer();

// A buffer as it came out of the element.
struct Stamp {
    uint64_t pts, duration, offset, offset_end;
    size_t bytes;
    bool discont;
};

// Everything pulled from an appsink or a harness until the end.
struct Pulled {
    std::vector<uint8_t> bytes;
    std::vector<Stamp> stamps;
    std::vector<GstSegment> segments;  // each new segment met, in order
    bool eos = false;
};

void take_buffer(Pulled& pulled, GstBuffer* buffer);

// Checks that the buffers carry their samples' exact times, durations and
// offsets, follow one another from sample `first`, and that the first is
// marked as a discontinuity.
void expect_exact_stamps(const Pulled& pulled, uint64_t first);

// filesrc location=PATH ! quendec ! [FILTER !] appsink, not synchronised to
// the clock. The appsink holds few buffers, so the element streams only as
// fast as the test pulls.
class FilePipeline {
public:
    explicit FilePipeline(const std::string& path, const std::string& filter = {});
    // Any pipeline with an appsink named "out" (or a playbin with one as its
    // audio sink); the decoder is the quendec in it, wherever a bin has put
    // it once the pipeline has started.
    struct Launch {
        std::string description;
    };
    explicit FilePipeline(const Launch& launch);
    ~FilePipeline();
    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;

    // Sets the state and waits for it (at most 10 s).
    GstStateChangeReturn set_state(GstState state);
    // Pulls samples until EOS (or `max_buffers`); 10 s without one fails.
    // With until_eos false, a second without one ends quietly.
    Pulled pull(size_t max_buffers = SIZE_MAX, bool until_eos = true);
    // The next message of `types` on the bus within `seconds`, or nullptr.
    GstMessage* wait_message(GstMessageType types, double seconds);
    // The quendec inside the pipeline's bins, or nullptr (not a new ref).
    GstElement* find_decoder();

    void launch(const std::string& description);

    GstElement* pipeline = nullptr;
    GstElement* decoder = nullptr;
    GstElement* sink = nullptr;
};

}  // namespace gst_test
