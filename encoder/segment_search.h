// The lossy search: the segments that bring the decoded samples closest to a
// stretch of sound for the number of segments it may spend.
//
// Segment boundaries are chosen among candidates (the turning points of the
// sound, the ends of its flat stretches and the points between them) by
// dynamic programming over a model in which every segment glides from the
// sound's value at its start boundary to its value at its end, trading the
// squared error against a price per segment; the price is bisected until
// the segments fit the budget. The levels of the chosen boundaries are then
// fitted together by least squares, since each decoded sample depends on the
// two levels of its segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "glide_shapes.h"

namespace quen::encoding {

struct SearchSettings {
    int predecessors = 32;  // earlier candidates a boundary may be joined to
    bool quarter_points = false;  // candidates at the quarters between turning points too
    int level_passes = 2;     // passes of the per-level refinement on the decoded error
    int boundary_passes = 2;  // passes of boundary moves, each followed by a new fit of the levels
};

// A segment as planned: it ends before sample `end` of the stretch, on `level`.
struct PlannedSegment {
    int end;
    int level;
};

class SegmentSearch {
public:
    explicit SegmentSearch(const SearchSettings& settings) : settings_(settings) {}

    // Plans the samples x[0 .. count) that follow a segment ending on
    // previous_level, in at most `budget` segments (at least one). Replaces
    // the contents of out.
    void plan(const int16_t* x, int count, int previous_level, double budget,
              std::vector<PlannedSegment>& out);

private:
    void find_candidates(const int16_t* x, int count);
    void price_segments(const int16_t* x, int previous_level);
    int choose_boundaries(double price, std::vector<int>* chosen);
    double cost(int from, int to) const;  // of the segment between two candidates
    void fill_budget(int allowed, std::vector<int>& chosen);
    void merge_to_budget(int allowed, std::vector<int>& chosen);
    double path_error(const std::vector<int>& chosen) const;
    void fit_levels(const int16_t* x, int previous_level, std::vector<PlannedSegment>& out);
    void refine_boundaries(const int16_t* x, int previous_level, std::vector<PlannedSegment>& out);
    void refine_levels(const int16_t* x, int previous_level, std::vector<PlannedSegment>& out);

    SearchSettings settings_;
    GlideShapes shapes_;
    std::vector<int> candidates_;      // boundaries, ascending: 0 first, count last
    std::vector<double> knots_;        // the modelled value at each boundary
    std::vector<double> costs_;        // squared error of (candidate - 1 - p) -> candidate
    std::vector<double> prefix_;       // sums of the targets
    std::vector<double> prefix_sq_;    // sums of their squares
    std::vector<double> best_;
    std::vector<int> count_;
    std::vector<int> from_;
};

// The turning points of samples x[0 .. count): where the sound turns from
// rising to falling or back, flat steps passed over. `direction` carries the
// last direction (-1, 0, 1) from one stretch to the next.
int count_turning_points(const int16_t* x, size_t count, int* direction, int16_t* last);

}  // namespace quen::encoding
