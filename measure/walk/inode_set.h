#pragma once
// The inodes with several names that a disk-usage walk has counted: each once per row, and
// once in the total. Only such inodes come here, so it stays small and its locks cold.
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace ombrel {

class InodeSet {
public:
    struct Claim {
        bool row;    // first time in this row: count it there
        bool total;  // first time anywhere: count it in the total
    };
    Claim Take(uint32_t row, dev_t dev, ino_t ino);

private:
    struct Key {
        uint64_t dev, ino;
        uint32_t row;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        size_t operator()(const Key& k) const {
            uint64_t h = k.ino * 0x9E3779B97F4A7C15ull ^ k.dev * 0xC2B2AE3D27D4EB4Full ^ k.row;
            return static_cast<size_t>(h ^ (h >> 29));
        }
    };
    static constexpr uint32_t kAnyRow = UINT32_MAX;
    static constexpr size_t kShards = 16;
    struct Shard {
        std::mutex mu;
        std::unordered_set<Key, Hash> keys;
    };
    Shard shards_[kShards];
};

inline InodeSet::Claim InodeSet::Take(uint32_t row, dev_t dev, ino_t ino) {
    // Sharded by inode alone, so that one lock covers both the row's key and the total's.
    Shard& s = shards_[(ino ^ (ino >> 7)) % kShards];
    std::lock_guard lock(s.mu);
    Claim c;
    c.row = s.keys.insert({dev, ino, row}).second;
    c.total = c.row && s.keys.insert({dev, ino, kAnyRow}).second;
    return c;
}

}  // namespace ombrel
