// The naive Quen decoder. Every step follows the format's rules literally;
// see naive_quen.h for why nothing here is optimised.
#include "naive_quen.h"

#include <cmath>
#include <cstdio>
#include <limits>

// The sample arithmetic is defined in the 80-bit extended format with its
// 64-bit significand; long double must be exactly that.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");

// ---------------------------------------------------------------- byte map

uint8_t naive_map_byte(int k) {
    return uint8_t((k + 128) % 256);
}

int naive_index_of_byte(uint8_t b) {
    // Positions 0..254 only: the byte at position 255 (0x7F) is never found.
    for (int position = 0; position <= 254; ++position) {
        if (naive_map_byte(position) == b) return position;
    }
    return -1;
}

// ------------------------------------------------------------- glide table

namespace {

// The last filled column of each row; row 0 has none.
const int kEndColumn[kNaiveGlideRows] = {0,  11, 22, 28,  46,  50,  50,  56,  63, 69,
                                         76, 87, 101, 119, 132, 154, 166, 178, 192};

struct TableException {
    int row;
    int column;
    double value;
};

// Entries that hold something other than the rounded formula.
const TableException kExceptions[] = {
    {1, 2, 0.864665},   {1, 4, 0.981684},   {1, 5, 0.993262}, {1, 7, 0.999088},
    {1, 8, 0.999664},   {1, 9, 0.9998765},  {1, 10, 0.9999546}, {2, 5, 0.91791},
    {2, 13, 0.99849},   {2, 18, 0.9999},    {2, 19, 0.9999},  {2, 20, 1.0},
    {2, 21, 1.0},       {3, 27, 1.0},       {4, 45, 1.0},
};

// 1 - e^(-k/r) in double, rounded to five decimal places.
double rounded_factor(int row, int column) {
    double exact = 1.0 - std::exp(-double(column) / double(row));
    return std::round(exact * 100000.0) / 100000.0;
}

}  // namespace

void naive_build_glide_table(NaiveGlideTable& table) {
    // Step 1: everything 0.0.
    for (int r = 0; r < kNaiveGlideRows; ++r) {
        for (int k = 0; k < kNaiveGlideColumns; ++k) table[r][k] = 0.0;
    }
    // Step 2: the rounded formula up to the column before the end column.
    for (int r = 1; r <= 18; ++r) {
        for (int k = 1; k <= kEndColumn[r] - 1; ++k) table[r][k] = rounded_factor(r, k);
    }
    // Step 3: the end column holds exactly 1.0.
    for (int r = 1; r <= 18; ++r) table[r][kEndColumn[r]] = 1.0;
    // Step 4: the listed exceptions.
    for (const TableException& e : kExceptions) table[e.row][e.column] = e.value;
    // Step 5: column 0 repeats column 1.
    for (int r = 1; r <= 18; ++r) table[r][0] = table[r][1];
}

// ------------------------------------------------------- segment rendering

double naive_time_constant(int32_t duration) {
    // The product is formed in extended precision, then stored as a double.
    double tau = double((long double)duration * (long double)0.17);
    if (tau < 2.0) tau = 1.0;
    return tau;
}

int naive_glide_row(int32_t duration) {
    return int(std::ceil(naive_time_constant(duration)));
}

namespace {

// The offset X(j) = F(j) x H in extended precision; the factor comes from the
// table for rows up to 18 and from the exponential beyond.
long double offset_at(const NaiveGlideTable& table, int row, double tau, double half_distance,
                      int j) {
    long double factor;
    if (row <= 18) {
        factor = (long double)table[row][j];
    } else {
        double argument = double(-(long double)j / (long double)tau);
        double e = std::exp(argument);
        factor = 1.0L - (long double)e;
    }
    return factor * (long double)half_distance;
}

// Truncation toward zero of the extended value itself, never via double.
int32_t truncate_sample(long double value) {
    return int32_t(value);
}

}  // namespace

void naive_render_segment(const NaiveGlideTable& table, int32_t previous_level,
                          int32_t new_level, int32_t duration,
                          const std::function<void(int32_t)>& emit) {
    if (duration == 0 || duration == 1) {
        emit(new_level);
        return;
    }
    const double tau = naive_time_constant(duration);
    const int row = int(std::ceil(tau));
    const double p = double(previous_level);
    const double a = double(new_level);
    const bool rising = new_level >= previous_level;
    const double h = rising ? 0.5 * (a - p) : 0.5 * (p - a);
    const int n = duration / 2;
    const bool odd = duration % 2 == 1;

    if (rising) {
        const int second_half = odd ? n + 1 : n;
        for (int k = n; k >= 1; --k) {
            emit(truncate_sample((long double)(a - h) - offset_at(table, row, tau, h, k)));
        }
        for (int l = 1; l <= second_half; ++l) {
            emit(truncate_sample((long double)(p + h) + offset_at(table, row, tau, h, l)));
        }
    } else {
        const int second_half = odd ? n + 2 : n;
        for (int k = n; k >= 1; --k) {
            emit(truncate_sample((long double)(a + h) + offset_at(table, row, tau, h, k)));
        }
        for (int l = 1; l <= second_half; ++l) {
            emit(truncate_sample((long double)(p - h) - offset_at(table, row, tau, h, l)));
        }
    }
}

std::vector<int32_t> naive_render_segment(int32_t previous_level, int32_t new_level,
                                          int32_t duration) {
    NaiveGlideTable table;
    naive_build_glide_table(table);
    std::vector<int32_t> samples;
    naive_render_segment(table, previous_level, new_level, duration,
                         [&](int32_t q) { samples.push_back(q); });
    return samples;
}

// ----------------------------------------------------------- record reader

void NaiveRecordReader::take_byte(uint8_t b,
                                  const std::function<void(const NaiveSegment&)>& render) {
    int k = naive_index_of_byte(b);
    if (k != -1) {
        record_position = record_position + 1;
        last_index = k;
    }
    if (record_position == 1) {
        level_low_latch = last_index;
    } else if (record_position == 2) {
        new_level = last_index * 256 + level_low_latch;
    } else if (record_position == 3) {
        duration_low_latch = last_index;
    } else {
        // Position 4, or 0 after a byte that was not found at a boundary.
        int duration = last_index * 256 + duration_low_latch;
        render(NaiveSegment{previous_level, new_level, duration});
        previous_level = new_level;
        record_position = 0;
    }
}

std::vector<NaiveSegment> naive_read_segments(const std::vector<uint8_t>& quen) {
    NaiveRecordReader reader;
    std::vector<NaiveSegment> segments;
    for (uint8_t b : quen) {
        reader.take_byte(b, [&](const NaiveSegment& s) { segments.push_back(s); });
    }
    return segments;
}

// ------------------------------------------------------------ wave output

void naive_write_sample(int32_t q, std::vector<uint8_t>& out) {
    int32_t high = q / 256;
    int32_t low = q - high * 256;
    out.push_back(naive_map_byte(low));
    out.push_back(naive_map_byte(high));
}

namespace {

void put_text(std::vector<uint8_t>& out, const char* text) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(text[i]));
}

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value % 256));
    out.push_back(uint8_t(value / 256 % 256));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, value % 65536);
    put_u16(out, value / 65536);
}

}  // namespace

std::vector<uint8_t> naive_wave_header(uint64_t sample_count) {
    uint64_t data_size = 2 * sample_count;
    uint64_t riff_size = data_size + 36;
    if (riff_size > 0xFFFFFFFFu) {
        data_size = 0xFFFFFFFFu;
        riff_size = 0xFFFFFFFFu;
    }
    std::vector<uint8_t> header;
    put_text(header, "RIFF");
    put_u32(header, uint32_t(riff_size));
    put_text(header, "WAVE");
    put_text(header, "fmt ");
    put_u32(header, 16);     // format chunk size
    put_u16(header, 1);      // PCM
    put_u16(header, 1);      // mono
    put_u32(header, 44100);  // samples per second
    put_u32(header, 88200);  // bytes per second
    put_u16(header, 2);      // bytes per sample
    put_u16(header, 16);     // bits per sample
    put_text(header, "data");
    put_u32(header, uint32_t(data_size));
    return header;
}

std::vector<uint8_t> naive_decode_samples(const std::vector<uint8_t>& quen) {
    NaiveGlideTable table;
    naive_build_glide_table(table);
    NaiveRecordReader reader;
    std::vector<uint8_t> samples;
    auto write = [&](int32_t q) { naive_write_sample(q, samples); };
    for (uint8_t b : quen) {
        reader.take_byte(b, [&](const NaiveSegment& s) {
            naive_render_segment(table, s.previous_level, s.new_level, s.duration, write);
        });
    }
    return samples;
}

std::vector<uint8_t> naive_wave_file(const std::vector<uint8_t>& quen) {
    std::vector<uint8_t> samples = naive_decode_samples(quen);
    std::vector<uint8_t> file = naive_wave_header(samples.size() / 2);
    file.insert(file.end(), samples.begin(), samples.end());
    return file;
}

// ------------------------------------------------------------- file edge

namespace {

// Writes every byte with its own fputc; false if any of them failed.
bool put_bytes(const std::vector<uint8_t>& bytes, FILE* out) {
    bool ok = true;
    for (uint8_t b : bytes) {
        if (std::fputc(b, out) == EOF) ok = false;
    }
    return ok;
}

}  // namespace

int naive_convert_file(const char* in_path, const char* out_path) {
    FILE* in = std::fopen(in_path, "rb");
    if (in == nullptr) return 1;
    FILE* out = std::fopen(out_path, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return 1;
    }

    // A placeholder header first; the true sizes are known only at the end.
    bool ok = put_bytes(naive_wave_header(0), out);

    NaiveGlideTable table;
    naive_build_glide_table(table);
    NaiveRecordReader reader;
    uint64_t sample_count = 0;
    std::vector<uint8_t> two_bytes;
    auto write = [&](int32_t q) {
        two_bytes.clear();
        naive_write_sample(q, two_bytes);
        if (std::fputc(two_bytes[0], out) == EOF) ok = false;
        if (std::fputc(two_bytes[1], out) == EOF) ok = false;
        sample_count = sample_count + 1;
    };
    int c;
    while (ok && (c = std::fgetc(in)) != EOF) {
        reader.take_byte(uint8_t(c), [&](const NaiveSegment& s) {
            naive_render_segment(table, s.previous_level, s.new_level, s.duration, write);
        });
    }
    if (std::ferror(in)) ok = false;

    if (std::fseek(out, 0, SEEK_SET) != 0) ok = false;
    if (ok && !put_bytes(naive_wave_header(sample_count), out)) ok = false;

    if (std::fclose(out) != 0) ok = false;
    std::fclose(in);
    return ok ? 0 : 1;
}

std::vector<int16_t> naive_decode_signed_samples(const std::vector<uint8_t>& quen) {
    const std::vector<uint8_t> bytes = naive_decode_samples(quen);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return samples;
}
