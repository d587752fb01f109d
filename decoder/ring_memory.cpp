// The memory of the scheduler's ring (see ring_memory.h).
#include "ring_memory.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace quen {
namespace {

constexpr size_t kHugePage = size_t(1) << 21;

size_t round_up(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

void* map_anonymous(size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
}

}  // namespace

RingMemory::RingMemory(size_t slots)
    : slot_bytes_(round_up(kSampleBytes + sizeof(Chunk), size_t(sysconf(_SC_PAGESIZE)))) {
    static_assert(kSampleBytes % alignof(Chunk) == 0, "the chunk follows the samples, aligned");
    first_size_ = slot_bytes_;
    first_ = static_cast<uint8_t*>(map_anonymous(first_size_));
    if (slots <= 1) return;
    // One huge page more than needed, so that slot 1 can start on a boundary.
    const size_t rest_size = (slots - 1) * slot_bytes_;
    try {
        rest_mapping_size_ = round_up(rest_size, kHugePage) + kHugePage;
        rest_mapping_ = map_anonymous(rest_mapping_size_);
    } catch (...) {
        munmap(first_, first_size_);
        throw;
    }
    rest_ = reinterpret_cast<uint8_t*>(
        round_up(reinterpret_cast<uintptr_t>(rest_mapping_), kHugePage));
#ifdef MADV_HUGEPAGE
    // Only a request: without huge pages the slots take ordinary ones.
    (void)madvise(rest_, round_up(rest_size, kHugePage), MADV_HUGEPAGE);
#endif
}

RingMemory::~RingMemory() {
    munmap(first_, first_size_);
    if (rest_mapping_ != nullptr) munmap(rest_mapping_, rest_mapping_size_);
}

}  // namespace quen
