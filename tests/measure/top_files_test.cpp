#include "measure/walk/top_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ombrel {
namespace {

using Files = std::vector<std::pair<int64_t, std::string>>;

// Sizes by kind: many equal, on either side of the powers of two and of the steps between
// them, spread as a disk's are, and near the largest a size can be.
int64_t DrawSize(int kind, std::mt19937_64& rng) {
    auto below = [&](uint64_t n) { return static_cast<int64_t>(rng() % n); };
    switch (kind) {
        case 0:
            return below(4) * 100;
        case 1: {
            const int k = static_cast<int>(below(2) ? below(8) : below(48));
            const int64_t at = (below(2) ? 1 : 17 + below(15)) << k;
            return at - 1 + below(3);
        }
        case 2:
            return below(1000) < 10 ? (16 << 20) + below(1 << 30) : below(256 * 1024);
        default:
            return INT64_MAX - below(3) * (INT64_MAX / 4);
    }
}

// Offers the files as the walk does, a folder's run of files at a time to one worker slot and
// only those at or above its floor, and gives what comes out.
Files Walked(size_t n, const std::vector<unsigned>& slots, const Files& files,
          std::mt19937_64& rng) {
    TopFiles top(n);
    for (size_t i = 0; i < files.size();) {
        const unsigned slot = slots[rng() % slots.size()];
        for (size_t end = std::min(files.size(), i + 1 + rng() % 40); i < end; ++i) {
            const auto& [size, path] = files[i];
            const size_t cut = path.find('/');
            if (size < top.Floor(slot)) continue;
            if (cut == std::string::npos)
                top.Offer(slot, size, "", path);
            else
                top.Offer(slot, size, std::string_view(path).substr(0, cut), path.substr(cut + 1));
        }
    }
    Files out;
    for (auto& f : top.Largest()) out.emplace_back(f.size, std::move(f.path));
    return out;
}

TEST(TopFiles, TheLargestByPathBytesWhateverTheWorkersMet) {
    const std::vector<std::vector<unsigned>> slotSets = {{0}, {0, 1, 2, 3, 4, 5, 6, 7}, {3, 255}};
    for (int kind = 0; kind < 4; ++kind) {
        for (size_t n : {1, 7, 32, 33, 500, 5000}) {
            for (const auto& slots : slotSets) {
                std::mt19937_64 rng(kind * 1000 + n);
                Files files;
                const size_t count = 3000 + rng() % 2000;
                for (size_t i = 0; i < count; ++i) {
                    std::string path = i % 5 ? "d" + std::to_string(i % 37) + "/" : "";
                    path += (i % 7 ? "f" : "\xff") + std::to_string(i);
                    files.emplace_back(DrawSize(kind, rng), std::move(path));
                }
                Files want = files;
                std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
                    return a.first != b.first ? a.first > b.first : a.second < b.second;
                });
                want.resize(std::min(n, want.size()));
                ASSERT_EQ(want, Walked(n, slots, files, rng))
                    << "kind " << kind << ", n " << n << ", " << slots.size() << " slots";
            }
        }
    }
}

// No heap is full, so the floor is what the counts of all the workers give: at most the size of
// the n-th largest met so far, equal sizes left for their paths to decide.
TEST(TopFiles, TheSharedFloorStopsAtTheLastSizeThatMayEnter) {
    struct Case {
        int64_t first, firstCount, second, secondCount, late;
    };
    // The late file, offered by another worker, is the n-th largest by its path "a".
    for (const Case c : {Case{1000, 99, 10, 29, 10}, Case{41, 50, 40, 300, 40},
                         Case{(17 << 20) + 1, 60, 17 << 20, 300, 17 << 20}}) {
        const size_t n = c.firstCount + (c.firstCount < 99 ? 50 : 1);
        TopFiles top(n);
        for (int64_t i = 0; i < c.firstCount + c.secondCount; ++i) {
            const unsigned slot = c.firstCount < 99 ? i % 8 : 0;
            top.Offer(slot, i < c.firstCount ? c.first : c.second, "d", "f" + std::to_string(i));
        }
        ASSERT_LE(top.Floor(9), c.late) << c.first;
        top.Offer(9, c.late, "", "a");
        const auto got = top.Largest();
        ASSERT_EQ(n, got.size());
        EXPECT_EQ(c.late, got[c.firstCount].size) << c.first;
        EXPECT_EQ("a", got[c.firstCount].path) << c.first;
    }
}

TEST(TopFiles, FewerFilesThanAskedForAreAllThere) {
    TopFiles top(10);
    top.Offer(0, 5, "", "a");
    top.Offer(1, 5, "x", "b");
    top.Offer(0, 0, "x/y", "c");
    const auto got = top.Largest();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("a", got[0].path);
    EXPECT_EQ("x/b", got[1].path);
    EXPECT_EQ("x/y/c", got[2].path);
}

}  // namespace
}  // namespace ombrel
