#include "measure/order.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace ombrel {

int CompareSize(const TDSizeRec& left, const TDSizeRec& right) {
    return CompareSize(left.size, right.size);
}

int CompareSize(int64_t left, int64_t right) {
    // Both sizes are >= 0, so the difference cannot overflow. round(diff / 1000) with ties to
    // even is 0 exactly for |diff| <= 500, which this tests without a real division.
    const int64_t diff = left - right;
    if (diff > 500) return -1;
    if (diff < -500) return 1;
    return 0;
}

void SortRec(DirRecList& rows, bool allocated) {
    const size_t n = rows.size();
    if (n < 2) return;
    // Sort small keys, then move each row once: a million rows of two strings each would
    // otherwise be moved twenty times over.
    struct Key {
        int64_t size;
        size_t index;
    };
    std::vector<Key> keys(n), buffer(n);
    for (size_t i = 0; i < n; ++i) keys[i] = {allocated ? rows[i].dsize : rows[i].size, i};
    const auto before = [](const Key& a, const Key& b) { return CompareSize(a.size, b.size) < 0; };
    // Bottom-up merge sort. It reads only indices inside the list, so a non-transitive
    // comparison can disorder a group but never run past an end.
    std::vector<Key>* from = &keys;
    std::vector<Key>* to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi)
                (*to)[out++] = before((*from)[b], (*from)[a]) ? (*from)[b++] : (*from)[a++];
            while (a < mid) (*to)[out++] = (*from)[a++];
            while (b < hi) (*to)[out++] = (*from)[b++];
        }
        std::swap(from, to);
    }
    // Put the rows in place by following the permutation's cycles: each row moves once and
    // no second list of rows is needed. A visited key's index is set to n.
    std::vector<Key>& order = *from;
    for (size_t start = 0; start < n; ++start) {
        if (order[start].index == n || order[start].index == start) continue;
        TDSizeRec held = std::move(rows[start]);
        size_t at = start;
        while (order[at].index != start) {
            const size_t next = order[at].index;
            rows[at] = std::move(rows[next]);
            order[at].index = n;
            at = next;
        }
        rows[at] = std::move(held);
        order[at].index = n;
    }
}

void SortByCount(DirRecList& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const TDSizeRec& a, const TDSizeRec& b) {
        return std::tie(b.count, a.name, b.isFolder) < std::tie(a.count, b.name, a.isFolder);
    });
}

}  // namespace ombrel
