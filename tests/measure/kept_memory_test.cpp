// What keeping takes from the heap, counted by replacing operator new in this test program:
// a scan that keeps never holds more than its ceiling beyond what the same scan holds without
// keeping. One worker, so that both walks hold the same at the same steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fixture.h"
#include "kept_trees.h"
#include "measure/listing.h"
#include "measure/scan.h"

namespace {
std::atomic<size_t> gLive{0}, gPeak{0};
}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const size_t live = gLive.fetch_add(n, std::memory_order_relaxed) + n;
    size_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(p) + 16;
}

void operator delete(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    gLive.fetch_sub(*static_cast<size_t*>(base), std::memory_order_relaxed);
    std::free(base);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace ombrel {
namespace {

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
    const size_t base = gLive.load();
    gPeak.store(base);
    const ScanResult r = MeasureScan(dir, dc, o);
    return {gPeak.load() - base, r.kept ? r.kept->bytes() : 0, r.kept && r.kept->truncated()};
}

TEST(KeptMemory, KeepingTakesNoMoreThanTheCeiling) {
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
TEST(KeptMemory, TheSmallestCeilingThatKeepsEverything) {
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

}  // namespace
}  // namespace ombrel
