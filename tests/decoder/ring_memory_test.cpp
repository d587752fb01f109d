// The ring's memory: every slot's samples and chunk storage usable to its
// last byte, apart from every other slot's, whatever the number of slots and
// wherever the huge-page block begins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ring_memory.h"

namespace {

constexpr size_t kSampleBytes = size_t(quen::Chunk::kSamples) * sizeof(uint16_t);

// A byte that differs between slots and along each area.
uint8_t mark(size_t slot, size_t at) { return uint8_t(slot * 31 + at * 7 + 1); }

void fill(uint8_t* area, size_t size, size_t slot) {
    for (size_t at = 0; at < size; ++at) area[at] = mark(slot, at);
}

bool holds_marks(const uint8_t* area, size_t size, size_t slot) {
    for (size_t at = 0; at < size; ++at)
        if (area[at] != mark(slot, at)) return false;
    return true;
}

TEST(RingMemory, SlotsAreWholeAlignedAndApart) {
    // One slot (no helpers), two (the huge-page block holds one), and the
    // most a ring takes.
    // Each with one slot in ordinary pages, and with two.
    for (const size_t ordinary : {size_t(1), size_t(2)})
    for (const size_t slots : {size_t(1), size_t(2), size_t(3), size_t(9), size_t(37)}) {
        SCOPED_TRACE(std::to_string(slots) + " slots, " + std::to_string(ordinary) + " ordinary");
        quen::RingMemory ring(slots, ordinary);
        for (size_t slot = 0; slot < slots; ++slot) {
            const auto samples = reinterpret_cast<uintptr_t>(ring.samples(slot));
            const auto chunk = reinterpret_cast<uintptr_t>(ring.chunk(slot));
            EXPECT_EQ(samples % 64, 0u) << "slot " << slot;
            EXPECT_EQ(chunk % alignof(quen::Chunk), 0u) << "slot " << slot;
            EXPECT_EQ(ring.slot_of(ring.chunk(slot)), slot);
            // Written to the last byte: an area past its mapping would fault.
            fill(reinterpret_cast<uint8_t*>(ring.samples(slot)), kSampleBytes, slot);
            fill(static_cast<uint8_t*>(ring.chunk(slot)), sizeof(quen::Chunk), slot + 100);
        }
        // Read back after every slot was written: overlapping areas would
        // hold another slot's marks.
        for (size_t slot = 0; slot < slots; ++slot) {
            EXPECT_TRUE(holds_marks(reinterpret_cast<uint8_t*>(ring.samples(slot)), kSampleBytes, slot))
                << "samples of slot " << slot;
            EXPECT_TRUE(holds_marks(static_cast<uint8_t*>(ring.chunk(slot)), sizeof(quen::Chunk), slot + 100))
                << "chunk of slot " << slot;
        }
    }
}

}  // namespace
