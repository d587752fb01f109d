// Comparing sample bytes so that a failure names the first differing sample
// and the segment it belongs to, never megabytes of dump.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace test_support {

// real and naive: sample bytes (no header) decoded from stream.
testing::AssertionResult same_samples(const std::vector<uint8_t>& stream,
                                      const std::vector<uint8_t>& real,
                                      const std::vector<uint8_t>& naive);

}  // namespace test_support
