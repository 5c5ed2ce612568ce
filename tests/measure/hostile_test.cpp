// The walk and the listing where the system works against them: syscall filters, descriptor
// tables nearly full, mounts that hide or sit below paths no buffer holds.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "fixture.h"
#include "measure/fs/listing.h"
#include "measure/walk/scan.h"

namespace ombrel {
namespace {

using test::TempTree;
using Rows = std::map<std::string, int64_t>;

Rows Scan(const std::string& dir, unsigned jobs = 0) {
    MeasureOptions o;
    o.jobs = jobs;
    Rows m;
    for (const auto& row : MeasureScan(dir, GetDirectories(dir), o).rows)
        m[row.name + (row.isFolder ? "/" : "")] = row.size;
    return m;
}

bool SetDescriptorLimit(rlim_t n) {
    rlimit lim{n, n};
    return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// Rows in a tree whose folders must be reopened by paths of many names: 600 levels with a
// sibling beside each keep every level wanted, more than a low limit can keep open.
void MakeReopenTree(TempTree& t) {
    t.Dir("deep");
    test::MakeDeepChain(t.Path("deep"), 600, "level", 3, true);
    t.File("plain/x/y/z", 7);
    t.File("flat/f", 11);
    t.File("loose", 2);
}
const Rows kReopenRows = {{"deep/", 1800}, {"plain/", 7}, {"flat/", 11}, {"Files", 2}};

// Older container runtimes and syscall filters refuse calls they do not know with EPERM or
// EACCES rather than ENOSYS: the walk must take the long road, not count 0.
TEST(HostileSystem, Openat2RefusedByAFilterGivesTheSameRows) {
    TempTree t;
    MakeReopenTree(t);
    for (int err : {EPERM, EACCES, ENOSYS}) {
        EXPECT_EQ(test::InChild([&] {
                      sock_filter code[] = {
                          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)),
                          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                      };
                      sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
                      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
                          return 3;
                      if (!SetDescriptorLimit(24)) return 4;
                      return Scan(t.root(), 2) == kReopenRows ? 0 : 1;
                  }),
                  0)
            << std::strerror(err);
    }
    EXPECT_EQ(Scan(t.root()), kReopenRows);
}

// In a child: from now on the calls given fail with err, as a sandbox's filter makes them.
bool Refuse(std::initializer_list<long> calls, int err) {
    std::vector<sock_filter> code{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (long nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// In a child: 0 when fn throws std::system_error with err, 1 for another code, 2 for none.
int ThrowsError(int err, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::system_error& e) {
        return e.code().value() == err ? 0 : 1;
    }
    return 2;
}

// A filter set up once the program runs (the loader itself needs fstat): the folders'
// identities come from statx, and with neither call left, the scan is an error, not 0. The
// listing gives the same folders.
TEST(HostileSystem, FstatRefusedByAFilterGivesTheSameRowsOrAnError) {
    TempTree t;
    MakeReopenTree(t);
    const auto dc = GetDirectories(t.root());
    EXPECT_EQ(test::InChild([&] {
                  if (!Refuse({SYS_newfstatat, SYS_fstat}, EPERM)) return 3;
                  if (!SetDescriptorLimit(24)) return 4;
                  MeasureOptions o;
                  o.jobs = 2;
                  Rows rows;
                  for (const auto& row : MeasureScan(t.root(), dc, o).rows)
                      rows[row.name + (row.isFolder ? "/" : "")] = row.size;
                  if (rows != kReopenRows) return 1;
                  // The listing reads the folder without a DIR stream's fstat.
                  return GetDirectories(t.root()) == dc ? 0 : 5;
              }),
              0);
    EXPECT_EQ(test::InChild([&] {
                  if (!Refuse({SYS_newfstatat, SYS_fstat, SYS_statx}, EACCES)) return 3;
                  return ThrowsError(EACCES, [&] { MeasureScan(t.root(), dc); });
              }),
              0);
}

// Nothing else reads a folder: a refused read is an error, in the listing and in the walk.
TEST(HostileSystem, FolderReadRefusedByAFilterIsAnError) {
    TempTree t;
    MakeReopenTree(t);
    const auto dc = GetDirectories(t.root());
    for (int err : {EPERM, ENOSYS}) {
        EXPECT_EQ(test::InChild([&] {
                      if (!Refuse({SYS_getdents64}, err)) return 3;
                      const int listing = ThrowsError(err, [&] { GetDirectories(t.root()); });
                      const int scan = ThrowsError(err, [&] { MeasureScan(t.root(), dc); });
                      return listing * 10 + scan;
                  }),
                  0)
            << std::strerror(err);
    }
}

// Whatever the worker count asked for, the walk fits the descriptors it has.
TEST(HostileSystem, LowDescriptorLimitsFitAnyWorkerCount) {
    TempTree t;
    MakeReopenTree(t);
    Rows want = kReopenRows;
    // Sixteen rows of forty folders keep many workers busy at once.
    for (int i = 0; i < 16; ++i) {
        const std::string row = "wide" + std::to_string(i);
        for (int j = 0; j < 40; ++j)
            for (int k = 0; k < 3; ++k)
                t.File(row + "/d" + std::to_string(j) + "/f" + std::to_string(k), j);
        want[row + "/"] = 3 * 40 * 39 / 2;
    }
    for (rlim_t limit : {8, 16, 24}) {
        for (unsigned jobs : {0u, 64u}) {
            EXPECT_EQ(test::InChild([&] {
                          if (!SetDescriptorLimit(limit)) return 3;
                          return Scan(t.root(), jobs) == want ? 0 : 1;
                      }),
                      0)
                << "limit " << limit << ", jobs " << jobs;
        }
    }
}

TEST(HostileSystem, ListingOutOfDescriptorsIsAnErrorNotAnEmptyList) {
    TempTree t;
    t.Dir("a");
    const std::string root = t.root();
    EXPECT_EQ(test::ThrowsEmfileWhenTableFull(0, [&] { GetDirectories(root); }), 0);
}

// Deeper than PATH_MAX: a relative path still lists and scans from the working directory.
void EnterDeepFolder(TempTree& t) {
    t.Dir("deep");
    test::MakeDeepChain(t.Path("deep"), 200, std::string(40, 'n'), 0, false);  // 8 KB of path
    if (chdir(t.Path("deep").c_str()) != 0) throw std::runtime_error("chdir");
    for (int i = 0; i < 200; ++i)
        if (chdir(std::string(40, 'n').c_str()) != 0) throw std::runtime_error("chdir");
}

TEST(HostileSystem, RelativePathBelowAWorkingDirectoryPastPathMax) {
    TempTree t;
    EXPECT_EQ(test::InChild([&] {
                  EnterDeepFolder(t);
                  if (mkdir("here", 0755) != 0 || mkdir("here/sub", 0755) != 0) return 3;
                  const int f = open("here/sub/f", O_WRONLY | O_CREAT, 0644);
                  if (f < 0 || ftruncate(f, 9) != 0) return 4;
                  close(f);
                  return Scan("here") == Rows{{"sub/", 9}} ? 0 : 1;
              }),
              0);
}

// With no descriptor to spare, the walk goes back up by ".." from the last folder it read; a
// folder moved meanwhile must not lead it up into the folder it was moved to.
TEST(HostileSystem, FolderMovedWhileTheWalkIsBelowItLeadsNowhereElse) {
    for (unsigned jobs : {1u, 0u}) {
        TempTree t;
        t.Dir("in/r");
        test::MakeDeepChain(t.Path("in/r"), 40, "d", 0, false);  // far from the root
        std::string a = "in/r";
        for (int i = 0; i < 40; ++i) a += "/d";
        t.File(a + "/p/c1/f", 3);
        t.File(a + "/q/c2/f", 3);
        t.File("out/p/f", 1000);
        t.File("out/q/f", 1000);
        const auto dc = GetDirectories(t.Path("in"));
        EXPECT_EQ(test::InChild([&] {
                      if (!SetDescriptorLimit(8)) return 3;
                      MeasureOptions o;
                      o.jobs = jobs;
                      bool moved = false;
                      // Whichever of p and q is walked first goes to out while the walk is in it.
                      o.onFolder = [&](std::string_view name) {
                          if (moved || (name != "c1" && name != "c2")) return;
                          const std::string from = t.Path(a + (name == "c1" ? "/p" : "/q"));
                          moved = rename(from.c_str(), t.Path("out/moved").c_str()) == 0;
                      };
                      const auto rows = MeasureScan(t.Path("in"), dc, o).rows;
                      if (!moved) return 4;
                      return rows.size() == 1 && rows[0].size == 6 ? 0 : 1;
                  }),
                  0)
            << "jobs " << jobs;
    }
}

// A private mount namespace for tests that mount; skipped where the process may not.
bool PrivateMounts() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool MayMount() {
    return test::InChild([] { return PrivateMounts() ? 0 : 1; }) == 0;
}

// proc mounted at a/p, then a tmpfs over a: the folder now at a/p is a real one and counts.
TEST(HostileSystem, PseudoFileSystemHiddenByALaterMountIsNoLongerSkipped) {
    if (!MayMount()) GTEST_SKIP() << "no right to mount here";
    TempTree t;
    t.Dir("a/p");
    t.File("b/f", 1);
    const std::string root = t.root();
    EXPECT_EQ(test::InChild([&] {
                  if (!PrivateMounts()) return 3;
                  if (mount("proc", t.Path("a/p").c_str(), "proc", 0, nullptr) != 0) return 4;
                  if (mount("tmpfs", t.Path("a").c_str(), "tmpfs", 0, nullptr) != 0) return 5;
                  if (mkdir(t.Path("a/p").c_str(), 0755) != 0) return 6;
                  const int f = open(t.Path("a/p/real").c_str(), O_WRONLY | O_CREAT, 0644);
                  if (f < 0 || ftruncate(f, 5) != 0) return 7;
                  close(f);
                  return Scan(root) == Rows{{"a/", 5}, {"b/", 1}} ? 0 : 1;
              }),
              0);
}

// No mount list can be had for a folder whose real path is past PATH_MAX; the pseudo file
// system below it still counts 0 (its /proc/kcore alone would saturate the sum).
TEST(HostileSystem, PseudoFileSystemBelowAFolderPastPathMaxCountsZero) {
    if (!MayMount()) GTEST_SKIP() << "no right to mount here";
    TempTree t;
    EXPECT_EQ(test::InChild([&] {
                  if (!PrivateMounts()) return 3;
                  EnterDeepFolder(t);
                  if (mkdir("here", 0755) != 0 || mkdir("here/p", 0755) != 0 ||
                      mkdir("here/q", 0755) != 0 || mkdir("here/q/proc", 0755) != 0)
                      return 4;
                  if (mount("proc", "here/p", "proc", 0, nullptr) != 0) return 5;
                  if (mount("proc", "here/q/proc", "proc", 0, nullptr) != 0) return 6;
                  const int f = open("here/q/f", O_WRONLY | O_CREAT, 0644);
                  if (f < 0 || ftruncate(f, 3) != 0) return 7;
                  close(f);
                  return Scan("here") == Rows{{"p/", 0}, {"q/", 3}} ? 0 : 1;
              }),
              0);
}

// A folder of another mount namespace, reached through /proc/PID/root: this namespace's mount
// list says nothing about it, and its resolved path names another folder here.
TEST(HostileSystem, PseudoFileSystemInAnotherMountNamespaceCountsZero) {
    if (!MayMount()) GTEST_SKIP() << "no right to mount here";
    TempTree t;
    t.Dir("a/p");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        char c = 0;
        const bool ok = PrivateMounts() &&
                        mount("tmpfs", t.root().c_str(), "tmpfs", 0, nullptr) == 0 &&
                        mkdir(t.Path("a").c_str(), 0755) == 0 &&
                        mkdir(t.Path("a/p").c_str(), 0755) == 0 &&
                        mount("proc", t.Path("a/p").c_str(), "proc", 0, nullptr) == 0;
        if (ok) {
            const int f = open(t.Path("a/f").c_str(), O_WRONLY | O_CREAT, 0644);
            if (f < 0 || ftruncate(f, 123) != 0) _exit(3);
            close(f);
            c = 1;
        }
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) < 0) _exit(4);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    Rows rows;
    if (c == 1) rows = Scan("/proc/" + std::to_string(pid) + "/root" + t.root(), 1);
    EXPECT_EQ(write(done[1], &c, 1), 1);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    ASSERT_EQ(c, 1) << "the child could not mount";
    EXPECT_EQ(rows, (Rows{{"a/", 123}}));
}

// The mount list is read as the scan begins; a pseudo file system mounted later is found by
// its device all the same.
TEST(HostileSystem, PseudoFileSystemMountedDuringTheScanCountsZero) {
    if (!MayMount()) GTEST_SKIP() << "no right to mount here";
    TempTree t;
    t.Dir("a/b/p");
    t.File("a/b/f", 12);
    EXPECT_EQ(test::InChild([&] {
                  if (!PrivateMounts()) return 3;
                  MeasureOptions o;
                  o.jobs = 1;
                  bool mounted = false;
                  o.onFolder = [&](std::string_view name) {
                      if (name == "b")
                          mounted = mount("proc", t.Path("a/b/p").c_str(), "proc", 0, nullptr) == 0;
                  };
                  const auto rows = MeasureScan(t.root(), GetDirectories(t.root()), o).rows;
                  if (!mounted) return 4;
                  return rows.size() == 1 && rows[0].size == 12 ? 0 : 1;
              }),
              0);
}

// A FUSE file system keeps a file's length for attr_timeout: asked for current attributes,
// it fetches the length anew once that has passed, as stat does; a cached one may be an hour
// old.
TEST(HostileSystem, FileGrownOnAFuseMountCountsItsCurrentLength) {
    if (access("/usr/bin/bindfs", X_OK) != 0 || access("/dev/fuse", R_OK) != 0)
        GTEST_SKIP() << "no bindfs or no /dev/fuse here";
    TempTree t;
    t.File("src/d/f", 10);
    t.Dir("mnt");
    struct stat before;
    ASSERT_EQ(stat(t.Path("mnt").c_str(), &before), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/bindfs", "bindfs", "-f", "-o", "attr_timeout=0.3,entry_timeout=3600",
              t.Path("src").c_str(), t.Path("mnt").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool mounted = false;
    for (int i = 0; i < 100 && !mounted; ++i) {
        struct stat now;
        mounted = stat(t.Path("mnt").c_str(), &now) == 0 && now.st_dev != before.st_dev;
        if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Rows first, later;
    if (mounted) {
        first = Scan(t.Path("mnt"));
        t.File("src/d/f", 5000);  // behind the mount's back
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        later = Scan(t.Path("mnt"));
    }
    kill(pid, SIGTERM);  // bindfs unmounts as it ends
    waitpid(pid, nullptr, 0);
    if (!mounted) GTEST_SKIP() << "bindfs could not mount here";
    EXPECT_EQ(first, (Rows{{"d/", 10}}));
    EXPECT_EQ(later, (Rows{{"d/", 5000}}));
}

// In a child: leaves root for a user id of its own, whose thread count nothing else shares,
// and lets that user have `threads` threads in all until Unlimit.
bool LimitThreads(rlim_t threads) {
    const uid_t uid = 40000 + getpid() % 20000;
    rlimit lim{};
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0 || getrlimit(RLIMIT_NPROC, &lim) != 0)
        return false;
    lim.rlim_cur = std::min(threads, lim.rlim_max);
    return setrlimit(RLIMIT_NPROC, &lim) == 0;
}

// The leak check at a child's end needs a thread of its own.
void UnlimitThreads() {
    rlimit lim{};
    getrlimit(RLIMIT_NPROC, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NPROC, &lim);
}

// Out of threads, the walk goes on with those it has, or on the caller's thread alone.
TEST(HostileSystem, FewerThreadsThanWorkersStillGiveTheRows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id of its own";
    TempTree t;
    MakeReopenTree(t);
    for (rlim_t threads : {1, 3}) {
        for (unsigned jobs : {0u, 8u}) {
            EXPECT_EQ(test::InChild([&] {
                          if (!LimitThreads(threads)) return 3;
                          const bool same = Scan(t.root(), jobs) == kReopenRows;
                          UnlimitThreads();
                          return same ? 0 : 1;
                      }),
                      0)
                << threads << " threads, jobs " << jobs;
        }
    }
}

TEST(HostileSystem, OutOfMemoryIsTheSystemsMessage) {
    TempTree t;
    t.File("a/f", 1);
    MeasureOptions o;
    o.onFolder = [](std::string_view) { throw std::bad_alloc(); };
    try {
        MeasureScan(t.root(), GetDirectories(t.root()), o);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOMEM);
        EXPECT_STREQ(e.what(), std::strerror(ENOMEM));
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

}  // namespace
}  // namespace ombrel
