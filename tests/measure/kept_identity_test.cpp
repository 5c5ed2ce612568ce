// A kept tree answers only for the folders it walked: one replaced since (renamed and another
// made in its place, a link, a mount placed over it) is walked again. And a check walk of a
// folder inside the tree grafts what it found into it, so that every folder answers afresh.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "kept_trees.h"
#include "measure/fs/listing.h"
#include "measure/kept/kept_build.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

using test::Describe;
using test::Fresh;
using test::Kept;
using test::Options;
using test::SameRows;
using test::TempTree;
using Tree = std::shared_ptr<const KeptTree>;

// What differs from a fresh scan in dir, from the tree at once and by MeasureScan from it.
std::string Differences(const std::string& dir, const Tree& kept) {
    std::string out;
    const auto dc = GetDirectories(dir);
    const ScanResult want = Fresh(dir, 2);
    if (const auto answer = AnswerFromKept(kept, dir, dc, "."); answer && !SameRows(*answer, want))
        out += "at once " + Describe(*answer) + " != " + Describe(want) + "\n";
    const ScanResult got = MeasureScan(dir, dc, Options(2, true, kept));
    if (!SameRows(got, want)) out += "from the tree " + Describe(got) + " != " + Describe(want);
    return out;
}

TEST(KeptIdentity, AFolderReplacedSinceIsWalked) {
    struct Case {
        const char* what;
        std::function<void(TempTree&)> change;
    };
    const Case cases[] = {
        {"renamed, and an empty one made under its old name",
         [](TempTree& t) {
             ASSERT_EQ(rename(t.Path("r/a").c_str(), t.Path("r/moved").c_str()), 0);
             t.Dir("r/a");
         }},
        // Made before the old one is removed, so that it cannot take the old one's inode: with
        // the same device and inode, only the check walk tells them apart.
        {"replaced by another one renamed over it",
         [](TempTree& t) {
             t.File("r/next/other", 7);
             t.File("r/next/sub/deeper", 11);
             test::RemoveTree(t.Path("r/a"));
             ASSERT_EQ(rename(t.Path("r/next").c_str(), t.Path("r/a").c_str()), 0);
         }},
        {"replaced by a link", [](TempTree& t) {
             test::RemoveTree(t.Path("r/a"));
             t.Link("r/a", "b");
         }}};
    for (const Case& c : cases) {
        TempTree t;
        t.File("r/a/f", 101000);
        t.File("r/a/sub/g", 15077);
        t.File("r/b/f", 100000);
        t.File("r/loose", 3);
        const Tree kept = Kept(t.Path("r"), 2).kept;
        ASSERT_TRUE(kept);
        c.change(t);
        for (const char* rel : {"r", "r/a"})
            EXPECT_EQ(Differences(t.Path(rel), kept), "") << c.what << ", in " << rel;
    }
}

// A folder read below the root, replaced since, is not entered from memory either: its loose
// files and its subfolders are another folder's now.
TEST(KeptIdentity, TheFolderShownIsTheOneWalked) {
    TempTree t;
    t.File("r/a/f", 500000);
    t.File("r/a/sub/g", 20);
    const Tree kept = Kept(t.Path("r"), 2).kept;
    ASSERT_TRUE(kept);
    ASSERT_EQ(rename(t.Path("r/a").c_str(), t.Path("r/old").c_str()), 0);
    t.File("r/a/sub/h", 3);
    EXPECT_FALSE(AnswerFromKept(kept, t.Path("r/a"), GetDirectories(t.Path("r/a"))));
    EXPECT_EQ(Differences(t.Path("r/a"), kept), "");
}

// A private mount namespace for a child that mounts; false where the process may not.
bool PrivateMounts() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST(KeptIdentity, AMountPlacedOverAKeptFolderIsWalked) {
    if (test::InChild([] { return PrivateMounts() ? 0 : 1; }) != 0)
        GTEST_SKIP() << "no right to make a private mount namespace and mount here";
    TempTree t;
    t.File("r/a/f", 4000);
    t.File("r/a/sub/g", 5);
    t.File("r/b/f", 6);
    const Tree kept = Kept(t.Path("r"), 2).kept;
    ASSERT_TRUE(kept);
    const int code = test::InChild([&] {
        if (!PrivateMounts()) return 3;
        if (mount("tmpfs", t.Path("r/a").c_str(), "tmpfs", 0, nullptr) != 0) return 4;
        t.File("r/a/new", 9);
        std::string differ;
        for (const char* rel : {"r", "r/a"}) differ += Differences(t.Path(rel), kept);
        if (differ.empty()) return 0;
        fprintf(stderr, "%s\n", differ.c_str());
        return 1;
    });
    EXPECT_EQ(code, 0);
}

// What MeasureScan gives for dir with keep, checking it against tree as the window does.
ScanResult Check(const std::string& dir, const Tree& tree) {
    MeasureOptions o = Options(2, true);
    o.graftInto = tree;
    return MeasureScan(dir, GetDirectories(dir), o);
}

// Every folder from root down answers from the tree as a fresh scan does, and the parent of
// root answers with root's row taken from it.
std::string EveryFolderDiffers(const TempTree& t, const Tree& tree) {
    std::string out;
    std::vector<std::string> todo = {t.Path("r")};
    while (!todo.empty()) {
        const std::string dir = todo.back();
        todo.pop_back();
        const auto dc = GetDirectories(dir);
        const auto answer = AnswerFromKept(tree, dir, dc, ".");
        const ScanResult want = Fresh(dir, 2);
        // Dot folders below the root's rows were not entered, so not answered at once.
        bool entered = dir.find("/.", t.Path("r").size()) == std::string::npos;
        for (const std::string& d : dc)
            entered = entered && (dir == t.Path("r") || FileNamePart(d)[0] != '.');
        if (!answer && entered) out += dir + ": not answered at once\n";
        if (answer && !SameRows(*answer, want))
            out += dir + ": " + Describe(*answer) + " != " + Describe(want) + "\n";
        for (const std::string& d : dc) todo.push_back(d);
    }
    const ScanResult up = Kept(t.root(), 2, tree);
    if (!up.fromKept || !SameRows(up, Fresh(t.root(), 2))) out += "up: " + Describe(up) + "\n";
    return out;
}

TEST(KeptIdentity, ACheckInsideTheTreeGraftsWhatItFound) {
    struct Case {
        const char* checked;  // the folder the check walks
        std::function<void(TempTree&)> change;
    };
    const Case cases[] = {
        {"r/a/b",
         [](TempTree& t) {
             t.File("r/a/b/c/more", 1234);
             test::RemoveTree(t.Path("r/a/b/gone"));
             t.File("r/a/b/new/n/deep", 17);
             t.File("r/a/b/loose2", 5);
         }},
        {"r/a", [](TempTree& t) { test::RemoveTree(t.Path("r/a/b")); }},
        {"r/.dot/x", [](TempTree& t) { t.File("r/.dot/x/y/z", 999); }},
        {"r/a/b/c", [](TempTree& t) { test::RemoveTree(t.Path("r/a/b/c/big")); }},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.File("r/a/b/c/f", 100);
        t.File("r/a/b/c/big", 500000);
        t.File("r/a/b/gone/f", 300);
        t.File("r/a/b/f", 10);
        t.File("r/a/f", 1);
        t.File("r/a/.git/objects/o", 70);
        t.File("r/.dot/x/f", 40);
        t.File("r/d/e/f", 2000);
        t.File("r/f", 3);
        const Tree kept = Kept(t.Path("r"), 2).kept;
        ASSERT_TRUE(kept);
        c.change(t);
        const ScanResult checked = Check(t.Path(c.checked), kept);
        ASSERT_TRUE(checked.kept) << c.checked;
        EXPECT_EQ(checked.kept->root(), t.Path("r")) << c.checked;
        EXPECT_EQ(EveryFolderDiffers(t, checked.kept), "") << "checked " << c.checked;
    }
}

// A folder or a file moved out of the tree (to the trash): the tree without it answers every
// folder as a fresh scan does, without a walk; the folder, should it come back, is walked.
TEST(KeptIdentity, ATreeWithoutAnItemAnswersAsTheDiskNowDoes) {
    const struct {
        const char* item;
        bool folder;
        int64_t bytes;
    } cases[] = {{"r/a/b/c", true, 0}, {"r/a/b/f", false, 10}, {"r/d", true, 0}};
    for (const auto& c : cases) {
        TempTree t;
        t.File("r/a/b/c/f", 100);
        t.File("r/a/b/c/g/h", 500000);
        t.File("r/a/b/f", 10);
        t.File("r/a/f", 1);
        t.File("r/d/e/f", 2000);
        t.File("r/f", 3);
        const Tree kept = Kept(t.Path("r"), 2).kept;
        ASSERT_TRUE(kept);
        const std::string item = t.Path(c.item);
        const uint32_t at = KeptAccess::Locate(*kept, c.folder ? item : t.Path("r/a/b"));
        ASSERT_NE(at, KeptTree::kNone) << c.item;
        ASSERT_EQ(rename(item.c_str(), t.Path("away").c_str()), 0);
        const Tree without = KeptAccess::Without(*kept, at, c.folder, c.bytes, 0);
        ASSERT_TRUE(without);
        EXPECT_EQ(EveryFolderDiffers(t, without), "") << c.item;
        // Back where it was, the same inode: walked, not answered as gone.
        ASSERT_EQ(rename(t.Path("away").c_str(), item.c_str()), 0);
        const std::string parent = item.substr(0, item.rfind('/'));
        EXPECT_FALSE(AnswerFromKept(without, parent, GetDirectories(parent), ".") && c.folder)
            << c.item;
    }
}

// Where no graft can be made, the check keeps the folders it walked, as without a tree.
TEST(KeptIdentity, ACheckOutsideTheTreeKeepsItsOwn) {
    TempTree t;
    t.File("r/a/f", 1);
    t.File("s/f", 2);
    const Tree kept = Kept(t.Path("r/a"), 2).kept;
    for (const std::string& dir : {t.Path("s"), t.Path("r/a"), t.Path("r")}) {
        const ScanResult checked = Check(dir, kept);
        ASSERT_TRUE(checked.kept) << dir;
        EXPECT_EQ(checked.kept->root(), dir);
        EXPECT_TRUE(SameRows(checked, Fresh(dir, 2))) << dir;
    }
    // Past the ceiling's half, too.
    TempTree big;
    big.File("r/a/b/f", 1);
    for (int i = 0; i < 200; ++i) big.Dir("r/x" + std::to_string(i));
    const Tree whole = Kept(big.Path("r"), 2).kept;
    ASSERT_TRUE(whole);
    MeasureOptions o = Options(2, true, nullptr, whole->bytes());
    o.graftInto = whole;
    const ScanResult tight = MeasureScan(big.Path("r/a"), GetDirectories(big.Path("r/a")), o);
    ASSERT_TRUE(tight.kept);
    EXPECT_EQ(tight.kept->root(), big.Path("r/a"));
}

}  // namespace
}  // namespace ombrel
