#include "measure/walk/top_files.h"

#include <algorithm>

#include "measure/walk/progress.h"

namespace ombrel {
namespace {

bool Better(const TopFiles::File& a, const TopFiles::File& b) {
    return a.size != b.size ? a.size > b.size : a.path < b.path;
}

}  // namespace

TopFiles::TopFiles(size_t n) : n_(n), heaps_(new Heap[ScanProgress::kSlots]) {}

void TopFiles::Offer(unsigned slot, int64_t size, std::string_view dir, std::string_view name) {
    if (n_ == 0) return;
    Heap& h = heaps_[slot];
    h.path.assign(dir);
    if (!dir.empty()) h.path += '/';
    h.path.append(name);
    if (h.files.size() < n_) {
        h.files.push_back({size, h.path});
        std::push_heap(h.files.begin(), h.files.end(), Better);
    } else {
        const File& worst = h.files.front();
        if (size < worst.size || (size == worst.size && !(h.path < worst.path))) return;
        // The worst goes to the back and takes the newcomer in place: its string keeps its room.
        std::pop_heap(h.files.begin(), h.files.end(), Better);
        File& f = h.files.back();
        f.size = size;
        f.path.swap(h.path);
        std::push_heap(h.files.begin(), h.files.end(), Better);
    }
    if (h.files.size() == n_) h.floor = h.files.front().size;
}

std::vector<TopFiles::File> TopFiles::Largest() const {
    std::vector<File> all;
    for (unsigned s = 0; s < ScanProgress::kSlots; ++s)
        all.insert(all.end(), heaps_[s].files.begin(), heaps_[s].files.end());
    const size_t keep = std::min(n_, all.size());
    std::partial_sort(all.begin(), all.begin() + keep, all.end(), Better);
    all.resize(keep);
    return all;
}

}  // namespace ombrel
