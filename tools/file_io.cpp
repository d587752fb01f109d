/*
 * Reads and writes whole files in binary mode through C stdio. When an open, a read, a write or
 * the close after writing fails, fail throws with the path and the text for errno.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quen::tools {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(error));
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) fail("open", path, errno);
    std::vector<uint8_t> bytes;
    uint8_t block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart.
    const bool read_failed = std::ferror(file) != 0;
    // Saved before fclose, which may itself change errno.
    const int error = errno;
    std::fclose(file);
    if (read_failed) fail("read", path, error);
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail("create", path, errno);
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    if (written != bytes.size()) {
        const int error = errno;
        std::fclose(file);
        fail("write", path, error);
    }
    // Buffered data reaches the disk only here, so a full disk shows up now.
    if (std::fclose(file) != 0) fail("write", path, errno);
}

}  // namespace quen::tools
