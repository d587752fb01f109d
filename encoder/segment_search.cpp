#include "segment_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "records.h"

namespace quen::encoding {
namespace {

constexpr double kInfinite = std::numeric_limits<double>::infinity();
// Levels are fitted around the wave's zero: a level L is the sample L - 32768
// give or take the byte order's 128 (see decoded_sample).
constexpr int kLevelOffset = 32768;
// Longest stretch without a candidate: flat passages are cut into pieces.
constexpr int kLongestGap = 2048;

int sign(int value) { return (value > 0) - (value < 0); }

// The wave sample a level is written as, the low byte's top bit flipped
// with the high byte's: within a block of 128 levels it follows the level.
int decoded_sample(int level) { return wave_sample(level); }

// The decoded error of one planned segment under the search's model of the
// glide, its samples truncated and written as the decoder writes them.
double modelled_error(const int16_t* x, const double* g, int count, int previous_level, int level) {
    const double distance = double(level - previous_level);
    double error = 0;
    for (int k = 0; k < count; ++k) {
        const int sample = decoded_sample(int(previous_level + distance * g[k]));
        const double difference = double(sample - x[k]);
        error += difference * difference;
    }
    return error;
}

}  // namespace

int count_turning_points(const int16_t* x, size_t count, int* direction, int16_t* last) {
    int turns = 0;
    for (size_t i = 0; i < count; ++i) {
        const int step = sign(int(x[i]) - int(*last));
        *last = x[i];
        if (step == 0) continue;
        if (*direction != 0 && step != *direction) ++turns;
        *direction = step;
    }
    return turns;
}

void SegmentSearch::find_candidates(const int16_t* x, int count) {
    candidates_.clear();
    candidates_.push_back(0);
    // Sample i ends a segment (boundary i + 1) where the slope changes sign,
    // a flat step counting as a sign of its own.
    std::vector<int> turns;
    turns.push_back(0);
    for (int i = 1; i + 1 < count; ++i)
        if (sign(x[i] - x[i - 1]) != sign(x[i + 1] - x[i])) turns.push_back(i);
    if (count > 1) turns.push_back(count - 1);
    int previous_boundary = 0;
    auto add = [&](int boundary) {
        if (boundary <= previous_boundary) return;
        while (boundary - previous_boundary > kLongestGap) {
            previous_boundary += kLongestGap / 2;
            candidates_.push_back(previous_boundary);
        }
        candidates_.push_back(boundary);
        previous_boundary = boundary;
    };
    for (size_t t = 0; t < turns.size(); ++t) {
        if (t > 0) {
            const int from = turns[t - 1], to = turns[t], gap = to - from;
            if (settings_.quarter_points && gap >= 8) {
                add(from + gap / 4 + 1);
                add(from + gap / 2 + 1);
                add(from + 3 * gap / 4 + 1);
            } else if (gap >= 4) {
                add(from + gap / 2 + 1);
            }
        }
        add(turns[t] + 1);
    }
    if (candidates_.back() != count) add(count);
}

void SegmentSearch::price_segments(const int16_t* x, int previous_level) {
    const int n = int(candidates_.size());
    const int width = settings_.predecessors;
    knots_.assign(n, 0.0);
    knots_[0] = double(previous_level - kLevelOffset);
    for (int j = 1; j < n; ++j) knots_[j] = x[candidates_[j] - 1] + 0.5;
    const int samples = candidates_.back();
    prefix_.assign(samples + 1, 0.0);
    prefix_sq_.assign(samples + 1, 0.0);
    for (int i = 0; i < samples; ++i) {
        const double t = x[i] + 0.5;
        prefix_[i + 1] = prefix_[i] + t;
        prefix_sq_[i + 1] = prefix_sq_[i] + t * t;
    }
    costs_.assign(size_t(n) * width, kInfinite);
    for (int j = 1; j < n; ++j) {
        for (int p = 0; p < width && j - 1 - p >= 0; ++p) {
            const int i = j - 1 - p;
            const int start = candidates_[i], m = candidates_[j] - start;
            if (m > kLongestModelled) break;
            const double a = knots_[i], d = knots_[j] - knots_[i];
            const double sum_g = shapes_.sum(m), sum_gg = shapes_.sum_of_squares(m);
            const double* g = shapes_.shape(m);
            double gx = 0;
            for (int k = 0; k < m; ++k) gx += g[k] * x[start + k];
            const double s1 = prefix_[start + m] - prefix_[start];
            const double s2 = prefix_sq_[start + m] - prefix_sq_[start];
            const double gt = gx + 0.5 * sum_g;
            const double error = (s2 - 2 * a * s1 + m * a * a) - 2 * d * (gt - a * sum_g) + d * d * sum_gg;
            costs_[size_t(j) * width + p] = std::max(error, 0.0);
        }
    }
}

int SegmentSearch::choose_boundaries(double price, std::vector<int>* chosen) {
    const int n = int(candidates_.size());
    const int width = settings_.predecessors;
    best_.assign(n, kInfinite);
    count_.assign(n, 0);
    from_.assign(n, 0);
    best_[0] = 0;
    for (int j = 1; j < n; ++j) {
        const double* row = &costs_[size_t(j) * width];
        for (int p = 0; p < width && j - 1 - p >= 0; ++p) {
            const int i = j - 1 - p;
            const double total = best_[i] + row[p] + price;
            if (total < best_[j] || (total == best_[j] && count_[i] + 1 < count_[j])) {
                best_[j] = total;
                count_[j] = count_[i] + 1;
                from_[j] = i;
            }
        }
    }
    if (chosen != nullptr) {
        chosen->clear();
        for (int j = n - 1; j > 0; j = from_[j]) chosen->push_back(j);
        std::reverse(chosen->begin(), chosen->end());
    }
    return count_[n - 1];
}

double SegmentSearch::cost(int from, int to) const {
    const int p = to - 1 - from;
    return p < settings_.predecessors ? costs_[size_t(to) * settings_.predecessors + p] : kInfinite;
}

void SegmentSearch::fill_budget(int allowed, std::vector<int>& chosen) {
    // A price buys segments in steps: where dropping any of many similar
    // boundaries costs about the same, they all go at once. The budget left
    // over is spent on the splits that lower the error most.
    struct Split {
        double gain;
        int from, at, to;
        bool operator<(const Split& other) const { return gain < other.gain; }
    };
    std::vector<int> next(candidates_.size(), -1);
    int previous = 0;
    for (int boundary : chosen) {
        next[previous] = boundary;
        previous = boundary;
    }
    std::priority_queue<Split> splits;
    auto consider = [&](int from, int to) {
        const double whole = cost(from, to);
        Split best{0, from, -1, to};
        for (int at = from + 1; at < to; ++at) {
            const double gain = whole - cost(from, at) - cost(at, to);
            if (gain > best.gain) {
                best.gain = gain;
                best.at = at;
            }
        }
        if (best.at >= 0) splits.push(best);
    };
    previous = 0;
    for (int boundary : chosen) {
        consider(previous, boundary);
        previous = boundary;
    }
    int count = int(chosen.size());
    while (count < allowed && !splits.empty()) {
        const Split split = splits.top();
        splits.pop();
        if (next[split.from] != split.to) continue;
        next[split.from] = split.at;
        next[split.at] = split.to;
        ++count;
        consider(split.from, split.at);
        consider(split.at, split.to);
    }
    chosen.clear();
    for (int boundary = next[0]; boundary >= 0; boundary = next[boundary]) chosen.push_back(boundary);
}

void SegmentSearch::merge_to_budget(int allowed, std::vector<int>& chosen) {
    // The other way to the budget, from a price just too low: the merges of
    // neighbouring segments that raise the error least, one at a time.
    struct Merge {
        double loss;
        int at;       // the boundary removed
        int version;  // of the boundary's neighbourhood when this was priced
        bool operator<(const Merge& other) const { return loss > other.loss; }
    };
    const int n = int(candidates_.size());
    std::vector<int> next(n, -1), previous(n, -1), version(n, 0);
    int last = 0;
    for (int boundary : chosen) {
        next[last] = boundary;
        previous[boundary] = last;
        last = boundary;
    }
    std::priority_queue<Merge> merges;
    auto consider = [&](int at) {
        if (at <= 0 || next[at] < 0) return;  // the first and the last boundary stay
        const int from = previous[at], to = next[at];
        const double loss = cost(from, to) - cost(from, at) - cost(at, to);
        if (loss < kInfinite) merges.push({loss, at, version[at]});
    };
    for (int boundary : chosen) consider(boundary);
    int count = int(chosen.size());
    while (count > allowed && !merges.empty()) {
        const Merge merge = merges.top();
        merges.pop();
        if (merge.version != version[merge.at] || next[merge.at] == -2) continue;
        const int from = previous[merge.at], to = next[merge.at];
        next[from] = to;
        previous[to] = from;
        next[merge.at] = -2;  // removed
        --count;
        ++version[from];
        ++version[to];
        consider(from);
        consider(to);
    }
    chosen.clear();
    for (int boundary = next[0]; boundary >= 0; boundary = next[boundary]) chosen.push_back(boundary);
}

double SegmentSearch::path_error(const std::vector<int>& chosen) const {
    double error = 0;
    int from = 0;
    for (int boundary : chosen) {
        error += cost(from, boundary);
        from = boundary;
    }
    return error;
}

void SegmentSearch::fit_levels(const int16_t* x, int previous_level, std::vector<PlannedSegment>& out) {
    // Segment s (1-based) runs from boundary e[s-1] to e[s]; its samples are
    // L[s-1] (1 - g) + L[s] g. The normal equations of the levels are
    // tridiagonal; a faint pull towards each boundary's value keeps a level
    // that few samples fix from wandering off.
    const int segments = int(out.size());
    const double pull = 1e-3;
    std::vector<double> below(segments + 2, 0.0), diagonal(segments + 2, 0.0),
        above(segments + 2, 0.0), right(segments + 2, 0.0);
    const double first = double(previous_level - kLevelOffset);
    int start = 0;
    for (int s = 1; s <= segments; ++s) {
        const int end = out[s - 1].end, m = end - start;
        const double* g = shapes_.shape(m);
        double aa = 0, ab = 0, bb = 0, ra = 0, rb = 0;
        for (int k = 0; k < m; ++k) {
            const double t = x[start + k] + 0.5, h = 1.0 - g[k];
            aa += h * h;
            ab += h * g[k];
            bb += g[k] * g[k];
            ra += h * t;
            rb += g[k] * t;
        }
        // Row s: the segment's end level; row s - 1: its start level.
        diagonal[s] += bb + pull;
        right[s] += rb + pull * (x[end - 1] + 0.5);
        below[s] = ab;
        if (s == 1) {
            right[s] -= ab * first;
        } else {
            diagonal[s - 1] += aa;
            above[s - 1] = ab;
            right[s - 1] += ra;
        }
        start = end;
    }
    // Thomas algorithm over rows 1 .. segments.
    for (int s = 2; s <= segments; ++s) {
        const double w = below[s] / diagonal[s - 1];
        diagonal[s] -= w * above[s - 1];
        right[s] -= w * right[s - 1];
    }
    std::vector<double> level(segments + 2, 0.0);
    for (int s = segments; s >= 1; --s)
        level[s] = (right[s] - (s < segments ? above[s] * level[s + 1] : 0.0)) / diagonal[s];
    for (int s = 1; s <= segments; ++s) out[s - 1].level = nearest_storable(level[s] + kLevelOffset);
}

void SegmentSearch::refine_boundaries(const int16_t* x, int previous_level,
                                      std::vector<PlannedSegment>& out) {
    // Each boundary between two segments moves by a few samples where the
    // two decoded segments come closer to the sound: the candidates sit on
    // turning points, where a glide that stops short of its level rarely
    // ends best.
    static constexpr int kMoves[] = {-6, -3, -2, -1, 1, 2, 3, 6};
    const int segments = int(out.size());
    for (int s = 0; s + 1 < segments; ++s) {
        const int start = s == 0 ? 0 : out[s - 1].end;
        const int before = s == 0 ? previous_level : out[s - 1].level;
        const int end = out[s + 1].end;
        auto error_at = [&](int boundary) {
            return modelled_error(x + start, shapes_.shape(boundary - start), boundary - start, before,
                                  out[s].level) +
                   modelled_error(x + boundary, shapes_.shape(end - boundary), end - boundary,
                                  out[s].level, out[s + 1].level);
        };
        int best_boundary = out[s].end;
        double best = error_at(best_boundary);
        for (int move : kMoves) {
            const int boundary = out[s].end + move;
            if (boundary <= start || boundary >= end || boundary - start > kLongestModelled ||
                end - boundary > kLongestModelled)
                continue;
            const double error = error_at(boundary);
            if (error < best) {
                best = error;
                best_boundary = boundary;
            }
        }
        out[s].end = best_boundary;
    }
}

void SegmentSearch::refine_levels(const int16_t* x, int previous_level,
                                  std::vector<PlannedSegment>& out) {
    // Each level moves by a few steps where the decoded samples of its two
    // segments come closer to the sound: the model's fit ignored the
    // truncation and the byte order.
    static constexpr int kSteps[] = {-3, -2, -1, 1, 2, 3};
    const int segments = int(out.size());
    for (int pass = 0; pass < settings_.level_passes; ++pass) {
        bool moved = false;
        for (int s = 0; s < segments; ++s) {
            const int start = s == 0 ? 0 : out[s - 1].end;
            const int before = s == 0 ? previous_level : out[s - 1].level;
            const int m = out[s].end - start;
            const bool has_next = s + 1 < segments;
            const int next_m = has_next ? out[s + 1].end - out[s].end : 0;
            auto error_with = [&](int level) {
                double error = modelled_error(x + start, shapes_.shape(m), m, before, level);
                if (has_next)
                    error += modelled_error(x + out[s].end, shapes_.shape(next_m), next_m, level,
                                            out[s + 1].level);
                return error;
            };
            double best = error_with(out[s].level);
            int best_level = out[s].level;
            for (int step : kSteps) {
                const int level = out[s].level + step;
                if (!storable(level)) continue;
                const double error = error_with(level);
                if (error < best) {
                    best = error;
                    best_level = level;
                }
            }
            moved |= best_level != out[s].level;
            out[s].level = best_level;
        }
        if (!moved) break;
    }
}

void SegmentSearch::plan(const int16_t* x, int count, int previous_level, double budget,
                         std::vector<PlannedSegment>& out) {
    find_candidates(x, count);
    price_segments(x, previous_level);
    const int allowed = std::max(1, int(budget));
    double price = 0, too_low = -1;
    if (choose_boundaries(0, nullptr) > allowed) {
        // Double the price until the segments fit, then close in on the
        // lowest price that fits.
        double low = 0, high = 1;
        while (choose_boundaries(high, nullptr) > allowed && high < 1e30) {
            low = high;
            high *= 2;
        }
        for (int step = 0; step < 10; ++step) {
            const double middle = 0.5 * (low + high);
            (choose_boundaries(middle, nullptr) > allowed ? low : high) = middle;
        }
        price = high;
        too_low = low;
    }
    std::vector<int> chosen;
    if (choose_boundaries(price, &chosen) < allowed) fill_budget(allowed, chosen);
    if (too_low >= 0) {
        std::vector<int> merged;
        choose_boundaries(too_low, &merged);
        merge_to_budget(allowed, merged);
        if (int(merged.size()) <= allowed && path_error(merged) < path_error(chosen)) chosen = merged;
    }
    out.clear();
    for (int boundary : chosen) out.push_back({candidates_[boundary], 0});
    fit_levels(x, previous_level, out);
    for (int pass = 0; pass < settings_.boundary_passes; ++pass) {
        refine_boundaries(x, previous_level, out);
        fit_levels(x, previous_level, out);
    }
    refine_levels(x, previous_level, out);
}

}  // namespace quen::encoding
