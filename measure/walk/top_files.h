#pragma once
// The largest files a walk counts: a bounded heap per worker slot, merged once the walk has
// ended, so that memory grows with how many are asked for, not with the tree. The workers share
// a floor: a file below it cannot be among the largest.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class TopFiles {
public:
    struct File {
        int64_t size;
        std::string path;  // below the walk's root
    };

    explicit TopFiles(size_t n);

    // A file smaller than this cannot be among the largest; one of this size may, by its path.
    int64_t Floor(unsigned slot) const {
        const int64_t shared = floor_.load(std::memory_order_relaxed);
        return heaps_[slot].floor > shared ? heaps_[slot].floor : shared;
    }

    // Only the worker on slot calls it, for a file of at least Floor(slot). dir is the folder's
    // path below the root ("" for the root itself).
    void Offer(unsigned slot, int64_t size, std::string_view dir, std::string_view name);

    // The n largest of all slots, largest first, equal sizes in the byte order of their
    // paths; taken out. Once the walk has ended.
    std::vector<File> Largest();

private:
    // Sizes by buckets of a sixteenth of a power of two, each counting the files offered in
    // it. Once n files have been counted at or above a bucket, nothing below it can be among
    // the largest: the floor rises with what all the workers have met, where a heap's own
    // floor would wait for that heap to fill.
    static constexpr int kFineBits = 4;
    static constexpr int kBuckets = (64 - kFineBits) << kFineBits;
    static constexpr unsigned kBatch = 32;  // counts a worker holds before it adds them

    static int Bucket(int64_t size);
    static int64_t BucketFloor(int bucket);

    struct alignas(64) Heap {
        std::vector<File> files;  // the worst first
        int64_t floor = INT64_MIN;
        std::string path;  // scratch
        unsigned held = 0;
        uint16_t buckets[kBatch];  // counted, not yet added
    };

    // Adds the counts h holds and raises the shared floor by them.
    void Count(Heap& h);
    void Raise(int64_t floor);

    const size_t n_;
    std::unique_ptr<Heap[]> heaps_;
    std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // per bucket
    alignas(64) std::atomic<int64_t> floor_{INT64_MIN};
    std::atomic<int> highest_{-1};  // the highest bucket counted in
};

}  // namespace ombrel
