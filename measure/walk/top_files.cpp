#include "measure/walk/top_files.h"

#include <algorithm>
#include <bit>

#include "measure/walk/progress.h"

namespace ombrel {
namespace {

// An object, not a function, so that the heap's sifting inlines it.
struct Better {
    bool operator()(const TopFiles::File& a, const TopFiles::File& b) const {
        return a.size != b.size ? a.size > b.size : a.path < b.path;
    }
};

template <typename T>
void RaiseTo(std::atomic<T>& a, T v) {
    T now = a.load(std::memory_order_relaxed);
    while (now < v && !a.compare_exchange_weak(now, v, std::memory_order_relaxed)) {
    }
}

}  // namespace

TopFiles::TopFiles(size_t n)
    : n_(n), heaps_(new Heap[ScanProgress::kSlots]), counts_(new std::atomic<uint64_t>[kBuckets]) {
    for (int b = 0; b < kBuckets; ++b) counts_[b].store(0, std::memory_order_relaxed);
}

// Sizes below 2^(kFineBits + 1) have a bucket each; above, the leading kFineBits + 1 bits
// choose it.
int TopFiles::Bucket(int64_t size) {
    const auto s = static_cast<uint64_t>(size);
    if (s < (2u << kFineBits)) return static_cast<int>(s);
    const int top = std::bit_width(s) - 1;
    return ((top - kFineBits + 1) << kFineBits) +
           static_cast<int>((s >> (top - kFineBits)) & ((1u << kFineBits) - 1));
}

int64_t TopFiles::BucketFloor(int bucket) {
    if (bucket < (2 << kFineBits)) return bucket;
    const int top = (bucket >> kFineBits) + kFineBits - 1;
    const uint64_t lead = (1u << kFineBits) | (bucket & ((1u << kFineBits) - 1));
    return static_cast<int64_t>(lead << (top - kFineBits));
}

void TopFiles::Offer(unsigned slot, int64_t size, std::string_view dir, std::string_view name) {
    if (n_ == 0) return;
    Heap& h = heaps_[slot];
    if (size >= 0) {
        h.buckets[h.held++] = static_cast<uint16_t>(Bucket(size));
        if (h.held == kBatch) Count(h);
    }
    h.path.assign(dir);
    if (!dir.empty()) h.path += '/';
    h.path.append(name);
    const bool full = h.files.size() == n_;
    // A file the shared floor has passed since it came is of no more use: the newcomer takes
    // its place, so that the heaps hold about n files together, not n each.
    if (!full && (h.files.empty() ||
                  h.files.front().size >= floor_.load(std::memory_order_relaxed))) {
        h.files.push_back({size, h.path});
        std::push_heap(h.files.begin(), h.files.end(), Better());
    } else {
        const File& worst = h.files.front();
        if (full && (size < worst.size || (size == worst.size && !(h.path < worst.path)))) return;
        // The worst goes to the back and takes the newcomer in place: its string keeps its room.
        std::pop_heap(h.files.begin(), h.files.end(), Better());
        File& f = h.files.back();
        f.size = size;
        f.path.swap(h.path);
        std::push_heap(h.files.begin(), h.files.end(), Better());
    }
    if (h.files.size() < n_) return;
    // n files of this heap are at least its floor: none smaller can be among the n largest.
    h.floor = h.files.front().size;
    Raise(h.floor);
}

void TopFiles::Count(Heap& h) {
    int highest = 0;
    for (unsigned i = 0; i < h.held; ++i) {
        counts_[h.buckets[i]].fetch_add(1, std::memory_order_relaxed);
        highest = std::max<int>(highest, h.buckets[i]);
    }
    h.held = 0;
    RaiseTo(highest_, highest);
    // Counts read late are only lower: the floor found is lower, never wrong.
    uint64_t met = 0;
    for (int b = highest_.load(std::memory_order_relaxed); b >= 0; --b)
        if ((met += counts_[b].load(std::memory_order_relaxed)) >= n_) return Raise(BucketFloor(b));
}

void TopFiles::Raise(int64_t floor) { RaiseTo(floor_, floor); }

std::vector<TopFiles::File> TopFiles::Largest() {
    const int64_t floor = floor_.load(std::memory_order_relaxed);
    std::vector<File> all;
    for (unsigned s = 0; s < ScanProgress::kSlots; ++s) {
        for (File& f : heaps_[s].files)
            if (f.size >= floor) all.push_back(std::move(f));
        std::vector<File>().swap(heaps_[s].files);
    }
    if (all.size() > n_) {
        std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(n_), all.end(), Better());
        all.resize(n_);
    }
    std::sort(all.begin(), all.end(), Better());
    return all;
}

}  // namespace ombrel
