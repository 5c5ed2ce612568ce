/*
 * Tests the row comparison and the sort built on it, where sizes within 500 bytes of each other
 * count as equal. Such equality is not transitive, so most tests don't expect one exact sequence.
 * They build rows, sort them in place and hand the result to ExpectGroupOrder, which works out the
 * groups from the sizes alone and lets rows within a group stand in any order.
 */
#include "measure/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace ombrel {
namespace {

DirRecList Rows(std::initializer_list<int64_t> sizes) {
    DirRecList rows;
    for (int64_t s : sizes) rows.push_back({std::to_string(s), "", s, true});
    return rows;
}

std::vector<int64_t> Sizes(const DirRecList& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.size);
    return out;
}

// The order the sort promises: sorted descending, a group starts wherever a size lies more
// than 500 below the one before; every row of a larger group precedes every smaller group.
void ExpectGroupOrder(const DirRecList& sorted) {
    // The groups come from the sorted rows' own sizes, so a lost or altered row goes unnoticed
    // here; callers that care compare the sizes before and after.
    std::vector<int64_t> desc = Sizes(sorted);
    std::sort(desc.rbegin(), desc.rend());
    std::vector<int> groupOf(desc.size());
    // Group 0 holds the largest sizes. 5000, 4700, 4300, 1000 have gaps of 300, 400 and 3300,
    // giving groups 0, 0, 0, 1, though 5000 and 4300 are 700 apart.
    for (size_t i = 1; i < desc.size(); ++i)
        groupOf[i] = groupOf[i - 1] + (desc[i - 1] - desc[i] > 500 ? 1 : 0);
    auto group = [&](int64_t size) {
        // Equal sizes share a group, so the first match is as good as any.
        const auto at = std::lower_bound(desc.begin(), desc.end(), size, std::greater<>());
        // The search always hits, since each size asked for is also in desc.
        return groupOf[at - desc.begin()];
    };
    for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_LE(group(sorted[i - 1].size), group(sorted[i].size)) << "at " << i;
}

TEST(CompareSize, FiveHundredBytesIsTheTolerance) {
    // A negative sign puts the left row first. A gap of 501 decides, one of 500 ties, and the huge
    // sizes have differences that don't fit in an int.
    const struct {
        int64_t left, right;
        int sign;
    } cases[] = {
        {1501, 1000, -1}, {1000, 1501, 1}, {1500, 1000, 0}, {1000, 1500, 0}, {0, 0, 0},
        {3000000000000, 1000, -1}, {0, INT64_MAX, 1}, {INT64_MAX, 0, -1}, {2500, 1000, -1},
    };
    for (const auto& c : cases) {
        const int got = CompareSize({"", "", c.left, true}, {"", "", c.right, true});
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.left << " vs " << c.right;
    }
}

TEST(SortRec, LargestFirstAcrossGroups) {
    auto rows = Rows({1000, 1501});
    SortRec(rows);
    EXPECT_EQ(Sizes(rows), (std::vector<int64_t>{1501, 1000}));

    rows = Rows({1000, 4300, 5000, 4700});
    SortRec(rows);
    EXPECT_EQ(rows.back().size, 1000);
    ExpectGroupOrder(rows);

    rows = Rows({1000, 3000000000000});
    SortRec(rows);
    EXPECT_EQ(rows.front().size, 3000000000000);
}

TEST(SortRec, EmptySingleAndNonTransitiveChains) {
    DirRecList none;
    SortRec(none);
    EXPECT_TRUE(none.empty());
    auto one = Rows({7});
    SortRec(one);
    EXPECT_EQ(Sizes(one), std::vector<int64_t>{7});

    // 0 ~ 400 ~ 800 but 800 > 0: one group, any order; all three kept.
    auto chain = Rows({0, 400, 800});
    SortRec(chain);
    auto sizes = Sizes(chain);
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int64_t>{0, 400, 800}));

    // Gaps of 430 and 332 chain these into one group, though the ends differ by 762.
    auto group = Rows({1343, 913, 581});
    SortRec(group);
    ExpectGroupOrder(group);
}

TEST(SortRec, GroupOrderHoldsForRandomLists) {
    std::mt19937_64 rng(42);
    for (int round = 0; round < 300; ++round) {
        DirRecList rows;
        const int n = static_cast<int>(rng() % 200);
        // Narrow ranges make long non-transitive chains; wide ones make many groups.
        const int64_t spread = round % 2 ? 3000 : 2000000;
        for (int i = 0; i < n; ++i) rows.push_back({"", "", static_cast<int64_t>(rng() % spread), true});
        auto before = Sizes(rows);
        SortRec(rows);
        auto after = Sizes(rows);
        // Order within a group is free, so both lists are sorted before checking that the same
        // sizes, duplicates included, came through.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        ASSERT_EQ(before, after) << "rows lost or invented";
        ExpectGroupOrder(rows);
    }
}

TEST(SortRec, MovesWholeRows) {
    // Name, text and folder flag must travel with the size.
    DirRecList rows = {{"small", "1 Bytes", 1, true}, {"Files", "9.77 KB", 10000, false}};
    SortRec(rows);
    EXPECT_EQ(rows[0].name, "Files");
    EXPECT_EQ(rows[0].hsize, "9.77 KB");
    EXPECT_FALSE(rows[0].isFolder);
    EXPECT_EQ(rows[1].name, "small");
}

TEST(SortRec, HundredThousandRows) {
    std::mt19937_64 rng(7);
    DirRecList rows(100000);
    for (auto& r : rows) r.size = static_cast<int64_t>(rng() % 100000000);
    SortRec(rows);
    ExpectGroupOrder(rows);
}

}  // namespace
}  // namespace ombrel
