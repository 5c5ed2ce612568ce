#include "measure/order.h"

#include <utility>

namespace ombrel {

int CompareSize(const TDSizeRec& left, const TDSizeRec& right) {
    // Both sizes are >= 0, so the difference cannot overflow. round(diff / 1000) with ties to
    // even is 0 exactly for |diff| <= 500, which this tests without a real division.
    const int64_t diff = left.size - right.size;
    if (diff > 500) return -1;
    if (diff < -500) return 1;
    return 0;
}

void SortRec(DirRecList& rows) {
    const size_t n = rows.size();
    if (n < 2) return;
    // Bottom-up merge sort. It reads only indices inside the list, so a non-transitive
    // comparison can disorder a group but never run past an end.
    DirRecList buffer(n);
    DirRecList* from = &rows;
    DirRecList* to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n);
            const size_t hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi)
                (*to)[out++] = std::move(CompareSize((*from)[b], (*from)[a]) < 0 ? (*from)[b++]
                                                                                  : (*from)[a++]);
            while (a < mid) (*to)[out++] = std::move((*from)[a++]);
            while (b < hi) (*to)[out++] = std::move((*from)[b++]);
        }
        std::swap(from, to);
    }
    if (from != &rows) rows = std::move(*from);
}

}  // namespace ombrel
