// The command line's walk rules in the core: the disk-usage total, which no row shows, against
// du(1), and the exclusion patterns.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <tuple>

#include "fixture.h"
#include "measure/walk/exclude.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

int64_t DuBytes(const std::string& path) {
    const std::string cmd = "du -s -B1 '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    long long n = -1;
    if (std::fscanf(p, "%lld", &n) != 1) n = -1;
    pclose(p);
    return n;
}

int64_t OwnBlocks(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

TEST(DiskUsage, TotalCountsAnInodeOnceRowsOncePerRowAsDu) {
    test::TempTree t;
    t.File("a/f", 5000);
    t.File("a/sparse", int64_t{1} << 30);
    t.File("a/x", 9000);
    t.HardLink("a/x2", "a/x");  // twice in one row
    t.HardLink("b/x", "a/x");   // and in two more rows
    t.HardLink("x", "a/x");
    t.File("b/.dot/g", 3000);
    t.Link("b/long", std::string(200, 'l'));
    for (const char* rel : {"a/f", "a/x", "b/.dot/g"}) {  // ftruncate leaves them sparse
        FILE* f = std::fopen(t.Path(rel).c_str(), "r+");
        ASSERT_TRUE(f);
        std::fputs("data", f);
        std::fclose(f);
    }
    MeasureOptions options;
    options.diskUsage = options.all = true;
    const ScanResult r = MeasureScan(t.root(), GetDirectories(t.root()), options);
    int64_t rows = 0;
    for (const auto& row : r.rows) {
        rows += row.size;
        if (row.isFolder) {
            EXPECT_EQ(row.size, DuBytes(t.Path(row.name))) << row.name;
        }
    }
    EXPECT_EQ(r.AllSize, DuBytes(t.root()) - OwnBlocks(t.root()));
    EXPECT_EQ(rows - r.AllSize, 2 * OwnBlocks(t.Path("x")));  // a/x again in b and in Files
    EXPECT_EQ(r.unreadable, 0);
}

// A bind mount that shows a folder again below itself (coreutils' bind-mount-dir-cycle): the
// folder is walked once, as du walks it, and named. The mount's place counts 0, its own
// blocks too; so in the window's figures. In a mount namespace of its own, as root.
TEST(DiskUsage, BindMountCyclesAreWalkedOnceAsDuWalksThem) {
    const struct {
        const char* source;  // bound onto target, both below the tree
        const char* target;
        const char* scanned;
        std::map<std::string, int64_t> lengths;  // the window's rows
        const char* named;                       // the folder not entered
    } cases[] = {
        {"r/a", "r/a/b", "r", {{"a/", 8000}, {"Files", 700}}, "r/a/b"},
        {"r", "r/a", "r", {{"a/", 0}, {"Files", 700}}, "r/a"},  // a row
        {"r", "r/a/c/d", "r", {{"a/", 8000}, {"Files", 700}}, "r/a/c/d"},
        // The tree above the scanned folder shown below it: the way back to it is the cycle.
        {"r", "r/a/c/d", "r/a", {{"b/", 0}, {"c/", 3700}, {"Files", 5000}}, "r/a/c/d/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + std::string(" ") + c.scanned);
        test::TempTree t;
        t.File("r/a/f", 5000);
        t.File("r/a/c/g", 3000);
        t.File("r/top", 700);
        t.Dir("r/a/b");
        t.Dir("r/a/c/d");
        for (const char* rel : {"r/a/f", "r/a/c/g", "r/top"}) {  // blocks of their own
            FILE* f = std::fopen(t.Path(rel).c_str(), "r+");
            ASSERT_TRUE(f);
            std::fputs("data", f);
            std::fclose(f);
        }
        const std::string dir = t.Path(c.scanned);
        const int status = test::InChild([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(t.Path(c.source).c_str(), t.Path(c.target).c_str(), nullptr, MS_BIND,
                      nullptr) != 0)
                return 77;
            const auto dc = GetDirectories(dir);
            std::map<std::string, int64_t> rows;
            const ScanResult plain = MeasureScan(dir, dc);
            for (const auto& row : plain.rows)
                rows[row.name + (row.isFolder ? "/" : "")] = row.size;
            if (rows != c.lengths) return 1;
            if (plain.unreadable != 1 || plain.firstUnreadable[0].path != t.Path(c.named) ||
                plain.firstUnreadable[0].error != Unreadable::kWalkedAbove)
                return 2;
            MeasureOptions du;
            du.diskUsage = du.all = true;
            du.jobs = 3;
            const ScanResult r = MeasureScan(dir, dc, du);
            // du's figure for each folder in its walk of dir: du on a row alone would walk
            // another tree, whose folders above are not dir's.
            std::map<std::string, int64_t> duRows;
            FILE* p = popen(("du -B1 '" + dir + "'").c_str(), "r");
            long long bytes;
            char path[4096];
            while (p && std::fscanf(p, "%lld\t%4095[^\n]", &bytes, path) == 2) duRows[path] = bytes;
            if (p) pclose(p);
            for (const auto& row : r.rows)
                if (row.isFolder && row.size != duRows[dir + "/" + row.name]) return 3;
            if (r.AllSize != duRows[dir] - OwnBlocks(dir)) return 4;
            if (r.unreadable != 1) return 5;
            // The window's allocated figures beside the lengths.
            MeasureOptions both;
            both.bothSums = true;
            for (const auto& row : MeasureScan(dir, dc, both).rows)
                if (row.isFolder && (row.dsize != duRows[dir + "/" + row.name] ||
                                     row.size != c.lengths.at(row.name + "/")))
                    return 6;
            return 0;
        });
        if (status == 77) GTEST_SKIP() << "no right to mount here: bind mount cycles untried";
        EXPECT_EQ(status, 0);
    }
}

// Below top: sparse and dense files, one hard-linked across two rows, dot folders at both
// levels, a link of its own blocks, nested folders; the window's allocated figures meet them.
void MakeAllocatedTree(test::TempTree& t) {
    t.File("top/a/sparse", int64_t{1} << 30);
    t.File("top/a/n1/n2/deep", 70000);
    t.File("top/a/n1/f", 12000);
    t.File("top/a/x", 9000);
    t.HardLink("top/b/x", "top/a/x");
    t.File("top/a/.dot/g", 30000);
    t.File("top/.cache/c", 8000);
    t.File("top/loose", 5000);
    t.Link("top/b/long", std::string(200, 'l'));
    t.Link("top/a_link", "a");
    for (const char* rel : {"a/sparse", "a/n1/n2/deep", "a/n1/f", "a/x", "a/.dot/g", ".cache/c",
                            "loose"}) {
        FILE* f = std::fopen(t.Path(std::string("top/") + rel).c_str(), "r+");
        ASSERT_TRUE(f);
        std::fputs("data", f);
        std::fseek(f, 8192, SEEK_SET);
        std::fputs("more", f);
        std::fclose(f);
    }
}

std::map<std::string, int64_t> ByName(const ScanResult& r, bool allocated) {
    std::map<std::string, int64_t> m;
    for (const auto& row : r.rows)
        m[row.name + (row.isFolder ? "/" : "")] = allocated ? row.dsize : row.size;
    return m;
}

TEST(DiskUsage, BothSumsGiveTheDiskUsageRowsBesideTheLengthsAndKeepThem) {
    test::TempTree t;
    MakeAllocatedTree(t);
    MeasureOptions du;
    du.diskUsage = true;
    MeasureOptions both;
    both.bothSums = both.keep = true;
    const auto scan = [](const std::string& dir, const MeasureOptions& options) {
        return MeasureScan(dir, GetDirectories(dir), options);
    };
    for (const std::string& dir : {t.Path("top"), t.Path("top/a"), t.Path("top/a/n1")}) {
        const ScanResult want = scan(dir, du);
        const ScanResult lengths = scan(dir, {});
        const ScanResult got = scan(dir, both);
        EXPECT_EQ(ByName(got, true), ByName(want, false)) << dir;
        EXPECT_EQ(got.AllDSize, want.AllSize) << dir;
        EXPECT_EQ(ByName(got, false), ByName(lengths, false)) << dir;
        EXPECT_EQ(got.AllSize, lengths.AllSize) << dir;
        ASSERT_NE(got.kept, nullptr);
    }
    // The tree answers each folder below, and the root's parent's row, as a walk would.
    const ScanResult top = scan(t.Path("top"), both);
    MeasureOptions from = both;
    from.from = top.kept;
    for (const std::string& dir : {t.Path("top/a"), t.Path("top/a/n1"), t.Path("top/a/n1/n2"),
                                   t.root()}) {
        const ScanResult answer = scan(dir, from);
        EXPECT_TRUE(answer.fromKept) << dir;
        EXPECT_EQ(ByName(answer, true), ByName(scan(dir, du), false)) << dir;
    }
}

// A walk under rules keeps a tree of its own figures, for its map; a later scan under the
// default rules never takes them.
TEST(DiskUsage, RulesKeepATreeOfTheirFiguresThatNoScanAnswersFrom) {
    test::TempTree t;
    t.File("a/f", 10);
    t.File("a/.d/g", 5);
    const std::vector<std::string> dc = GetDirectories(t.root());
    MeasureOptions options;
    options.keep = options.all = options.oneFileSystem = true;
    const ScanResult ruled = MeasureScan(t.root(), dc, options);
    ASSERT_NE(ruled.kept, nullptr);
    EXPECT_TRUE(ruled.kept->ruled());
    EXPECT_TRUE(ruled.kept->all());
    const uint32_t a = ruled.kept->child(0, "a");
    ASSERT_NE(a, KeptTree::kNone);
    EXPECT_EQ(ruled.kept->whole(a), 15);
    EXPECT_EQ(ruled.rows[0].size, 15);

    MeasureOptions later;
    later.keep = true;
    later.from = ruled.kept;
    const ScanResult plain = MeasureScan(t.root(), dc, later);
    EXPECT_FALSE(plain.fromKept);
    EXPECT_EQ(plain.rows[0].size, 10);
    EXPECT_FALSE(plain.kept->ruled());
    EXPECT_FALSE(AnswerFromKept(ruled.kept, t.root(), dc));
    EXPECT_FALSE(AnswerFromKept(ruled.kept, t.root(), dc, {}, true));
}

// As du matches: the whole path from the folder as typed, or any part of it after a "/"; "*"
// and "?" match "/" too; the folder's own components take part.
TEST(Exclusions, PathsAsDuMatchesThem) {
    Exclusions e;
    for (const char* p :
         {"*.o", ".cache", "b/build", "*/node_modules", "[xy]z?", "c/x", "a*q", "r?s", "top/k"})
        e.Add(p);
    e.SetRoot("top/dir");
    const struct {
        const char* dir;
        const char* name;
        bool excluded;
    } cases[] = {
        {"", "main.o", true},       {"a/b/c", "x.o", true},
        {"a", "main.c", false},     {"a/b", ".cache", true},
        {"", ".cache", true},       {"a", ".cache2", false},
        {"b", "build", true},       {"", "build", false},
        {"a/b", "build", true},     {"a/b", "node_modules", true},
        {"", "node_modules", true}, {"q", "yzz", true},
        {"q", "yz", false},         {"", "c", false},
        {"c", "x", true},           {"a/b/c", "x", true},
        {"a/bc", "x", false},       {"a/z", "q", true},
        {"a", "zz", false},         {"r", "s", true},
        {"", "k", false},           {"", "dirx", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.Matches(c.dir, c.name), c.excluded) << c.dir << " / " << c.name;
    EXPECT_FALSE(Exclusions().Matches("a", "b"));
    EXPECT_TRUE(Exclusions().empty());
}

// The folder itself matched, by any pattern: nothing in it is left.
TEST(Exclusions, TheFolderItselfExcludedLeavesNothing) {
    for (const auto& [root, pattern, excluded] : {std::tuple{"/srv/top/", "top", false},
                                                  {"/srv/top//", "top", false},
                                                  {"/srv/top", "top", true},
                                                  {"/srv/top", "s*p", true},
                                                  {"top", "*/top", false},
                                                  {"./top", "*/top", true},
                                                  {"/srv/top", "srv", false},
                                                  {"/srv/top/", "top/", true}}) {
        Exclusions e;
        e.Add(pattern);
        e.SetRoot(root);
        EXPECT_EQ(e.Matches("", "anything"), excluded) << root << " " << pattern;
    }
}

// A pattern file from another system: lines end in "\r\n", some with blanks before it.
TEST(Exclusions, LinesLoseTrailingWhiteSpaceAsWithDu) {
    char text[] = "*.o \r\n \t\r\n\nb/build\t\v\f\n lead\n.cache\r";
    FILE* f = fmemopen(text, sizeof text - 1, "r");
    ASSERT_NE(f, nullptr);
    Exclusions e;
    ASSERT_TRUE(e.AddFromStream(f));
    std::fclose(f);
    const struct {
        const char* dir;
        const char* name;
        bool excluded;
    } cases[] = {
        {"", "x.o", true},   {"b", "build", true}, {"", ".cache", true},
        {"", " lead", true}, {"", "lead", false},  // leading blanks stay, as with du
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.Matches(c.dir, c.name), c.excluded) << c.dir << " / '" << c.name << "'";
}

}  // namespace
}  // namespace ombrel
