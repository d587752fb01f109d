// Whole-file reads and writes that report every failure.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quen::tools {

// Both throw std::runtime_error naming the file when the operating system
// refuses the open, a read or write, or the final flush and close.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Thrown by write_output for an existing output it may not replace.
struct OutputExists : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes a program's output as the converter does: a link at the end of
// the name is followed; a new or regular file is written to a temporary
// file beside it and renamed into place only once complete, so that a
// failure leaves nothing partial; an existing device or pipe is written in
// place. An existing file is replaced only with overwrite (OutputExists
// otherwise). Other failures throw std::runtime_error naming the file.
void write_output(const std::string& path, const std::vector<uint8_t>& bytes, bool overwrite);

}  // namespace quen::tools
