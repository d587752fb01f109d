// Where the decoder's samples go: a SampleSink takes them in blocks of
// sample values (levels 0..65535), in stream order. What the samples become
// (wave bytes, a sound card's buffer) is the sink's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quen/render_export.h>

namespace quen {

// A block of samples. The sink may overwrite them in prepare() and while it
// holds the block (the wave writer encodes them in place); they are gone
// once write() returns.
struct SampleBlock {
    uint16_t* samples;
    size_t count;
};

class QUEN_RENDER_EXPORT SampleSink {
public:
    virtual ~SampleSink() = default;
    // Turns sample values into the sink's own form in place, as they are
    // rendered and before their block is written, on whichever thread
    // rendered them (at the same time as other samples are prepared or
    // written); it must touch nothing else. Each value must become what it
    // becomes wherever it stands: samples that repeat earlier ones may be
    // copied after those were prepared, and are then not prepared again, so
    // the pieces prepared need not cover a block. The wave writer encodes
    // the samples here.
    virtual void prepare(SampleBlock) noexcept {}
    // Every sample value reaches the sink XORed with this mask: the decoder
    // applies it as it renders, where it costs nothing, and prepare() then
    // finishes the sink's form. The wave writer asks for 0x8080, each byte's
    // top bit flipped. Asked again for each stretch of samples rendered.
    virtual uint16_t sample_mask() const { return 0; }
    // Takes the next block; false stops the decoder. Called by one thread at
    // a time, in stream order: the caller's, or a helper that has just
    // rendered the block. An exception thrown here is carried to the caller
    // and leaves its feed() or finish().
    virtual bool write(SampleBlock block) = 0;
    // Takes several blocks that follow one another in the stream. A sink may
    // gather them into one write; by default each goes to write() in turn.
    virtual bool write_blocks(const SampleBlock* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (!write(blocks[i])) return false;
        return true;
    }
    // True when the sink may keep the end of the last block of each write()
    // or write_blocks() call, unwritten, pointing into the caller's samples:
    // then the caller leaves that block's samples untouched until the next
    // call has returned, and calls write_kept() before it is done. A sink
    // answers the same for its whole life; by default it keeps nothing.
    virtual bool keeps_last_block_end() const { return false; }
    // Writes what the sink kept of the last block; false, as for write(),
    // when that fails. Called once, after the last block.
    virtual bool write_kept() { return true; }
};

}  // namespace quen
