// A deliberately naive Quen decoder: the format written out step by step, the
// slow and obvious way.
//
// It is the oracle that the real decoder is compared against, and the baseline
// that the benchmark measures it against. Nothing here is shared with the real
// decoder, and nothing is tuned: the byte map is searched position by position,
// every sample is computed with its own arithmetic and written as two separate
// bytes. Keep it that way; a faster version would no longer be independent.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The byte map T[k] = k with its top bit flipped, for k in 0..255.
uint8_t naive_map_byte(int k);

// Position of b among the byte map's positions 0..254, or -1 when b is not
// found there (the byte 0x7F, which stands at position 255).
int naive_index_of_byte(uint8_t b);

// The glide table: 19 rows x 196 columns of factors.
inline constexpr int kNaiveGlideRows = 19;
inline constexpr int kNaiveGlideColumns = 196;
using NaiveGlideTable = double[kNaiveGlideRows][kNaiveGlideColumns];

// Fills every entry: rounded values of 1 - e^(-k/r), the 1.0 end columns, the
// fifteen entries that differ from the rounding, and column 0 = column 1.
void naive_build_glide_table(NaiveGlideTable& table);

// The time constant of a segment of duration d >= 2 (0.17 x d, or 1.0 when
// that is below 2.0) and the row it selects (its ceiling).
double naive_time_constant(int32_t duration);
int naive_glide_row(int32_t duration);

// Renders one segment from previous_level to new_level, handing each sample to
// emit in time order.
void naive_render_segment(const NaiveGlideTable& table, int32_t previous_level,
                          int32_t new_level, int32_t duration,
                          const std::function<void(int32_t)>& emit);
// The same, with a table of its own, returning the samples.
std::vector<int32_t> naive_render_segment(int32_t previous_level, int32_t new_level,
                                          int32_t duration);

// One segment as the record reader hands it to rendering.
struct NaiveSegment {
    int32_t previous_level;
    int32_t new_level;
    int32_t duration;
    bool operator==(const NaiveSegment&) const = default;
};

// The record reader of one conversion. Every latch starts afresh with the
// reader, the duration-low latch included, so no conversion depends on an
// earlier one.
struct NaiveRecordReader {
    int record_position = 0;
    int last_index = 1;
    int level_low_latch = 0;
    int duration_low_latch = 0;
    int new_level = 1;
    int previous_level = 0;

    // Takes one stream byte; calls render for each completed segment.
    void take_byte(uint8_t b, const std::function<void(const NaiveSegment&)>& render);
};

// Every segment a whole stream renders, in order.
std::vector<NaiveSegment> naive_read_segments(const std::vector<uint8_t>& quen);

// Appends the two bytes of sample value q (0..65535): T[low], then T[high].
void naive_write_sample(int32_t q, std::vector<uint8_t>& out);

// The 44-byte wave header of a file holding sample_count samples, with the
// true sizes; both size fields are 0xFFFFFFFF when the RIFF size does not fit
// in 32 bits.
std::vector<uint8_t> naive_wave_header(uint64_t sample_count);

// The sample bytes a stream decodes to (what follows the header).
std::vector<uint8_t> naive_decode_samples(const std::vector<uint8_t>& quen);

// The same samples as a player reads them: each pair of bytes a signed
// 16-bit little-endian value.
std::vector<int16_t> naive_decode_signed_samples(const std::vector<uint8_t>& quen);

// The whole wave file: header, then samples.
std::vector<uint8_t> naive_wave_file(const std::vector<uint8_t>& quen);

// Converts the file in_path into the wave file out_path, reading one byte at a
// time and writing every output byte on its own. Returns 0 on success and
// non-zero when opening, reading, writing, seeking or closing failed.
int naive_convert_file(const char* in_path, const char* out_path);
