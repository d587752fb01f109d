// Whole-file reads and writes that report every failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quen::tools {

// Both throw std::runtime_error naming the file when the operating system
// refuses the open, a read or write, or the final flush and close.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace quen::tools
