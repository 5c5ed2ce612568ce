#pragma once
// Trees of many folders, for what a kept tree may take.
#include <string>
#include <vector>

#include "fixture.h"

namespace ombrel::test {

// Below rel, widths[0] folders, each with widths[1] of its own, and so on; a folder of level k
// is named by the k-th letter and its number ("a0", "b12") and holds a file of that many bytes.
inline void MakeLevels(TempTree& t, const std::string& rel, const std::vector<int>& widths,
                       size_t level = 0) {
    if (level == widths.size()) return;
    for (int i = 0; i < widths[level]; ++i) {
        const std::string sub = rel + "/" + static_cast<char>('a' + level) + std::to_string(i);
        t.File(sub + "/f", i);
        MakeLevels(t, sub, widths, level + 1);
    }
}

}  // namespace ombrel::test
