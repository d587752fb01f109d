// The real decoder driven as tests need it (see decoding.h).
#include "decoding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <quen/decode_to_wave.h>
#include <quen/decoder.h>

namespace test_support {

Bytes decode_in_pieces(const Bytes& stream, unsigned render_threads, size_t piece) {
    Bytes bytes;
    quen::WaveBytesSink sink(bytes);
    quen::Decoder decoder(sink, render_threads);
    // The last piece is cut to what remains. piece must be at least 1, since a step of 0 would
    // never move i forward.
    for (size_t i = 0; i < stream.size(); i += piece)
        EXPECT_TRUE(decoder.feed(stream.data() + i, std::min(piece, stream.size() - i)));
    EXPECT_TRUE(decoder.finish());
    // Each 16-bit sample reaches the sink as two bytes.
    EXPECT_EQ(decoder.samples_written() * 2, bytes.size());
    return bytes;
}

}  // namespace test_support
