// The sample counter: how many samples a stream decodes to, without
// rendering them; the wave header needs the count before the first sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "record_reader.h"

namespace quen {

class SampleCounter {
public:
    void feed(const uint8_t* data, size_t size);
    uint64_t samples() const { return samples_; }

private:
    RecordReader reader_;
    int level_ = 0;
    uint64_t samples_ = 0;
};

}  // namespace quen
