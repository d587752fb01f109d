// Counting the samples of whole records a block at a time (see
// segment_reader.h), with the widest vector instructions the processor has.
//
// The count of a record depends on its own bytes and the level of the
// record before it, so the loop carries nothing from one record to the next
// and the compiler vectorises it; built once more for 256-bit vectors on
// x86-64, chosen at run time, it takes about half the time. Both forms are
// the same integer arithmetic of segment_sample_count and give the same count.
#include <bit>
#include <cstring>

#include "sample_count.h"
#include "segment_reader.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUEN_COUNTING_AVX2 1
#endif

namespace quen {
namespace {

[[gnu::always_inline]] inline uint32_t count_records(const uint8_t* bytes, size_t n, int level) {
    auto count = [](uint32_t record, uint32_t previous_level) {
        const uint32_t fields = record ^ 0x80808080u;  // index bytes to level and duration
        return segment_sample_count(previous_level, fields & 0xFFFF, fields >> 16);
    };
    auto word = [bytes](size_t i) {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
        return w;
    };
    if (n == 0) return 0;
    uint32_t total = count(word(0), uint32_t(level));
    for (size_t i = 1; i < n; ++i) total += count(word(i), (word(i - 1) ^ 0x80808080u) & 0xFFFF);
    return total;
}

uint32_t count_plain(const uint8_t* bytes, size_t n, int level) {
    return count_records(bytes, n, level);
}

#ifdef QUEN_COUNTING_AVX2
[[gnu::target("avx2")]] uint32_t count_avx2(const uint8_t* bytes, size_t n, int level) {
    return count_records(bytes, n, level);
}

bool has_avx2() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}
#endif

}  // namespace

bool counting_path_available(CountingPath path) {
#ifdef QUEN_COUNTING_AVX2
    if (path == CountingPath::avx2) return has_avx2();
#else
    if (path == CountingPath::avx2) return false;
#endif
    return true;
}

uint32_t clean_records_samples(CountingPath path, const uint8_t* bytes, size_t n, int level) {
#ifdef QUEN_COUNTING_AVX2
    if (path == CountingPath::avx2) return count_avx2(bytes, n, level);
#endif
    (void)path;
    return count_plain(bytes, n, level);
}

uint32_t clean_records_samples(const uint8_t* bytes, size_t n, int level) {
#ifdef QUEN_COUNTING_AVX2
    if (has_avx2()) return count_avx2(bytes, n, level);
#endif
    return count_plain(bytes, n, level);
}

}  // namespace quen
