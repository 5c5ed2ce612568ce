// The walk and the listing where the system works against them: syscall filters, descriptor
// tables nearly full, mounts that hide or sit below paths no buffer holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <system_error>

#include "fixture.h"
#include "measure/listing.h"
#include "measure/scan.h"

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

}  // namespace
}  // namespace ombrel
