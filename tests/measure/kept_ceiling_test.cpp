// What a kept tree may take: the tree and its build stay within the ceiling, and scans from a
// tree the ceiling cut short still give the fresh rows. The heap is counted by replacing
// operator new in this test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "bench/heap_count.h"
#include "fixture.h"
#include "kept_trees.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

using test::Describe;
using test::Fresh;
using test::Kept;
using test::SameRows;
using test::TempTree;
using test::Tree;

struct Measured {
    size_t peak;  // above what was live before the scan
    size_t treeBytes;
    bool truncated;
};

Measured Scan(const std::string& dir, const std::vector<std::string>& dc, bool keep,
              size_t ceiling) {
    MeasureOptions o;
    o.jobs = 1;
    o.decimalSeparator = ".";
    o.keep = keep;
    o.keepCeiling = ceiling;
    const size_t base = heap::Restart();
    const ScanResult r = MeasureScan(dir, dc, o);
    return {heap::peak.load() - base, r.kept ? r.kept->bytes() : 0, r.kept && r.kept->truncated()};
}

// A scan that keeps never holds more than its ceiling beyond what the same scan holds without
// keeping. One worker, so that both walks hold the same at the same steps.
TEST(KeptCeiling, KeepingTakesNoMoreThanTheCeiling) {
    test::TempTree t(test::TmpfsFolder());
    test::MakeLevels(t, "wide", {5000});
    test::MakeLevels(t, "mix", {20, 20, 20});
    for (const std::string top : {"wide", "mix"}) {
        const std::string dir = t.Path(top);
        const auto dc = GetDirectories(dir);
        const size_t plain = Scan(dir, dc, false, 0).peak;
        for (size_t ceiling : {size_t{4} << 10, size_t{64} << 10, size_t{256} << 10}) {
            const Measured kept = Scan(dir, dc, true, ceiling);
            EXPECT_LE(kept.treeBytes, ceiling) << top;
            EXPECT_LE(kept.peak, plain + ceiling) << top << ", ceiling " << ceiling;
            EXPECT_TRUE(kept.truncated) << top << ", ceiling " << ceiling;
        }
    }
}

// At the smallest ceiling that leaves nothing out, and just below it.
TEST(KeptCeiling, TheSmallestCeilingThatKeepsEverything) {
    test::TempTree t(test::TmpfsFolder());
    test::MakeLevels(t, "m", {10, 10, 10});
    const std::string dir = t.Path("m");
    const auto dc = GetDirectories(dir);
    const size_t plain = Scan(dir, dc, false, 0).peak;
    size_t lo = 0, hi = size_t{16} << 20;  // truncated at lo, not at hi
    ASSERT_FALSE(Scan(dir, dc, true, hi).truncated);
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (Scan(dir, dc, true, mid).truncated ? lo : hi) = mid;
    }
    const Measured all = Scan(dir, dc, true, hi);
    EXPECT_FALSE(all.truncated);
    EXPECT_LE(all.treeBytes, hi);
    EXPECT_LE(all.peak, plain + hi);
    // What the tree of 1,111 folders takes at its build beside the tree itself.
    EXPECT_GT(all.treeBytes, hi / 3) << hi;
    const Measured less = Scan(dir, dc, true, lo);
    EXPECT_TRUE(less.truncated);
    EXPECT_LE(less.peak, plain + lo);
}

// 20,000 subfolders in one folder, and 10,000 over three levels: with 64 KiB the tree takes no
// more, says that it left folders out, and scans from it give the fresh rows.
TEST(KeptCeiling, SmallCeilingBoundsWideTrees) {
    constexpr size_t kCeiling = 64 << 10;
    TempTree t(test::TmpfsFolder());  // quick to make and remove, where there is one
    test::MakeLevels(t, "wide", {20000});
    test::MakeLevels(t, "mix", {30, 30, 10});
    for (const std::string top : {"wide", "mix"})
        for (unsigned jobs : {1u, 4u}) {
            const std::string root = t.Path(top);
            const ScanResult first = Kept(root, jobs, nullptr, kCeiling);
            ASSERT_TRUE(first.kept) << top;
            EXPECT_LE(first.kept->bytes(), kCeiling) << top << ", jobs " << jobs;
            EXPECT_TRUE(first.kept->truncated()) << top;
            EXPECT_TRUE(SameRows(first, Fresh(root, jobs))) << top;
            for (const std::string rel : {"", "/a0", "/a7", "/a19999", "/a29/b3", "/a5/b29/c9"}) {
                const std::string dir = root + rel;
                if (access(dir.c_str(), F_OK) != 0) continue;
                const ScanResult want = Fresh(dir, jobs);
                EXPECT_TRUE(SameRows(Kept(dir, jobs, first.kept, kCeiling), want)) << dir;
                const auto answer = AnswerFromKept(first.kept, dir, GetDirectories(dir), ".");
                if (answer) {
                    EXPECT_TRUE(SameRows(*answer, want)) << dir;
                }
            }
        }
}

// Going up under a small ceiling: the old tree grafted whole, grafted as one folder, or left
// out with the rest of the rows; a dot folder among the rows left out too. The root's sum
// stays what a walk gives, one more level up.
TEST(KeptCeiling, GoingUpUnderASmallCeilingKeepsTheRootsSum) {
    TempTree t;
    test::MakeLevels(t, "m", {30, 8});
    t.File("m/.hidden/f", 1000);
    t.File("m/loose", 7);
    const Tree below = Kept(t.Path("m/a3"), 1).kept;
    ASSERT_TRUE(below);
    std::set<size_t> sizes;
    for (size_t ceiling : {700u, 1000u, 1200u, 1500u, 2000u, 3000u, 5000u, 8000u, 64000u}) {
        const ScanResult up = Kept(t.Path("m"), 2, below, ceiling);
        EXPECT_TRUE(SameRows(up, Fresh(t.Path("m"), 2))) << ceiling;
        if (!up.kept) continue;
        EXPECT_LE(up.kept->bytes(), ceiling);
        sizes.insert(up.kept->folders());
        const ScanResult top = Kept(t.root(), 2, up.kept, ceiling);
        EXPECT_TRUE(SameRows(top, Fresh(t.root(), 2))) << ceiling << ": " << Describe(top);
        for (const std::string rel : {"m", "m/a3", "m/a3/b1", "m/.hidden"}) {
            const std::string dir = t.Path(rel);
            EXPECT_TRUE(SameRows(Kept(dir, 2, up.kept, ceiling), Fresh(dir, 2))) << rel;
        }
    }
    EXPECT_GE(sizes.size(), 4u);  // from the root alone to everything
}

}  // namespace
}  // namespace ombrel
