// The pull reader: samples out on request, from a byte source that the
// caller owns, with exact seeking and the length without rendering.
//
//     quen::MemorySource source(bytes, size, "song.quen");
//     quen::Reader reader(source);
//     int16_t block[4096];
//     while (size_t n = reader.read(block, 4096)) play(block, n);
//     if (!reader.status().ok()) report(reader.status());
//
// Pure: the reader calls no thread, file or system function of its own; what
// it reads comes through the ByteSource. Its working storage is fixed when it
// is made (the input block, the glide renderer, a small index of seek
// points), and nothing is allocated per call, per record or per sample, so
// memory stays flat however long the stream. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <quen/decoder_export.h>
#include <quen/status.h>

namespace quen {

// Where the stream's bytes come from.
class QUEN_DECODER_EXPORT ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `max` bytes into `out` and sets `got` to how many; got = 0
    // with an ok status means no more bytes for now (the end of a file).
    // The reader asks again on its next read(), so a source that is fed
    // while the reader runs (bytes arriving from a network) works as well.
    // Errors are input_read.
    virtual Status read(uint8_t* out, size_t max, size_t& got) = 0;
    // True when seek() can move to any byte offset. A pipe or a socket is
    // not seekable; the reader then only reads forward.
    virtual bool seekable() const { return false; }
    // Moves to a byte offset from the start of the stream.
    virtual Status seek(uint64_t offset);
    // The name that errors carry (a file's path; may be empty).
    virtual const std::string& name() const = 0;
};

// A stream held in memory that the caller keeps alive. Seekable.
class QUEN_DECODER_EXPORT MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size, std::string name = {});
    Status read(uint8_t* out, size_t max, size_t& got) override;
    bool seekable() const override { return true; }
    Status seek(uint64_t offset) override;
    const std::string& name() const override { return name_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    std::string name_;
};

class QUEN_DECODER_EXPORT Reader {
public:
    // Reads from `source`, which must outlive the reader, from its current
    // position (the stream's first byte).
    explicit Reader(ByteSource& source);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Writes up to `max` samples into `out` and returns how many: fewer only
    // when the source has no more bytes (the end of the stream) or fails
    // (see status(); every later read() then returns 0). The samples are the signed
    // 16-bit values of the wave file's data chunk. Block sizes do not change
    // the samples: any sequence of reads gives the same stream. The bytes of
    // an incomplete record wait for the rest, which a source that grows may
    // still give; at the end they are dropped.
    size_t read(int16_t* out, size_t max);

    // Moves to sample `sample` (0 is the first, sample_count() the end):
    // then read() gives exactly the samples a full decode has from there on.
    // Needs a seekable source; past the end is a usage error and leaves the
    // position where it was.
    Status seek(uint64_t sample);

    // The position: samples read (or sought) so far.
    uint64_t tell() const;

    // The stream's length in samples, found by scanning records once (and
    // kept); for a source that is not seekable, the usage error.
    Status sample_count(uint64_t& samples);

    // The first error met by read(); ok while none. A later seek() that
    // succeeds clears it.
    const Status& status() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The stream's length in samples: records scanned from the source's current
// position to its end, nothing rendered. The rule the wave header uses.
QUEN_DECODER_EXPORT Status sample_count(ByteSource& source, uint64_t& samples);

// The same for a stream in memory.
QUEN_DECODER_EXPORT uint64_t sample_count(const uint8_t* data, size_t size);

// The 44-byte header of the wave file of a stream of `samples` samples, as
// the converter writes it (sizes clamped to 0xFFFFFFFF when they overflow).
inline constexpr size_t kWaveHeaderBytes = 44;
QUEN_DECODER_EXPORT void wave_header(uint8_t out[kWaveHeaderBytes], uint64_t samples);

}  // namespace quen
