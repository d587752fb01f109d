// Where the decoder's samples go: a SampleSink takes them in blocks of
// sample values (levels 0..65535), in stream order. What the samples become
// (wave bytes, a sound card's buffer) is the sink's business.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quen {

// A block of samples. The sink may overwrite them while it holds the block
// (the wave writer encodes them in place); they are gone once it returns.
struct SampleBlock {
    uint16_t* samples;
    size_t count;
};

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Takes the next block; false stops the decoder. An exception thrown here
    // leaves feed() or finish() of the decoder, on the caller's thread.
    virtual bool write(SampleBlock block) = 0;
    // Takes several blocks that follow one another in the stream. A sink may
    // gather them into one write; by default each goes to write() in turn.
    virtual bool write_blocks(const SampleBlock* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!write(blocks[i])) return false;
        return true;
    }
};

}  // namespace quen
