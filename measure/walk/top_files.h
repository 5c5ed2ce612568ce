#pragma once
// The largest files a walk counts: a bounded heap per worker slot, merged once the walk has
// ended, so that memory grows with how many are asked for, not with the tree, and the workers
// share nothing while they walk.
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

    // A file smaller than this cannot enter slot's heap; one of this size may, by its path.
    int64_t Floor(unsigned slot) const { return heaps_[slot].floor; }

    // Only the worker on slot calls it. dir is the folder's path below the root ("" for the
    // root itself).
    void Offer(unsigned slot, int64_t size, std::string_view dir, std::string_view name);

    // The n largest of all slots, largest first, equal sizes in the byte order of their
    // paths. Once the walk has ended.
    std::vector<File> Largest() const;

private:
    struct alignas(64) Heap {
        std::vector<File> files;  // the worst first
        int64_t floor = INT64_MIN;
        std::string path;  // scratch
    };
    const size_t n_;
    std::unique_ptr<Heap[]> heaps_;
};

}  // namespace ombrel
