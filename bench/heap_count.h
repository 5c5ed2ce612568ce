#pragma once
// Counts the heap by replacing operator new and delete; include it in one file of a program.
// The sizes asked for are counted, so the figures do not depend on the allocator's rounding.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace ombrel::heap {

inline std::atomic<size_t> live{0}, peak{0};

// Starts the peak again from what is live now, and returns that.
inline size_t Restart() {
    const size_t now = live.load();
    peak.store(now);
    return now;
}

}  // namespace ombrel::heap

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);  // the size ahead, keeping the alignment
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    using ombrel::heap::live, ombrel::heap::peak;
    const size_t now = live.fetch_add(n, std::memory_order_relaxed) + n;
    size_t was = peak.load(std::memory_order_relaxed);
    while (now > was && !peak.compare_exchange_weak(was, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    ombrel::heap::live.fetch_sub(*static_cast<size_t*>(base), std::memory_order_relaxed);
    std::free(base);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }
