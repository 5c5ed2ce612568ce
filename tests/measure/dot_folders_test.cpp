// The dot folders a walk leaves out are counted per row, from memory as from the disk, and a
// walk that enters them all keeps a tree that answers only walks of its kind.
#include <gtest/gtest.h>

#include <map>

#include "kept_trees.h"
#include "measure/kept/kept_build.h"

namespace ombrel {
namespace {

using test::Fresh;
using test::Kept;
using test::Options;
using test::SameRows;
using test::TempTree;

// Dot folders at every depth of a row, inside a dot row, in a folder with a dot in its name,
// and one inside another (only the outer one is met).
void MakeDotTree(TempTree& t) {
    t.File("a/one", 100);
    t.File("a/.file", 3);
    t.File("a/.git/objects/x", 5000);
    t.File("a/b/two", 20);
    t.File("a/b/.cache/c", 7);
    t.File("a/b/c/.x/.y/z", 3);
    t.File("a/x.y/in", 7);
    t.File("a/x.y/.z/in", 9);
    t.File(".conf/top", 11);
    t.File(".conf/.inner/no", 13);
    t.File(".conf/p/.q/r", 2);
    t.File("plain/f", 5);
    t.Link("link_to_a", "a");
    t.File("loose", 9);
}

const char* const kDirs[] = {"", "a", "a/b", "a/b/c", "a/x.y", ".conf", ".conf/p"};

std::map<std::string, int64_t> Hidden(const ScanResult& r) {
    std::map<std::string, int64_t> out;
    for (const TDSizeRec& row : r.rows) out[row.name] = row.hidden;
    return out;
}

MeasureOptions All(bool keep, test::Tree from = nullptr) {
    MeasureOptions o = Options(2, keep, std::move(from));
    o.all = true;
    return o;
}

ScanResult Scan(const std::string& dir, const MeasureOptions& o) {
    return MeasureScan(dir, GetDirectories(dir), o);
}

TEST(DotFolders, EachRowCountsThoseItsWalkDidNotEnter) {
    TempTree t;
    MakeDotTree(t);
    const std::map<std::string, int64_t> want = {
        {"a", 4}, {".conf", 2}, {"plain", 0}, {"link_to_a", 0}, {"Files", 0}};
    bool truncated = false;
    // Small ceilings leave folders out of the tree: the root still counts what they held.
    for (size_t ceiling : {kKeptCeiling, size_t{2} << 10, size_t{3} << 10})
        for (unsigned jobs : {1u, 4u})
            for (bool keep : {false, true}) {
                const ScanResult r = Scan(t.root(), Options(jobs, keep, nullptr, ceiling));
                EXPECT_EQ(Hidden(r), want) << ceiling << " " << jobs << " " << keep;
                if (!r.kept) continue;
                truncated |= r.kept->truncated();
                // As a row of its parent the root leaves out .conf itself too.
                EXPECT_EQ(r.kept->hidden(0), 5u) << ceiling << " " << jobs;
            }
    EXPECT_TRUE(truncated);
    for (const auto& [name, hidden] : Hidden(Scan(t.root(), All(false))))
        EXPECT_EQ(hidden, 0) << name;
}

TEST(DotFolders, AnswersFromMemoryCountAsAFreshWalk) {
    TempTree t;
    MakeDotTree(t);
    for (size_t ceiling : {kKeptCeiling, size_t{2} << 10, size_t{3} << 10}) {
        const test::Tree tree = Kept(t.root(), 2, nullptr, ceiling).kept;
        ASSERT_TRUE(tree) << ceiling;
        for (const char* rel : kDirs) {
            const std::string dir = rel[0] ? t.Path(rel) : t.root();
            const ScanResult want = Fresh(dir, 2);
            if (const auto answer = AnswerFromKept(tree, dir, GetDirectories(dir), ".")) {
                EXPECT_TRUE(SameRows(*answer, want)) << rel << " " << ceiling;
            }
            EXPECT_TRUE(SameRows(Kept(dir, 2, tree, ceiling), want)) << rel << " " << ceiling;
        }
    }
    // Up twice from a tree that began below.
    const ScanResult ab = Kept(t.Path("a/b"), 2);
    const ScanResult a = Kept(t.Path("a"), 2, ab.kept);
    EXPECT_TRUE(a.fromKept && SameRows(a, Fresh(t.Path("a"), 2)));
    const ScanResult root = Kept(t.root(), 2, a.kept);
    EXPECT_TRUE(root.fromKept && SameRows(root, Fresh(t.root(), 2)));

    // A check that meets a new dot folder below: the folders above count it at once.
    const test::Tree tree = root.kept;
    t.Dir("a/b/c/.new");
    MeasureOptions check = Options(2, true);
    check.graftInto = tree;
    const ScanResult checked = Scan(t.Path("a/b"), check);
    const auto answer = AnswerFromKept(checked.kept, t.root(), GetDirectories(t.root()), ".");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(SameRows(*answer, Fresh(t.root(), 2))) << test::Describe(*answer);

    // A folder gone to the trash takes its dot folders with it.
    const uint32_t c = tree->child(tree->child(tree->child(0, "a"), "b"), "c");
    ASSERT_NE(c, KeptTree::kNone);
    test::RemoveTree(t.Path("a/b/c"));
    const test::Tree without = KeptAccess::Without(*tree, c, true, 0, 0);
    ASSERT_TRUE(without);
    for (const char* rel : {"", "a", "a/b"}) {
        const std::string dir = rel[0] ? t.Path(rel) : t.root();
        const auto fromWithout = AnswerFromKept(without, dir, GetDirectories(dir), ".");
        ASSERT_TRUE(fromWithout) << rel;
        EXPECT_TRUE(SameRows(*fromWithout, Fresh(dir, 2))) << rel;
    }
}

TEST(DotFolders, ATreeAnswersOnlyWalksOfItsOwnRule) {
    TempTree t;
    MakeDotTree(t);
    const test::Tree all = Scan(t.root(), All(true)).kept;
    const test::Tree plain = Kept(t.root(), 2).kept;
    ASSERT_TRUE(all && plain);
    EXPECT_TRUE(all->all());
    EXPECT_FALSE(plain->all());
    for (const char* rel : {"", "a", "a/b", "a/.git", "a/b/c/.x/.y", ".conf/.inner", "a/x.y/.z"}) {
        const std::string dir = rel[0] ? t.Path(rel) : t.root();
        const auto dc = GetDirectories(dir);
        const auto answer = AnswerFromKept(all, dir, dc, ".", true);
        ASSERT_TRUE(answer) << rel;
        EXPECT_TRUE(SameRows(*answer, Scan(dir, All(false)))) << rel << test::Describe(*answer);
        EXPECT_FALSE(AnswerFromKept(all, dir, dc, ".", false)) << rel;
        const ScanResult walked = Scan(dir, Options(2, true, all));
        EXPECT_TRUE(!walked.fromKept && SameRows(walked, Fresh(dir, 2))) << rel;
        EXPECT_FALSE(AnswerFromKept(plain, dir, dc, ".", true)) << rel;
    }
    // Up from a tree kept with all.
    const ScanResult up = Scan(t.root(), All(true, Scan(t.Path("a"), All(true)).kept));
    EXPECT_TRUE(up.fromKept && SameRows(up, Scan(t.root(), All(false))));
    // A check with all grafts only into a tree of all folders.
    t.File("a/b/.cache/more", 5);
    MeasureOptions check = All(true);
    check.graftInto = plain;
    EXPECT_EQ(Scan(t.Path("a/b"), check).kept->root(), t.Path("a/b"));
    check.graftInto = all;
    const ScanResult grafted = Scan(t.Path("a/b"), check);
    ASSERT_TRUE(grafted.kept && grafted.kept->all());
    const auto answer = AnswerFromKept(grafted.kept, t.root(), GetDirectories(t.root()), ".", true);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(SameRows(*answer, Scan(t.root(), All(false))));
}

// The window's allocated figures with every folder entered are what the command line's disk
// usage gives with --all, from the walk and from memory.
TEST(DotFolders, AllocatedBytesOfAllFoldersAreTheDiskUsageOfAll) {
    TempTree t;
    MakeDotTree(t);
    t.HardLink("a/b/.cache/again", "a/one");
    MeasureOptions both = All(true);
    both.bothSums = true;
    MeasureOptions du = All(false);
    du.diskUsage = true;
    for (const char* rel : {"", "a", ".conf"}) {
        const std::string dir = rel[0] ? t.Path(rel) : t.root();
        const ScanResult want = Scan(dir, du);
        const ScanResult walked = Scan(dir, both);
        const ScanResult lengths = Scan(dir, All(false));
        EXPECT_TRUE(SameRows(walked, lengths)) << rel;
        ASSERT_TRUE(walked.kept);
        const auto answer = AnswerFromKept(walked.kept, dir, GetDirectories(dir), ".", true);
        ASSERT_TRUE(answer);
        // A row of no allocated bytes is none to disk usage (sparse files).
        std::map<std::string, int64_t> sizes;
        for (const TDSizeRec& row : want.rows) sizes[row.name] = row.size;
        for (const ScanResult* got : {&walked, &*answer})
            for (const TDSizeRec& row : got->rows)
                EXPECT_EQ(row.dsize, sizes[row.name]) << rel << " " << row.name;
        EXPECT_EQ(walked.AllDSize, want.AllSize) << rel;
    }
}

}  // namespace
}  // namespace ombrel
