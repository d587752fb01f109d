// A fixed ring of bytes between one writer thread and one reader thread,
// without locks: the audio callback reads from it and must never wait.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace quen::player {

class SampleRing {
public:
    // capacity must be a power of two.
    explicit SampleRing(size_t capacity) : capacity_(capacity), bytes_(new unsigned char[capacity]) {}

    size_t capacity() const { return capacity_; }
    size_t readable() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
    }
    size_t writable() const { return capacity_ - readable(); }

    // Empties the ring; only while neither side is using it.
    void reset() {
        write_.store(0, std::memory_order_relaxed);
        read_.store(0, std::memory_order_relaxed);
    }

    // Writer side: copies as much of data as fits; returns how much that was.
    size_t write(const unsigned char* data, size_t size) {
        const size_t head = write_.load(std::memory_order_relaxed);
        const size_t count = std::min(size, capacity_ - (head - read_.load(std::memory_order_acquire)));
        copy_in(head, data, count);
        write_.store(head + count, std::memory_order_release);
        return count;
    }

    // Reader side: copies up to size bytes out; returns how many there were.
    size_t read(unsigned char* out, size_t size) {
        const size_t tail = read_.load(std::memory_order_relaxed);
        const size_t count = std::min(size, write_.load(std::memory_order_acquire) - tail);
        copy_out(tail, out, count);
        read_.store(tail + count, std::memory_order_release);
        return count;
    }

private:
    void copy_in(size_t position, const unsigned char* data, size_t count) {
        if (count == 0) return;
        const size_t start = position & (capacity_ - 1);
        const size_t first = std::min(count, capacity_ - start);
        std::memcpy(bytes_.get() + start, data, first);
        std::memcpy(bytes_.get(), data + first, count - first);
    }
    void copy_out(size_t position, unsigned char* out, size_t count) const {
        if (count == 0) return;
        const size_t start = position & (capacity_ - 1);
        const size_t first = std::min(count, capacity_ - start);
        std::memcpy(out, bytes_.get() + start, first);
        std::memcpy(out + first, bytes_.get(), count - first);
    }

    const size_t capacity_;
    std::unique_ptr<unsigned char[]> bytes_;
    // Counts of bytes ever written and read; they only grow (wrapping is
    // harmless, as only their difference is used).
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
};

}  // namespace quen::player
