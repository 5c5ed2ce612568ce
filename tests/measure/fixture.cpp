#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ombrel::test {
namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void MakeParents(const std::string& path) {
    for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Check(false, "mkdir " + part);
    }
}

// Depth-first removal below dirFd. Past a depth where descriptors could run short, a subtree
// is moved up beside the top and removed later, so any depth needs few descriptors.
void RemoveBelow(int dirFd, int topFd, int depth, std::vector<std::string>& later, int& moved) {
    fchmod(dirFd, 0700);
    DIR* d = fdopendir(dup(dirFd));
    if (!d) return;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const bool isDir =
            fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        entries.emplace_back(name, isDir);
    }
    closedir(d);
    for (const auto& [name, isDir] : entries) {
        if (!isDir) {
            unlinkat(dirFd, name.c_str(), 0);
        } else if (depth >= 100) {
            const std::string to = ".rm-" + std::to_string(moved++);
            renameat(dirFd, name.c_str(), topFd, to.c_str());
            later.push_back(to);
        } else {
            // Unopenable still, the open below says so.
            if (fchmodat(dirFd, name.c_str(), 0700, 0) != 0) {
            }
            const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (fd >= 0) {
                RemoveBelow(fd, topFd, depth + 1, later, moved);
                close(fd);
            }
            unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        }
    }
}

}  // namespace

TempTree::TempTree(const std::string& base) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (base.empty() ? std::string(tmp && *tmp ? tmp : "/tmp") : base) + "/ombrel-test-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root_ = pattern;
    // Readable by everyone, so that a child without root's rights reaches the tree.
    chmod(root_.c_str(), 0755);
}

TempTree::~TempTree() { RemoveTree(root_); }

void TempTree::Dir(const std::string& rel, int mode) {
    const std::string p = Path(rel);
    MakeParents(p);
    Check(mkdir(p.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + p);
    Check(chmod(p.c_str(), mode) == 0, "chmod " + p);
}

void TempTree::File(const std::string& rel, int64_t size) {
    const std::string p = Path(rel);
    MakeParents(p);
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Check(fd >= 0, "create " + p);
    const bool ok = ftruncate(fd, size) == 0;
    close(fd);
    Check(ok, "ftruncate " + p);
}

void TempTree::Link(const std::string& rel, const std::string& target) {
    const std::string p = Path(rel);
    MakeParents(p);
    Check(symlink(target.c_str(), p.c_str()) == 0, "symlink " + p);
}

void TempTree::HardLink(const std::string& rel, const std::string& existingRel) {
    const std::string p = Path(rel);
    MakeParents(p);
    Check(link(Path(existingRel).c_str(), p.c_str()) == 0, "link " + p);
}

// One fixture that touches every walk rule at once.
void MakeRuleTree(TempTree& t) {
    t.File("a/one", 100);
    t.File("a/b/two", 20);
    t.File("a/.hidden_file", 3);       // dot files count
    t.File("a/.git/objects/x", 5000);  // dot folders below a row are not entered
    t.File("a/x.y/in", 7);             // a dot inside a name is no dot folder
    t.File(".cache/top", 11);          // a dot folder as a row is measured in full
    t.File(".cache/.inner/no", 13);
    t.Dir("empty");
    t.File("Files/real", 40);  // a folder named Files beside the loose files
    t.File("loose", 9);
    t.File("loose2", 1);
    t.Link("link_to_a", "a");                    // a row, measured 0
    t.Link("a/link_up", "..");                   // never followed: no cycle
    t.Link("a/link_file", "one");                // a link is no regular file
    t.HardLink("a/b/two_again", "a/b/two");      // counts once per name
    t.File("a/sparse", (int64_t{5} << 30) + 1);  // past 32 bits
}

void MakeDeepChain(const std::string& base, int depth, const std::string& name, int64_t fileSize,
                   bool withSiblings) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    Check(fd >= 0, "open " + base);
    for (int i = 0; i < depth; ++i) {
        Check(mkdirat(fd, name.c_str(), 0755) == 0, "mkdirat");
        if (withSiblings) Check(mkdirat(fd, "s", 0755) == 0, "mkdirat s");
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        Check(next >= 0, "openat");
        fd = next;
        const int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        Check(file >= 0 && ftruncate(file, fileSize) == 0, "file");
        close(file);
    }
    close(fd);
}

std::string TmpfsFolder() {
    struct statfs fs;
    return statfs("/dev/shm", &fs) == 0 && static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC
               ? "/dev/shm"
               : "";
}

void RemoveTree(const std::string& path) {
    const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (top < 0) {
        unlink(path.c_str());
        return;
    }
    std::vector<std::string> later;
    int moved = 0;
    RemoveBelow(top, top, 0, later, moved);
    while (!later.empty()) {
        const std::string name = later.back();
        later.pop_back();
        const int fd = openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            RemoveBelow(fd, top, 1, later, moved);
            close(fd);
        }
        unlinkat(top, name.c_str(), AT_REMOVEDIR);
    }
    close(top);
    rmdir(path.c_str());
}

int InChild(const std::function<int()>& fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = fn();
        } catch (...) {
        }
#if defined(__SANITIZE_ADDRESS__)
        // _exit skips the leak check at exit; a child must not hide what it leaked.
        if (__lsan_do_recoverable_leak_check() != 0 && code == 0) code = 23;
#endif
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void DropPrivileges() {
    if (geteuid() != 0) return;
    // Leaving uid 0 for good clears every capability, CAP_DAC_READ_SEARCH among them.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
        _exit(97);
}

int CountOpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n - 3;
}

int ThrowsEmfileWhenTableFull(int spare, const std::function<void()>& fn) {
    return InChild([&] {
        const int limit = CountOpenDescriptors() + 8;
        rlimit lim{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
        std::vector<int> filler;
        for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
        for (int i = 0; i < spare && !filler.empty(); ++i) {
            close(filler.back());
            filler.pop_back();
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        // Look at the error with descriptors to spare (sanitizer runtimes need some).
        for (int fd : filler) close(fd);
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::system_error& e) {
            return e.code().value() == EMFILE ? 0 : 1;
        }
        return 2;
    });
}

}  // namespace ombrel::test
