// The sample counter: the segment reader's sample-count rule over whole
// records a block at a time, the record reader for the rest.
#include "sample_counter.h"

#include <algorithm>

#include "sample_count.h"
#include "segment_reader.h"

namespace quen {

void SampleCounter::feed(const uint8_t* data, size_t size) {
    // Local copies of the state stay in registers through the loop.
    RecordReader reader = reader_;
    int level = level_;
    uint64_t samples = samples_;
    auto count = [&](int previous_level, int new_level, int duration) {
        samples += segment_sample_count(previous_level, new_level, duration);
        level = new_level;
    };
    size_t i = 0;
    while (i < size) {
        if (!reader.record_pending()) {
            // Whole records without 0x7F: a block at a time.
            const size_t n = clean_length(data + i, std::min(size - i, 4 * kRecordBlock)) / 4;
            if (n != 0) {
                samples += clean_records_samples(data + i, n, level);
                level = record_level(data + i + 4 * n - 4);
                i += 4 * n;
                resume_after_record(reader, data + i - 4);
                continue;
            }
        }
        reader.take(data[i++], count);
    }
    reader_ = reader;
    level_ = level;
    samples_ = samples;
}

}  // namespace quen
