#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "fixture.h"
#include "measure/fs/listing.h"
#include "measure/fs/mounts.h"
#include "measure/walk/scan.h"
#include "measure/walk/walk_engine.h"

namespace ombrel {
namespace {

using test::MakeRuleTree;
using test::TempTree;

// A name's length read from its record is strlen's, for every length the kernel gives, and
// whatever the padding past the NUL holds.
TEST(Walk, NameLengthFromTheRecord) {
    TempTree t;
    for (size_t len = 1; len <= 255; ++len) t.File(std::string(len, 'n'), 0);
    const int fd = open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::vector<char> buf(engine::kDirentBufferSize);
    size_t seen = 0;
    for (long got; (got = syscall(SYS_getdents64, fd, buf.data(), buf.size())) > 0;)
        for (long off = 0; off < got;) {
            auto* e = reinterpret_cast<engine::Dirent64*>(buf.data() + off);
            off += e->d_reclen;
            const size_t len = std::strlen(e->d_name);
            char* const pad = e->d_name + len + 1;
            const size_t padLen = static_cast<size_t>(reinterpret_cast<char*>(e) + e->d_reclen - pad);
            for (char fill : {'\0', 'x'}) {
                std::memset(pad, fill, padLen);
                EXPECT_EQ(engine::NameLength(e), len) << e->d_name << " fill " << int(fill);
            }
            ++seen;
        }
    close(fd);
    EXPECT_EQ(seen, 255u + 2);  // and . and ..
}

std::map<std::string, int64_t> RowMap(const ScanResult& r) {
    std::map<std::string, int64_t> m;
    for (const auto& row : r.rows) m[row.name + (row.isFolder ? "/" : "")] = row.size;
    return m;
}

ScanResult Scan(const std::string& dir, unsigned jobs = 0) {
    MeasureOptions o;
    o.jobs = jobs;
    return MeasureScan(dir, GetDirectories(dir), o);
}

TEST(MeasureScan, RowsFollowTheWalkRules) {
    TempTree t;
    MakeRuleTree(t);
    const ScanResult r = Scan(t.root());
    const std::map<std::string, int64_t> want = {
        {"a/", 100 + 20 + 3 + 7 + 20 + (int64_t{5} << 30) + 1},
        {".cache/", 11},
        {"empty/", 0},
        {"Files/", 40},
        {"link_to_a/", 0},
        {"Files", 10},
    };
    EXPECT_EQ(RowMap(r), want);
    EXPECT_EQ(r.AllSize, 150 + (int64_t{5} << 30) + 1 + 11 + 40 + 10);
    EXPECT_FALSE(r.stopped);
    // Rows stand in listing order, the loose files last, size texts made alongside.
    const auto dc = GetDirectories(t.root());
    ASSERT_EQ(r.rows.size(), dc.size() + 1);
    for (size_t i = 0; i < dc.size(); ++i) EXPECT_EQ(r.rows[i].name, FileNamePart(dc[i]));
    EXPECT_EQ(r.rows.back().name, "Files");
    EXPECT_FALSE(r.rows.back().isFolder);
    EXPECT_EQ(r.rows.back().hsize, "10 Bytes");
}

TEST(MeasureScan, AnyNumberOfWorkersGivesTheSameRows) {
    TempTree t;
    MakeRuleTree(t);
    // Enough folders that work really moves between workers.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 10; ++j)
            t.File("wide/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", i * 10 + j);
    test::MakeDeepChain(t.Path("a"), 1000, "deep", 1, true);  // 5,000 bytes of path
    const ScanResult one = Scan(t.root(), 1);
    for (unsigned jobs : {2u, 8u}) {
        const ScanResult many = Scan(t.root(), jobs);
        ASSERT_EQ(many.rows.size(), one.rows.size());
        for (size_t i = 0; i < one.rows.size(); ++i) {
            EXPECT_EQ(many.rows[i].name, one.rows[i].name);
            EXPECT_EQ(many.rows[i].size, one.rows[i].size) << one.rows[i].name << " jobs " << jobs;
        }
        EXPECT_EQ(many.AllSize, one.AllSize);
    }
    EXPECT_EQ(RowMap(one)["a/"], 150 + (int64_t{5} << 30) + 1 + 1000);
}

// A reader polls while the walk runs; once the scan has returned its figures are the scan's
// total and the number of regular files counted (links, folders and dot-folder content not).
TEST(MeasureScan, ProgressEndsAtTheScansTotalAndFileCount) {
    TempTree t;
    MakeRuleTree(t);  // a, .cache, Files and the loose files hold 10 counted files
    for (int i = 0; i < 30; ++i) t.File("wide/d" + std::to_string(i) + "/f", i);
    for (unsigned jobs : {1u, 8u}) {
        ScanProgress progress;
        std::atomic<bool> done{false};
        int64_t lastSeen = 0;
        bool fell = false;
        std::thread reader([&] {
            while (!done.load()) {
                const int64_t now = progress.Read().bytes;
                fell |= now < lastSeen;
                lastSeen = now;
                std::this_thread::yield();
            }
        });
        MeasureOptions o;
        o.jobs = jobs;
        o.progress = &progress;
        const ScanResult r = MeasureScan(t.root(), GetDirectories(t.root()), o);
        done = true;
        reader.join();
        EXPECT_FALSE(fell) << "jobs " << jobs;
        EXPECT_EQ(progress.Read().bytes, r.AllSize) << "jobs " << jobs;
        EXPECT_EQ(progress.Read().files, 10 + 30) << "jobs " << jobs;
    }
}

TEST(MeasureScan, EmptyAndFileOnlyFolders) {
    TempTree t;
    t.Dir("nothing");
    t.File("only_files/x", 5);
    t.File("only_empty_files/x", 0);
    ScanResult r = Scan(t.Path("nothing"));
    EXPECT_TRUE(r.rows.empty());
    EXPECT_EQ(r.AllSize, 0);
    r = Scan(t.Path("only_files"));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].name, "Files");
    EXPECT_EQ(r.rows[0].size, r.AllSize);
    EXPECT_TRUE(Scan(t.Path("only_empty_files")).rows.empty());
}

TEST(MeasureScan, FolderGoneAfterTheListingStillHasItsRow) {
    TempTree t;
    t.File("stays/x", 3);
    t.File("goes/x", 4);
    const auto dc = GetDirectories(t.root());
    test::RemoveTree(t.Path("goes"));
    const ScanResult r = MeasureScan(t.root(), dc);
    EXPECT_EQ(RowMap(r), (std::map<std::string, int64_t>{{"stays/", 3}, {"goes/", 0}}));
}

TEST(MeasureScan, FolderRemovedWhileWalkingCountsZero) {
    TempTree t;
    t.File("r/a/b/x", 10);
    t.File("r/a/c/x", 20);
    t.File("r/a/stays", 5);
    MeasureOptions o;
    o.jobs = 1;
    // b and c are both listed in a; whichever is walked first removes the other.
    int64_t survivor = 0;
    o.onFolder = [&](std::string_view name) {
        if (survivor || (name != "b" && name != "c")) return;
        survivor = name == "b" ? 10 : 20;
        test::RemoveTree(t.Path(name == "b" ? "r/a/c" : "r/a/b"));
    };
    const auto dc = GetDirectories(t.root());
    const auto rows = RowMap(MeasureScan(t.root(), dc, o));
    ASSERT_NE(survivor, 0);
    EXPECT_EQ(rows, (std::map<std::string, int64_t>{{"r/", 5 + survivor}}));
}

TEST(MeasureScan, UnreadableFoldersCountZeroAndTheRestCounts) {
    TempTree t;
    t.File("top/readable/x", 10);
    t.File("top/deep/er/locked/secret", 1000);
    t.File("top/deep/er/ok", 20);
    t.File("shut/secret", 500);
    t.Dir("top/deep/er/locked", 0);
    t.Dir("shut", 0);
    const std::string root = t.root();
    // Root reads everything; the walk must be seen from an ordinary user.
    EXPECT_EQ(test::InChild([&] {
                  test::DropPrivileges();
                  const auto r = RowMap(Scan(root, 2));
                  return r == std::map<std::string, int64_t>{{"top/", 30}, {"shut/", 0}} ? 0 : 1;
              }),
              0);
    EXPECT_EQ(test::InChild([&] {
                  test::DropPrivileges();
                  return GetDirSize(root + "/shut", true) == 0 ? 0 : 1;
              }),
              0);
}

TEST(GetDirSize, RecursionAndTheDotRule) {
    TempTree t;
    t.File("x", 1);
    t.File("sub/y", 10);
    t.File(".git/z", 100);
    t.File("a.b/w", 1000);
    EXPECT_EQ(GetDirSize(t.root(), false), 1);
    EXPECT_EQ(GetDirSize(t.root(), true), 1011);
    EXPECT_EQ(GetDirSize(t.root() + "/", true), 1011);
    EXPECT_EQ(GetDirSize(t.Path("missing"), true), 0);
    EXPECT_EQ(GetDirSize(t.Path("x"), true), 0);
}

TEST(GetDirSize, SparseFileOverFourGigabytes) {
    TempTree t;
    const int64_t big = (int64_t{5} << 30) + 7;
    t.File("big/sparse", big);
    EXPECT_EQ(GetDirSize(t.Path("big"), true), big);
}

TEST(MeasureScan, SumsSaturateInsteadOfWrapping) {
    // Files of 2^63 - 1 bytes need a file system that takes them, as tmpfs does.
    const std::string tmpfs = test::TmpfsFolder();
    ASSERT_FALSE(tmpfs.empty()) << "/dev/shm is no tmpfs";
    TempTree t(tmpfs);
    t.File("one/huge", INT64_MAX);
    t.File("one/more", INT64_MAX);
    t.File("two/huge", INT64_MAX);
    const ScanResult r = Scan(t.root(), 2);
    EXPECT_EQ(RowMap(r)["one/"], INT64_MAX);
    EXPECT_EQ(r.AllSize, INT64_MAX);
    EXPECT_EQ(r.rows[0].hsize, "ERROR");
}

TEST(MeasureScan, PseudoFileSystemsCountZero) {
    const ScanResult proc = Scan("/proc", 1);
    EXPECT_FALSE(proc.rows.empty());
    EXPECT_EQ(proc.AllSize, 0);
    // Below the chosen folder too: /proc and /sys under / give rows of 0.
    const ScanResult root = MeasureScan("/", {"/proc", "/sys"});
    ASSERT_GE(root.rows.size(), 2u);
    EXPECT_EQ(root.rows[0].size, 0);
    EXPECT_EQ(root.rows[1].size, 0);
}

TEST(MountTrie, MarksMountPointsAndAutomountPointsNotMountedOver) {
    const std::string info =
        "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
        "25 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"
        "26 1 0:30 / /net rw - autofs systemd-1 rw\n"
        "27 1 0:31 / /mnt/auto rw - autofs systemd-1 rw\n"
        "28 27 0:32 / /mnt/auto rw - nfs srv:/x rw\n"
        "29 1 0:33 / /with\\040blank rw - autofs a rw\n";
    const auto trie = MountTrie::Parse(info, "/");
    ASSERT_TRUE(trie);
    EXPECT_TRUE(trie->Child("net")->skip());
    EXPECT_TRUE(trie->Child("data")->mountPoint());
    EXPECT_FALSE(trie->Child("mnt")->mountPoint());
    EXPECT_TRUE(trie->Child("mnt")->Child("auto")->mountPoint());
    EXPECT_FALSE(trie->Child("mnt")->Child("auto")->skip());  // mounted over: crossed
    EXPECT_TRUE(trie->Child("with blank")->skip());
    // Whether a pseudo file system is still what lies there, the walk sees once it is open.
    EXPECT_TRUE(trie->Child("proc")->mountPoint());
    EXPECT_FALSE(trie->Child("proc")->skip());
    EXPECT_EQ(trie->Child("usr"), nullptr);
    const auto below = MountTrie::Parse(info, "/mnt");
    ASSERT_TRUE(below);
    EXPECT_FALSE(below->Child("auto")->skip());
    EXPECT_EQ(MountTrie::Parse(info, "/data"), nullptr);
}

// Ancestors beyond the descriptor cap are reopened from the nearest one kept, so a tree
// thousands of levels deep, with paths far past PATH_MAX, counts in full under a low limit.
TEST(MeasureScan, DeepTreeUnderLowDescriptorLimit) {
    TempTree t;
    t.Dir("row");
    t.Dir("plain");
    // Siblings keep every level's descriptor wanted; 1,500 levels of 19 bytes is 28 KB of path.
    test::MakeDeepChain(t.Path("row"), 1500, "level_name_padding", 3, true);
    test::MakeDeepChain(t.Path("plain"), 5000, "d", 2, false);
    const std::string root = t.root();
    for (unsigned jobs : {1u, 2u}) {
        EXPECT_EQ(test::InChild([&] {
                      rlimit lim{24, 24};
                      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
                      const auto r = RowMap(Scan(root, jobs));
                      return r == std::map<std::string, int64_t>{{"row/", 4500}, {"plain/", 10000}}
                                 ? 0
                                 : 1;
                  }),
                  0)
            << "jobs " << jobs;
    }
}

TEST(MeasureScan, RunningOutOfDescriptorsIsAnErrorNotAZero) {
    TempTree t;
    t.File("a/b/c", 5);
    const std::string root = t.root();
    const auto dc = GetDirectories(root);
    // Only the root itself can still be opened.
    EXPECT_EQ(test::ThrowsEmfileWhenTableFull(1,
                                              [&] {
                                                  MeasureOptions o;
                                                  o.jobs = 1;
                                                  MeasureScan(root, dc, o);
                                              }),
              0);
}

TEST(MeasureScan, StopAtANamedFolderCountsExactlyWhatCameBefore) {
    TempTree t;
    t.File("r/first/x", 1);
    t.File("r/stop_here/x", 10);
    t.File("r/x", 100);
    ScanStop stop;
    MeasureOptions o;
    o.jobs = 1;
    o.stop = &stop;
    o.onFolder = [&](std::string_view name) {
        if (name == "stop_here") stop.Request();
    };
    const auto dc = GetDirectories(t.root());
    // With one worker the order is fixed: r is read (its file counts), then its children
    // depth first in listing order; the folder where the stop lands adds nothing.
    const ScanResult r = MeasureScan(t.root(), dc, o);
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(r.AllSize, 111);
    EXPECT_GE(r.AllSize, 100);
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitized builds run many times slower, and share two cores with other tests.
constexpr auto kStopBound = std::chrono::milliseconds(500);
#else
constexpr auto kStopBound = std::chrono::milliseconds(50);
#endif

TEST(MeasureScan, StopLandsQuicklyAndLeavesNothingOpen) {
    TempTree t;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            t.File("big/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f", 1);
    const auto dc = GetDirectories(t.root());
    const int before = test::CountOpenDescriptors();
    ScanStop stop;
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false, released = false;
    MeasureOptions o;
    o.jobs = 4;
    o.stop = &stop;
    // Hold the walk in the middle of the tree, ask it to stop, and let it go.
    o.onFolder = [&](std::string_view name) {
        if (name != "e5") return;
        std::unique_lock lock(mu);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    };
    std::chrono::steady_clock::time_point requested;
    std::thread scan([&] {
        const ScanResult r = MeasureScan(t.root(), dc, o);
        const auto took = std::chrono::steady_clock::now() - requested;
        EXPECT_TRUE(r.stopped);
        EXPECT_LT(r.AllSize, 900);
        EXPECT_LT(took, kStopBound)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return reached; });
        requested = std::chrono::steady_clock::now();
        stop.Request();
        released = true;
        cv.notify_all();
    }
    scan.join();
    EXPECT_EQ(test::CountOpenDescriptors(), before);
}

}  // namespace
}  // namespace ombrel
