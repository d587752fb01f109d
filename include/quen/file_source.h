// A byte source over a file descriptor or a path, for the pull reader
// (<quen/reader.h>): the file edge's side of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <quen/files_export.h>
#include <quen/reader.h>
#include <quen/status.h>

namespace quen {

class QUEN_FILES_EXPORT FileSource : public ByteSource {
public:
    // Reads the descriptor `fd` from its current offset; it stays open and
    // the caller's. Seekable when the descriptor is a regular file.
    FileSource(int fd, std::string name);
    // Opens `path` for reading; open_status() says whether that worked
    // (input_open with the errno and the path). The file is closed with the
    // source.
    explicit FileSource(const char* path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    const Status& open_status() const { return open_status_; }

    Status read(uint8_t* out, size_t max, size_t& got) override;
    bool seekable() const override { return seekable_; }
    Status seek(uint64_t offset) override;
    const std::string& name() const override { return name_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    uint64_t start_ = 0;  // the descriptor's offset when the source was made
    std::string name_;
    Status open_status_;
};

}  // namespace quen
