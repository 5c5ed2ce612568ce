// Scans that answer from a kept tree must give exactly what a fresh scan gives, and walk only
// what the tree cannot answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "fixture.h"
#include "kept_trees.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

using test::TempTree;
using Tree = std::shared_ptr<const KeptTree>;

using test::Describe;
using test::Fresh;
using test::Kept;
using test::Options;
using test::SameRows;

// A random tree and what the test knows of it: folders by relative path ("" is the root).
struct Model {
    struct Folder {
        std::string parent;
        std::string name;
        int mode = 0755;
        std::vector<std::string> children;
    };
    std::map<std::string, Folder> folders;
    std::string deepest;

    static std::string Join(const std::string& a, const std::string& b) {
        return a.empty() ? b : a + "/" + b;
    }
    int Depth(const std::string& rel) const {
        return rel.empty() ? 0 : 1 + Depth(folders.at(rel).parent);
    }

    // Whether a scan of rel answers from the tree without walking. The tree entered the dot
    // subfolders of the folders in `roots` (the scanned root and those grafted above it) and
    // no others; without root's rights, a folder of mode 0 cannot be opened, nor can anything
    // inside a folder that may be read but not searched.
    bool Answers(const std::string& rel, const std::set<std::string>& roots, bool dropped) const {
        for (std::string x = rel; !x.empty(); x = folders.at(x).parent) {
            const Folder& f = folders.at(x);
            if (f.name[0] == '.' && !roots.count(f.parent)) return false;
            if (dropped && (f.mode == 0 || folders.at(f.parent).mode == 0644)) return false;
        }
        if (roots.count(rel)) return true;
        for (const std::string& c : folders.at(rel).children)
            if (folders.at(c).name[0] == '.') return false;
        return true;
    }
};

// Nested folders, dot folders at every level (with folders inside them), names with odd bytes,
// loose files everywhere, links to folders, to files and up, hard links, a folder no one may
// read and one that may be read but not searched.
Model MakeRandomTree(TempTree& t, unsigned seed) {
    std::mt19937 rng(seed);
    const auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    Model m;
    m.folders[""] = {};
    std::vector<std::string> all = {""};
    const char* const kNames[] = {"d", "d", "d", ".git", ".c", "x.y", "tab\there", "bad\xff"};
    const auto addFolder = [&](const std::string& parent, const std::string& name) {
        const std::string rel = Model::Join(parent, name);
        t.Dir(rel);
        m.folders[rel] = {parent, name, 0755, {}};
        m.folders[parent].children.push_back(rel);
        all.push_back(rel);
        return rel;
    };
    addFolder("", "Files");
    addFolder(addFolder("", ".git"), "objects");
    for (int i = 0; i < 45; ++i)
        addFolder(all[below(all.size())], kNames[below(std::size(kNames))] + std::to_string(i));
    std::vector<std::string> files;
    for (int i = 0; i < 90; ++i) {
        const std::string f = Model::Join(all[below(all.size())], "f" + std::to_string(i));
        t.File(f, below(5) == 0 ? 0 : static_cast<int64_t>(below(1 << 20)));
        files.push_back(f);
    }
    t.File(".hidden_loose", 77);
    for (int i = 0; i < 8; ++i) {
        const std::string at = Model::Join(all[below(all.size())], "ln" + std::to_string(i));
        switch (i % 4) {
            case 0:
                t.Link(at, t.Path(all[below(all.size())]));
                break;  // a folder, absolute
            case 1:
                t.Link(at, "..");
                break;
            case 2:
                t.Link(at, t.Path(files[below(files.size())]));
                break;
            default:
                t.Link(at, "nowhere");
                break;
        }
        t.HardLink(Model::Join(all[below(all.size())], "hl" + std::to_string(i)),
                   files[below(files.size())]);
    }
    for (const auto& [rel, f] : m.folders)
        if (m.Depth(rel) > m.Depth(m.deepest)) m.deepest = rel;
    // Two folders other than the deepest's ancestors, so that going up always has a readable
    // path; their modes are set last, with everything inside them made.
    for (int mode : {0, 0644}) {
        for (int tries = 0; tries < 100; ++tries) {
            const std::string& rel = all[1 + below(all.size() - 1)];
            if (m.deepest.compare(0, rel.size(), rel) == 0 || m.folders[rel].mode != 0755) continue;
            m.folders[rel].mode = mode;
            t.Dir(rel, mode);
            break;
        }
    }
    return m;
}

// Every folder of the tree scanned from `kept` against a fresh scan, and whether the tree
// answered without walking against the model (unless the ceiling left folders out). The
// messages of what differed.
std::vector<std::string> CheckEveryFolder(const TempTree& t, const Model& m, const Tree& kept,
                                          const std::set<std::string>& roots, unsigned jobs,
                                          bool dropped) {
    std::vector<std::string> errors;
    for (const auto& [rel, f] : m.folders) {
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        const auto dc = GetDirectories(dir);
        const ScanResult want = Fresh(dir, jobs);
        const ScanResult got = MeasureScan(dir, dc, Options(jobs, true, kept));
        if (!SameRows(got, want))
            errors.push_back("'" + rel + "': " + Describe(got) + " != " + Describe(want));
        const auto answer = AnswerFromKept(kept, dir, dc, ".");
        if (!kept->truncated() && answer.has_value() != m.Answers(rel, roots, dropped))
            errors.push_back("'" + rel + "' answered " + (answer ? "at once" : "by walking"));
        if (answer && !SameRows(*answer, want))
            errors.push_back("'" + rel + "' at once: " + Describe(*answer));
        if (answer && got.kept != kept) errors.push_back("'" + rel + "' gave another tree");
    }
    return errors;
}

// From a scan of the deepest folder, up one level at a time to the root, each level against a
// fresh scan; then every folder from the tree that going up has grown.
std::vector<std::string> CheckGoingUp(const TempTree& t, const Model& m, unsigned jobs,
                                      bool dropped, size_t ceiling = kKeptCeiling) {
    std::vector<std::string> errors;
    std::set<std::string> roots = {m.deepest};
    Tree kept = Kept(t.Path(m.deepest), jobs, nullptr, ceiling).kept;
    for (std::string rel = m.deepest; !rel.empty();) {
        rel = m.folders.at(rel).parent;
        roots.insert(rel);
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        const ScanResult got = Kept(dir, jobs, kept, ceiling);
        const ScanResult want = Fresh(dir, jobs);
        if (!SameRows(got, want))
            errors.push_back("up to '" + rel + "': " + Describe(got) + " != " + Describe(want));
        if (!got.kept || got.kept->root() != dir) return {"up to '" + rel + "': no tree"};
        kept = got.kept;
    }
    for (auto& e : CheckEveryFolder(t, m, kept, roots, jobs, dropped))
        errors.push_back("after going up, " + e);
    return errors;
}

std::string Joined(const std::vector<std::string>& errors) {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
}

TEST(KeptTree, EveryFolderAndEveryStepUpGivesTheFreshRows) {
    for (unsigned seed : {1u, 2u, 3u}) {
        TempTree t;
        const Model m = MakeRandomTree(t, seed);
        for (unsigned jobs : {1u, 2u, 8u}) {
            const ScanResult first = Kept(t.root(), jobs);
            ASSERT_TRUE(first.kept);
            EXPECT_TRUE(SameRows(first, Fresh(t.root(), jobs)));
            EXPECT_FALSE(first.kept->truncated());
            EXPECT_EQ(Joined(CheckEveryFolder(t, m, first.kept, {""}, jobs, false)), "")
                << "seed " << seed << ", jobs " << jobs;
            EXPECT_EQ(Joined(CheckGoingUp(t, m, jobs, false)), "")
                << "seed " << seed << ", jobs " << jobs;
        }
    }
}

// As an ordinary user: one folder cannot be read, another can be read but not searched.
TEST(KeptTree, UnreadableFoldersGiveTheFreshRows) {
    for (unsigned seed : {4u, 5u, 6u}) {
        TempTree t;
        const Model m = MakeRandomTree(t, seed);
        const unsigned jobs = seed % 3 == 0 ? 8 : seed % 3;
        EXPECT_EQ(test::InChild([&] {
                      test::DropPrivileges();
                      const ScanResult first = Kept(t.root(), jobs);
                      if (!first.kept) return 2;
                      std::string errors =
                          Joined(CheckEveryFolder(t, m, first.kept, {""}, jobs, true));
                      errors += Joined(CheckGoingUp(t, m, jobs, true));
                      std::fputs(errors.c_str(), stderr);
                      return errors.empty() ? 0 : 1;
                  }),
                  0)
            << "seed " << seed;
    }
}

// A ceiling of nothing keeps no tree; small ones keep the root and some folders below it.
// Either way the tree takes no more than the ceiling, and every folder still gives the fresh
// rows, by walking what was left out.
TEST(KeptTree, CeilingTruncatesAndScansBelowItWalk) {
    TempTree t;
    const Model m = MakeRandomTree(t, 7);
    const ScanResult nothing = Kept(t.root(), 1, nullptr, 0);
    EXPECT_EQ(nothing.kept, nullptr);
    EXPECT_TRUE(SameRows(nothing, Fresh(t.root(), 1)));
    const size_t all = Kept(t.root(), 1).kept->folders();
    for (size_t ceiling : {1000u, 1500u, 2500u, 4000u}) {
        const ScanResult some = Kept(t.root(), 2, nullptr, ceiling);
        EXPECT_TRUE(SameRows(some, Fresh(t.root(), 2)));
        if (!some.kept) continue;
        EXPECT_LE(some.kept->bytes(), ceiling);
        EXPECT_EQ(some.kept->truncated(), some.kept->folders() < all);
        for (const auto& [rel, f] : m.folders) {
            const std::string dir = rel.empty() ? t.root() : t.Path(rel);
            const ScanResult want = Fresh(dir, 2);
            EXPECT_TRUE(SameRows(Kept(dir, 2, some.kept), want)) << rel;
            const auto answer = AnswerFromKept(some.kept, dir, GetDirectories(dir), ".");
            if (answer) {
                EXPECT_TRUE(SameRows(*answer, want)) << rel;
            }
        }
        EXPECT_EQ(Joined(CheckGoingUp(t, m, 2, false, ceiling)), "") << "ceiling " << ceiling;
    }
}

// The fixture whose kept folders are known by name: rows always (a link to a folder among
// them, counting 0), folders below them, dot folders below the rows by name only, and nothing
// inside those; no files, no links below the rows.
TEST(KeptTree, KeepsFoldersOnlyInSeventyTwoBytesAndTheName) {
    TempTree t;
    test::MakeRuleTree(t);
    const Tree kept = Kept(t.root(), 2).kept;
    ASSERT_TRUE(kept);
    // root, a, .cache, empty, Files, link_to_a, a/b, a/.git, a/x.y, .cache/.inner
    EXPECT_EQ(kept->folders(), 10u);
    EXPECT_EQ(kept->nameBytes(), std::string("a.cacheemptyFileslink_to_ab.gitx.y.inner").size());
    EXPECT_EQ(kept->root(), t.root());
    // Besides, the devices the folders lie on, each once: a few.
    const size_t devices = 4 * sizeof(dev_t);
    EXPECT_LE(kept->bytes() - sizeof(KeptTree) - kept->root().capacity(),
              72 * kept->folders() + kept->nameBytes() + devices);
    // A bigger tree, grown by going up twice: the same bound.
    TempTree big;
    const Model m = MakeRandomTree(big, 8);
    Tree more = Kept(big.Path(m.deepest), 2).kept;
    for (int up = 0; up < 2 && more; ++up) {
        const std::string dir = more->root().substr(0, more->root().rfind('/'));
        more = Kept(dir, 2, more).kept;
    }
    ASSERT_TRUE(more);
    EXPECT_GT(more->folders(), 2u);
    EXPECT_LE(more->bytes() - sizeof(KeptTree) - more->root().capacity(),
              72 * more->folders() + more->nameBytes() + devices);
}

// Each row's count of entries and newest time from memory are the walk's: into a folder of the
// tree (its dot folders walked), and up to the parent of the tree's root; the loose files'
// count too, their time only from a walk.
TEST(KeptTree, CountsAndTimesFromMemoryAreTheWalks) {
    TempTree t;
    test::MakeLevels(t, "", {3, 3, 3});
    t.File("a1/.git/objects/x", 5);
    t.File("a1/b2/.cache/deep/y", 5);
    t.Link("a1/b0/link", "f");
    t.HardLink("a2/b1/h", "a2/b1/f");
    for (int i = 0; i < 20; ++i) t.File("a0/b1/many/" + std::to_string(i), 0);
    // Distinct times, folders too, the newest of all inside a dot folder.
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.root()))
        paths.push_back(e.path().string());
    std::sort(paths.rbegin(), paths.rend());  // a folder's entries before it
    int64_t when = 1'000'000'000;
    for (const std::string& p : paths) {
        const bool dot = p.find("/.git/objects/x") != std::string::npos;
        const timespec at{dot ? 2'000'000'000 : when += 86'400 * 3, 0};
        const timespec times[2] = {at, at};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
    const auto expectSame = [](const ScanResult& fresh, const ScanResult& kept) {
        ASSERT_EQ(fresh.rows.size(), kept.rows.size());
        for (size_t i = 0; i < fresh.rows.size(); ++i) {
            const TDSizeRec &f = fresh.rows[i], &k = kept.rows[i];
            EXPECT_EQ(k.count, f.count) << f.name;
            if (f.isFolder) {
                EXPECT_EQ(k.newest, f.newest) << f.name;
            }
        }
        EXPECT_EQ(kept.looseCount, fresh.looseCount);
        EXPECT_EQ(kept.AllCount, fresh.AllCount);
    };
    const Tree tree = Kept(t.root(), 3).kept;
    ASSERT_TRUE(tree);
    for (const char* rel : {"a0", "a1", "a1/b2", "a0/b1/many", "a2/b1"}) {
        SCOPED_TRACE(rel);
        const std::string dir = t.Path(rel);
        const ScanResult kept = Kept(dir, 3, tree);
        EXPECT_TRUE(kept.fromKept);
        expectSame(Fresh(dir, 3), kept);
    }
    EXPECT_EQ(Fresh(t.Path("a0/b1/many"), 3).looseCount, 20u);
    EXPECT_EQ(Fresh(t.Path("a2/b1"), 3).looseCount, 1u) << "a file with two names";
    // Up: the old root a row of memory.
    const ScanResult up = Kept(t.root(), 3, Kept(t.Path("a1"), 3).kept);
    EXPECT_TRUE(up.fromKept);
    expectSame(Fresh(t.root(), 3), up);
}

// Children are sorted by their name's bytes, which lookups rely on: names that share eight
// bytes or more, are prefixes of one another or hold bytes past 0x7F.
TEST(KeptTree, ChildrenInByteOrderWhateverTheirPrefixes) {
    const std::vector<std::string> names = {"a",
                                            "ab",
                                            "abcdefg",
                                            "abcdefgh",
                                            "abcdefgh0",
                                            "abcdefgh01",
                                            "abcdefgh1",
                                            "abcdefgi",
                                            "abcdefg\x01",
                                            "abcdefg\x7f",
                                            "abcdefg\xff",
                                            "\xff",
                                            "\xff\xff",
                                            "\x80"
                                            "abcdefgh",
                                            "B",
                                            "zzzzzzzzzzzzzzzzz",
                                            "zzzzzzzzzzzzzzzz"};
    TempTree t;
    for (const std::string& n : names) t.Dir(n);
    const Tree kept = Kept(t.root(), 2).kept;
    ASSERT_TRUE(kept);
    std::vector<std::string> sorted = names, seen;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::string_view(a).compare(b) < 0;  // bytes as unsigned, shorter first
    });
    for (uint32_t c = kept->firstChild(0); c < kept->firstChild(0) + kept->childCount(0); ++c)
        seen.emplace_back(kept->name(c));
    EXPECT_EQ(seen, sorted);
    for (const std::string& n : names) EXPECT_NE(kept->child(0, n), KeptTree::kNone) << n;
    EXPECT_EQ(kept->child(0, "abcdefgh00"), KeptTree::kNone);
}

// Names the walk was called for, from any worker.
class Walked {
public:
    std::function<void(std::string_view)> Hook() {
        return [this](std::string_view name) {
            std::lock_guard lock(mu_);
            names_.insert(std::string(name));
        };
    }
    std::set<std::string> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(names_, {});
    }

private:
    std::mutex mu_;
    std::set<std::string> names_;
};

TEST(KeptTree, WalksOnlyWhatTheTreeCannotAnswer) {
    TempTree t;
    t.File("r/a/x/f", 1);
    t.File("r/a/f", 2);
    t.Link("r/a/to_c", "../c");
    t.File("r/b/f", 4);
    t.File("r/b/.git/objects/o", 8);
    t.File("r/b/.git/.inner/i", 16);
    t.File("r/c/f", 32);
    const std::string r = t.Path("r");
    const Tree kept = Kept(r, 2).kept;
    ASSERT_TRUE(kept);
    Walked walked;
    const auto scan = [&](const std::string& dir, Tree from) {
        MeasureOptions o = Options(2, true, std::move(from));
        o.onFolder = walked.Hook();
        return MeasureScan(dir, GetDirectories(dir), o);
    };

    // The root and a folder without dot subfolders: nothing walked, the same tree back.
    for (const std::string& dir : {r, r + "/a", r + "//a/", r + "/a/x", r + "/c"}) {
        const ScanResult got = scan(dir, kept);
        EXPECT_TRUE(SameRows(got, Fresh(dir, 2))) << dir << ": " << Describe(got);
        EXPECT_EQ(walked.Take(), std::set<std::string>{}) << dir;
        EXPECT_EQ(got.kept, kept) << dir;
        const auto answer = AnswerFromKept(kept, dir, GetDirectories(dir));
        ASSERT_TRUE(answer) << dir;
        EXPECT_TRUE(SameRows(*answer, got)) << dir;
    }
    // A dot subfolder below the root is walked, and what the rules enter below it.
    ScanResult got = scan(r + "/b", kept);
    EXPECT_TRUE(SameRows(got, Fresh(r + "/b", 2))) << Describe(got);
    EXPECT_EQ(walked.Take(), (std::set<std::string>{".git", "objects"}));
    EXPECT_FALSE(AnswerFromKept(kept, r + "/b", GetDirectories(r + "/b")));
    EXPECT_EQ(got.kept, kept);
    // A folder made since the scan.
    t.File("r/a/new/deeper/f", 64);
    got = scan(r + "/a", kept);
    EXPECT_TRUE(SameRows(got, Fresh(r + "/a", 2))) << Describe(got);
    EXPECT_EQ(walked.Take(), (std::set<std::string>{"new", "deeper"}));
    // Paths with "." or ".." are not matched: a fresh walk, and no tree to keep.
    for (const std::string& dir : {r + "/./a", r + "/b/../a"}) {
        got = scan(dir, kept);
        EXPECT_TRUE(SameRows(got, Fresh(dir, 2))) << dir;
        EXPECT_EQ(walked.Take().count("x"), 1u) << dir;
        EXPECT_EQ(got.kept, nullptr) << dir;
    }
    // Up from a: only the root's loose files (the root's own name is empty) and a's siblings.
    const Tree fromA = scan(r + "/a", nullptr).kept;
    walked.Take();
    got = scan(r, fromA);
    EXPECT_TRUE(SameRows(got, Fresh(r, 2))) << Describe(got);
    EXPECT_EQ(walked.Take(), (std::set<std::string>{"", "b", "c"}));
    ASSERT_TRUE(got.kept);
    EXPECT_EQ(got.kept->root(), r);
    EXPECT_FALSE(AnswerFromKept(fromA, r, GetDirectories(r)));  // up always reads the files
    // After the graft, a (with its new folders) answers without walking again.
    got = scan(r + "/a", got.kept);
    EXPECT_TRUE(SameRows(got, Fresh(r + "/a", 2)));
    EXPECT_EQ(walked.Take(), std::set<std::string>{});
    // Not a tree's parent: a fresh walk.
    got = scan(t.root(), fromA);
    EXPECT_TRUE(SameRows(got, Fresh(t.root(), 2)));
    EXPECT_EQ(got.kept->root(), t.root());
    // A stopped scan keeps nothing.
    ScanStop stop;
    stop.Request();
    MeasureOptions o = Options(2, true);
    o.stop = &stop;
    EXPECT_EQ(MeasureScan(r, GetDirectories(r), o).kept, nullptr);
}

// Going up takes the root's sum only when the parent lists the very folder that was walked.
// Through a link, the row of the link counts 0, as always; a folder put in the root's place
// since is walked.
// A folder the tree knows, replaced since by a link, does not keep its old figures:
// its row is what a fresh walk gives, from memory and from a walk with the tree alike.
TEST(KeptTree, AFolderReplacedSinceLosesItsKeptFigures) {
    TempTree t;
    t.File("r/a/f", 100);
    t.File("r/c/f", 32);
    const std::string r = t.Path("r");
    const Tree kept = Kept(r, 2).kept;
    ASSERT_TRUE(kept);
    test::RemoveTree(t.Path("r/c"));
    t.Link("r/c", "a");
    const ScanResult fresh = Fresh(r, 2);
    const auto answer = AnswerFromKept(kept, r, GetDirectories(r));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(SameRows(*answer, fresh)) << Describe(*answer);
    EXPECT_TRUE(answer->fromKept);
    const ScanResult got = MeasureScan(r, GetDirectories(r), Options(2, true, kept));
    EXPECT_TRUE(SameRows(got, fresh)) << Describe(got);
}

TEST(KeptTree, GoingUpOnlyToTheFolderThatWasWalked) {
    TempTree t;
    t.File("real/f", 5);
    t.Link("via", "real");
    const ScanResult viaLink = Kept(t.Path("via"), 1);
    ASSERT_TRUE(viaLink.kept);
    const ScanResult up = Kept(t.root(), 1, viaLink.kept);
    EXPECT_TRUE(SameRows(up, Fresh(t.root(), 1))) << Describe(up);
    EXPECT_EQ(up.rows.size(), 2u);
    const Tree before = Kept(t.Path("real"), 1).kept;
    ASSERT_EQ(rename(t.Path("real").c_str(), t.Path("old").c_str()), 0);
    t.File("real/other", 50);
    const ScanResult replaced = Kept(t.root(), 1, before);
    EXPECT_TRUE(SameRows(replaced, Fresh(t.root(), 1))) << Describe(replaced);
    // A tree made from a path with a trailing slash matches the path without it.
    const Tree slash = Kept(t.root() + "/", 1).kept;
    ASSERT_TRUE(slash);
    EXPECT_TRUE(AnswerFromKept(slash, t.Path("real"), GetDirectories(t.Path("real"))));
}

TEST(KeptTree, SumsSaturateAsInAFreshScan) {
    const std::string tmpfs = test::TmpfsFolder();
    ASSERT_FALSE(tmpfs.empty()) << "/dev/shm is no tmpfs";
    TempTree t(tmpfs);
    t.File("a/b/huge", INT64_MAX);
    t.File("a/c/huge", INT64_MAX);
    t.File("a/c/d/more", 1);
    t.File("a/loose", INT64_MAX);
    const Tree kept = Kept(t.root(), 2).kept;
    for (const std::string rel : {"", "a", "a/c"}) {
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        const auto answer = AnswerFromKept(kept, dir, GetDirectories(dir), ".");
        ASSERT_TRUE(answer) << rel;
        EXPECT_TRUE(SameRows(*answer, Fresh(dir, 2))) << rel << ": " << Describe(*answer);
    }
    Tree up = Kept(t.Path("a/c/d"), 2).kept;
    for (const std::string rel : {"a/c", "a", ""}) {
        const std::string dir = rel.empty() ? t.root() : t.Path(rel);
        const ScanResult got = Kept(dir, 2, up);
        EXPECT_TRUE(SameRows(got, Fresh(dir, 2))) << rel << ": " << Describe(got);
        up = got.kept;
    }
}

// Several threads answer from one tree at once while others walk beside it (for the thread
// sanitizer: a tree is only ever read).
TEST(KeptTree, ReadersShareOneTree) {
    TempTree t;
    const Model m = MakeRandomTree(t, 9);
    const Tree kept = Kept(t.root(), 2).kept;
    std::atomic<int> differ{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (const auto& [rel, f] : m.folders) {
                const std::string dir = rel.empty() ? t.root() : t.Path(rel);
                const ScanResult got = Kept(dir, 1 + i % 2, kept);
                if (!SameRows(got, Fresh(dir, 1))) ++differ;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(differ.load(), 0);
}

}  // namespace
}  // namespace ombrel
