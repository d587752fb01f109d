/*
 * Reads and writes whole files, turning failures into exceptions that carry the path and the
 * system's reason. write_output first resolves the target and decides whether it may be replaced,
 * then either writes in place through write_file or fills a temporary output and commits it.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "fd_io.h"
#include "output_target.h"
#include "temporary_output.h"

namespace quen::tools {

namespace {

// The error number is a parameter so that callers can save errno before a clean-up call changes
// it.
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
    // A count of zero ends the loop both at the end of the file and on an error; only ferror tells
    // them apart.
    const bool read_failed = std::ferror(file) != 0;
    // Saved here because fclose may overwrite errno.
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

void write_output(const std::string& path, const std::vector<uint8_t>& bytes, bool overwrite) {
    OutputTarget target;
    Status status = find_output_target(path.c_str(), &target);
    if (!status.ok()) fail("create", path, status.error_number);
    // Writing in place normally needs no permission, but a block device holds data that would be
    // lost, so it needs overwrite as well.
    const bool block_device = target.exists && S_ISBLK(target.info.st_mode);
    if ((target.exists && !target.in_place && !overwrite) || (block_device && !overwrite))
        throw OutputExists(path + ": the file exists (use -f to overwrite it)");
    if (target.in_place) {
        write_file(path, bytes);
        return;
    }
    TemporaryOutput output;
    // The resolved target.path is used here, while messages keep the name the caller gave.
    status = output.create(target.path.c_str());
    if (!status.ok()) fail("create", path, status.error_number);
    if (!write_all(output.fd(), bytes.data(), bytes.size())) fail("write", path, errno);
    // The commit is told about overwrite too, because a file may have appeared at the target since
    // the check above; that case gets the same OutputExists message.
    status = output.commit(overwrite);
    if (status.kind == ErrorKind::output_exists)
        throw OutputExists(path + ": the file exists (use -f to overwrite it)");
    if (!status.ok()) fail("write", path, status.error_number);
}

}  // namespace quen::tools
