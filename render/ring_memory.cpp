// The memory of the scheduler's ring (see ring_memory.h).
#include "ring_memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace quen {
namespace {

constexpr size_t kHugePage = size_t(1) << 21;
constexpr size_t kCacheLine = 64;

size_t round_up(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

// From the allocator, which hands the memory a decoder gave back to the next
// one of the process, its pages already touched: measured, a thousand
// one-second files converted in one process take a third less time than
// with fresh mappings, which each cost their page faults and, unmapped in a
// process with several threads, a flush of every processor's address cache.
uint8_t* allocate(size_t alignment, size_t size) {
    void* memory = std::aligned_alloc(alignment, size);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(memory);
}

}  // namespace

RingMemory::RingMemory(size_t slots, size_t ordinary)
    : slot_bytes_(round_up(kSampleBytes + sizeof(Chunk), size_t(sysconf(_SC_PAGESIZE)))),
      ordinary_(std::min(std::max<size_t>(ordinary, 1), std::max<size_t>(slots, 1))) {
    static_assert(kSampleBytes % alignof(Chunk) == 0, "the chunk follows the samples, aligned");
    // Cache-line alignment, which the samples need, and no more: with
    // page alignment the allocator's own bookkeeping made each block too big
    // to be taken from memory given back, and every decoder mapped afresh.
    first_ = allocate(kCacheLine, ordinary_ * slot_bytes_);
    if (slots <= ordinary_) return;
    const size_t rest_size = round_up((slots - ordinary_) * slot_bytes_, kHugePage);
    try {
        rest_ = allocate(kHugePage, rest_size);
    } catch (...) {
        std::free(first_);
        throw;
    }
#ifdef MADV_HUGEPAGE
    // Only a request: without huge pages the slots take ordinary ones.
    (void)madvise(rest_, rest_size, MADV_HUGEPAGE);
#endif
}

RingMemory::~RingMemory() {
    std::free(first_);
    std::free(rest_);
}

}  // namespace quen
