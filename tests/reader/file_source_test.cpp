// The pull reader over files: a path, a regular file's descriptor from its
// current offset, and a pipe, which cannot seek.
#include <gtest/gtest.h>

#include <quen/file_source.h>
#include <quen/reader.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "naive_quen.h"
#include "scratch_folder.h"
#include "stream_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<int16_t> naive_samples(const Bytes& stream) { return naive_decode_signed_samples(stream); }

// A read of zero samples ends the loop. That is the answer after an error as well as at the end of
// the stream, so a caller that must tell the two apart has to look at the reader's status.
std::vector<int16_t> read_all(quen::Reader& reader) {
    std::vector<int16_t> all, part(1000);
    while (size_t n = reader.read(part.data(), part.size())) all.insert(all.end(), part.begin(), part.begin() + n);
    return all;
}

class FileSourceTest : public ScratchFolderTest {};

TEST_F(FileSourceTest, AMissingPathIsAnOpenErrorWithItsName) {
    const std::string path = dir + "missing.quen";
    quen::FileSource source(path.c_str());
    EXPECT_EQ(source.open_status().kind, quen::ErrorKind::input_open);
    EXPECT_EQ(source.open_status().error_number, ENOENT);
    EXPECT_EQ(source.open_status().path, path);
    // The reader is built on a source that did not open: its first read gives nothing and the open
    // error becomes its own status.
    quen::Reader reader(source);
    int16_t sample;
    EXPECT_EQ(reader.read(&sample, 1), 0u);
    EXPECT_EQ(reader.status().kind, quen::ErrorKind::input_open);
}

TEST_F(FileSourceTest, ADescriptorIsReadAndSoughtFromItsOffset) {
    const Bytes stream = stream_builder::random_records(5, 2000, 3000);
    Bytes file = {'j', 'u', 'n', 'k'};  // before the stream: the descriptor starts past it
    file.insert(file.end(), stream.begin(), stream.end());
    const std::string path = dir + "offset.quen";
    write_file(path, file);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Position 0 of the source is byte 4 of the file. A seek that counted from the start of the
    // file would land four bytes early and give other samples.
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    {
        quen::FileSource source(fd, "offset.quen");
        EXPECT_TRUE(source.seekable());
        quen::Reader reader(source);
        const std::vector<int16_t> expected = naive_samples(stream);
        uint64_t total = 0;
        ASSERT_TRUE(reader.sample_count(total).ok());
        EXPECT_EQ(total, expected.size());
        ASSERT_TRUE(reader.seek(total / 3).ok());
        const std::vector<int16_t> rest = read_all(reader);
        // Only as many samples as rest holds are compared, so a reader that stopped early would
        // pass here; the size check after it catches that.
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + total / 3));
        EXPECT_EQ(rest.size(), total - total / 3);
    }
    EXPECT_EQ(::close(fd), 0);  // the caller's descriptor stays open
}

TEST_F(FileSourceTest, APipeIsReadButNotSought) {
    const Bytes stream = stream_builder::random_records(6, 3000, 2000);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A write to a full pipe blocks until somebody reads, so the writing runs beside the reading.
    // Closing the write end is what lets read_all finish.
    std::thread writer([&] {
        for (size_t at = 0; at < stream.size(); at += 1000)
            EXPECT_GT(::write(pipe_fds[1], stream.data() + at, std::min<size_t>(1000, stream.size() - at)), 0);
        ::close(pipe_fds[1]);
    });
    quen::FileSource source(pipe_fds[0], "pipe");
    EXPECT_FALSE(source.seekable());
    quen::Reader reader(source);
    EXPECT_EQ(read_all(reader), naive_samples(stream));
    EXPECT_EQ(reader.seek(0).kind, quen::ErrorKind::usage);
    // The thread uses stream and pipe_fds by reference, and destroying a thread that is still
    // joinable ends the program.
    writer.join();
    ::close(pipe_fds[0]);
}

}  // namespace
