// The memory of the scheduler's ring: each slot's samples and its chunk.
//
// Not touched when allocated, so that a short stream costs at most the page
// faults of the few slots it fills. Slot 0, which every stream uses,
// lies in ordinary pages; the others, which only a long stream with helpers
// reaches, lie in one block on a huge-page boundary, asked for in huge pages
// where the system offers them on request: a slot then costs a share of one
// fault instead of seventy-odd, and of fewer TLB misses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunker.h"

namespace quen {

class RingMemory {
public:
    // Allocates (does not touch) the memory of `slots` slots, the first
    // `ordinary` of them (at least one) in ordinary pages; throws
    // std::bad_alloc when there is none.
    explicit RingMemory(size_t slots, size_t ordinary = 1);
    ~RingMemory();
    RingMemory(const RingMemory&) = delete;
    RingMemory& operator=(const RingMemory&) = delete;

    // Chunk::kSamples samples, on a cache-line boundary.
    uint16_t* samples(size_t slot) const { return reinterpret_cast<uint16_t*>(base(slot)); }
    // Storage for the slot's chunk, not constructed.
    void* chunk(size_t slot) const { return base(slot) + kSampleBytes; }
    // The slot whose chunk storage this is.
    size_t slot_of(const void* chunk) const {
        const auto* at = static_cast<const uint8_t*>(chunk) - kSampleBytes;
        if (at >= first_ && at < first_ + ordinary_ * slot_bytes_) return size_t(at - first_) / slot_bytes_;
        return size_t(at - rest_) / slot_bytes_ + ordinary_;
    }

private:
    static constexpr size_t kSampleBytes = size_t(Chunk::kSamples) * sizeof(uint16_t);
    uint8_t* base(size_t slot) const {
        return slot < ordinary_ ? first_ + slot * slot_bytes_ : rest_ + (slot - ordinary_) * slot_bytes_;
    }

    size_t slot_bytes_;
    size_t ordinary_;
    uint8_t* first_ = nullptr;
    uint8_t* rest_ = nullptr;  // the slots after the ordinary ones, on a huge-page boundary
};

}  // namespace quen
