#pragma once
// Figures of a running scan for a progress display. Each walk worker adds to a slot of its own
// once per folder, so the walk shares no cache line and takes no lock for them; a reader sums
// the slots whenever it likes and sees figures at most one folder per worker behind.
#include <array>
#include <atomic>
#include <cstdint>

namespace ombrel {

class ScanProgress {
public:
    struct Figures {
        int64_t bytes = 0;  // lengths of the regular files counted so far, saturated
        int64_t files = 0;  // regular files counted so far
    };

    static constexpr unsigned kSlots = 256;  // one per worker: the walk's most

    // Any thread, any time. Once MeasureScan has returned, the figures are its final ones.
    Figures Read() const {
        Figures f;
        for (const Slot& s : slots_) {
            f.bytes = AddSaturated(f.bytes, s.bytes.load(std::memory_order_relaxed));
            f.files += s.files.load(std::memory_order_relaxed);
        }
        return f;
    }

    // The walk's side: only the worker that owns slot writes it, and at most once per folder.
    void Add(unsigned slot, int64_t bytes, int64_t files) {
        Slot& s = slots_[slot];
        s.bytes.store(AddSaturated(s.bytes.load(std::memory_order_relaxed), bytes),
                      std::memory_order_relaxed);
        s.files.store(s.files.load(std::memory_order_relaxed) + files, std::memory_order_relaxed);
    }

private:
    static int64_t AddSaturated(int64_t a, int64_t b) {
        int64_t r;
        return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
    }

    struct alignas(64) Slot {
        std::atomic<int64_t> bytes{0};
        std::atomic<int64_t> files{0};
    };
    std::array<Slot, kSlots> slots_{};
};

}  // namespace ombrel
