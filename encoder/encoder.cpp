#include <quen/encoder.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact_chain.h"
#include "glide_blocks.h"
#include "records.h"
#include "sample_count.h"
#include "segment_search.h"

namespace quen {
namespace {

using encoding::PlannedSegment;
using encoding::Segment;

// Samples planned together, and those at a window's end whose segments are
// planned again with the next window, so that a window's end is no boundary.
constexpr size_t kWindow = 16384;
constexpr size_t kOverlap = 2048;
// The shortest stretch of an exact chain kept where the chain breaks.
constexpr size_t kShortestChain = 256;
// An exact chain may run one glide past the window: the longest glide.
constexpr size_t kLookahead = encoding::kHighestStorable + 2;

// Segments per turning point of the sound, by quality 1 to 9. At 5 one, so
// that the stream takes no more bytes than a segment from each turning point
// to the next: what a window leaves unspent goes to the next one.
constexpr double kSegmentsPerTurn[] = {0.25, 0.35, 0.5, 0.7, 1.0, 1.3, 1.7, 2.2, 3.0};

int clamp_quality(int quality) { return std::clamp(quality, 1, 9); }

encoding::SearchSettings search_settings(const EncodeOptions& options) {
    encoding::SearchSettings settings;
    // Where the budget is below a segment per turning point a segment spans
    // several of them, and so more candidates; above it, fewer. The
    // benchmark's sounds lose nothing measurable to 16 from quality 5 on,
    // in less than half the time of 32.
    settings.predecessors = clamp_quality(options.quality) >= 5 ? 16 : 32;
    if (options.fast) {
        settings.predecessors = 8;
        settings.level_passes = 0;
        settings.boundary_passes = 0;
    }
    settings.quarter_points = options.quality >= 5;
    return settings;
}

}  // namespace

double EncodeReport::snr_db() const {
    if (error_energy == 0) return std::numeric_limits<double>::infinity();
    if (signal_energy == 0) return 0;
    return 10 * std::log10(signal_energy / error_energy);
}

struct Encoder::State {
    explicit State(const EncodeOptions& options)
        : options(options),
          segments_per_turn(kSegmentsPerTurn[clamp_quality(options.quality) - 1]),
          search(search_settings(options)) {}

    void process(bool final, std::vector<uint8_t>& out);
    bool encode_exactly(bool final, std::vector<uint8_t>& out);
    void encode_lossy(bool final, std::vector<uint8_t>& out);
    // Writes a segment and measures its decoded samples against the input
    // from pending[at]; returns the samples it decodes to.
    uint32_t commit(const Segment& segment, size_t at, std::vector<uint8_t>& out);
    void consume(size_t samples);

    EncodeOptions options;
    double segments_per_turn;
    encoding::SegmentSearch search;
    encoding::ExactChain chain;
    GlideRenderer renderer;
    std::vector<int16_t> pending;  // samples not yet encoded
    std::vector<uint16_t> levels;  // the pending samples as levels
    std::vector<uint16_t> rendered;
    std::vector<PlannedSegment> planned;
    std::vector<Segment> exact;
    int previous_level = 0;  // every stream starts at level 0
    // Segments allowed by the turning points of the sound encoded so far,
    // and those spent: a window may spend what earlier ones left.
    double segments_allowed = 0;
    int turn_direction = 0;
    int16_t turn_last = 0;
    bool finished = false;
    EncodeReport report;
};

uint32_t Encoder::State::commit(const Segment& segment, size_t at, std::vector<uint8_t>& out) {
    encoding::append_record(segment.level, segment.duration, out);
    const uint32_t samples = segment_sample_count(previous_level, segment.level, segment.duration);
    rendered.resize(samples);
    renderer.render(previous_level, segment.level, segment.duration, 0, samples, rendered.data());
    for (uint32_t k = 0; k < samples; ++k) {
        const double input = at + k < pending.size() ? pending[at + k] : 0.0;
        const double difference = encoding::wave_sample(rendered[k]) - input;
        report.error_energy += difference * difference;
    }
    previous_level = segment.level;
    ++report.segments;
    return samples;
}

void Encoder::State::consume(size_t samples) {
    samples = std::min(samples, pending.size());
    for (size_t i = 0; i < samples; ++i) report.signal_energy += double(pending[i]) * pending[i];
    segments_allowed += segments_per_turn *
                        encoding::count_turning_points(pending.data(), samples, &turn_direction, &turn_last);
    report.samples += samples;
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(samples));
}

bool Encoder::State::encode_exactly(bool final, std::vector<uint8_t>& out) {
    const size_t available = pending.size();
    levels.resize(available);
    for (size_t i = 0; i < available; ++i) levels[i] = uint16_t(encoding::level_of_sample(pending[i]));
    const size_t stop = final ? available : std::min(kWindow, available);
    exact.clear();
    const bool sparse = options.mode != EncodeOptions::Mode::exact;
    const size_t covered = chain.find(levels.data(), available, stop, previous_level, sparse, exact);
    // Where the chain breaks, what led up to it is kept if it was a chain
    // indeed: long, with segments of several samples each.
    if (covered < stop && (covered < kShortestChain || exact.size() * 4 > covered)) return false;
    size_t at = 0;
    for (const Segment& segment : exact) at += commit(segment, at, out);
    report.exact_samples += at;
    consume(at);
    return covered >= stop;
}

void Encoder::State::encode_lossy(bool final, std::vector<uint8_t>& out) {
    const size_t available = pending.size();
    const int window = int(std::min(available, kWindow));
    const bool last_window = final && size_t(window) == available;
    const int settled = last_window ? window : window - int(kOverlap);
    // The window may spend its own turning points' share, what the windows
    // before it left unspent, and one segment more: the one that ends on
    // the window's last sample, which is no turning point.
    int direction = turn_direction;
    int16_t last = turn_last;
    const int turns = encoding::count_turning_points(pending.data(), size_t(window), &direction, &last);
    const double unspent = segments_allowed - double(report.segments);
    const double budget = std::max(1.0, segments_per_turn * turns + unspent + 1);
    search.plan(pending.data(), window, previous_level, budget, planned);

    // Durations from the planned ends: a falling glide of odd duration
    // yields one sample more, so such a segment takes one sample less and
    // leaves it to the next one.
    size_t at = 0;
    for (const PlannedSegment& segment : planned) {
        if (segment.end > settled && at > 0) break;
        const int wanted = segment.end - int(at);
        if (wanted <= 0) continue;
        int duration = wanted;
        while (duration > 1 &&
               (!encoding::storable(duration) ||
                int(segment_sample_count(previous_level, segment.level, duration)) > wanted))
            --duration;
        at += commit({segment.level, duration}, at, out);
    }
    consume(at);
}

void Encoder::State::process(bool final, std::vector<uint8_t>& out) {
    if (pending.empty()) return;
    if (options.mode != EncodeOptions::Mode::lossy && encode_exactly(final, out)) return;
    if (!pending.empty()) encode_lossy(final, out);
}

Encoder::Encoder(const EncodeOptions& options) : state_(new State(options)) {}
Encoder::~Encoder() = default;

void Encoder::feed(const int16_t* samples, size_t count, std::vector<uint8_t>& out) {
    State& state = *state_;
    while (count > 0) {
        const size_t room = kWindow + kLookahead - state.pending.size();
        const size_t taken = std::min(count, room);
        state.pending.insert(state.pending.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        if (state.pending.size() == kWindow + kLookahead) state.process(false, out);
    }
}

void Encoder::finish(std::vector<uint8_t>& out) {
    State& state = *state_;
    if (state.finished) return;
    state.finished = true;
    while (!state.pending.empty()) state.process(true, out);
}

const EncodeReport& Encoder::report() const { return state_->report; }

std::vector<uint8_t> encode(const int16_t* samples, size_t count, const EncodeOptions& options,
                            EncodeReport* report) {
    Encoder encoder(options);
    std::vector<uint8_t> out;
    encoder.feed(samples, count, out);
    encoder.finish(out);
    if (report != nullptr) *report = encoder.report();
    return out;
}

}  // namespace quen
