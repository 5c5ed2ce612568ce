#pragma once
// Byte totals stop at INT64_MAX rather than wrap round to a negative size.
#include <atomic>
#include <cstdint>

namespace ombrel {

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// Counts alike stop at UINT32_MAX.
inline uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
    uint32_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT32_MAX : r;
}

// total += bytes as SaturatingAdd does, from any thread.
inline void AddSaturating(std::atomic<int64_t>& total, int64_t bytes) {
    if (bytes == 0) return;
    int64_t old = total.load(std::memory_order_relaxed);
    while (
        !total.compare_exchange_weak(old, SaturatingAdd(old, bytes), std::memory_order_relaxed)) {
    }
}

// newest = max(newest, t), from any thread.
inline void RaiseTo(std::atomic<int64_t>& newest, int64_t t) {
    int64_t old = newest.load(std::memory_order_relaxed);
    while (old < t && !newest.compare_exchange_weak(old, t, std::memory_order_relaxed)) {
    }
}

}  // namespace ombrel
