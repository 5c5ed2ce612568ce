#include "measure/fs/replace_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace ombrel {
namespace {

// Those that end the program and are sent to it, not raised by a fault of its own (which
// could come while the guard below is held).
constexpr int kSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                            SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Names made beside a user's file, which the signals' handler removes before the signal ends
// the program. Changed under Guard only.
struct NamedSlot {
    std::atomic<int> dirFd{-1};
    char name[32];
};
NamedSlot named[8];
std::atomic_flag busy = ATOMIC_FLAG_INIT;
std::once_flag handlersSet;

void RemoveNamed(int sig) {
    // Kept for good: the program ends here. A thread holding it has these signals blocked, so
    // it is another thread's, and let go of soon.
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
    for (NamedSlot& s : named) {
        const int fd = s.dirFd.load(std::memory_order_relaxed);
        if (fd >= 0) unlinkat(fd, s.name, 0);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void SetHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = RemoveNamed;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kSignals) sigaddset(&sa.sa_mask, sig);
    for (const int sig : kSignals) {
        // A program's own handler, or a signal ignored (nohup), is left as it is.
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
}

// While held, the handler cannot run on this thread, and on another it waits for the end.
class Guard {
public:
    Guard() {
        std::call_once(handlersSet, SetHandlers);
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
        while (busy.test_and_set(std::memory_order_acquire)) sched_yield();
    }
    ~Guard() {
        busy.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    sigset_t old_;
};

int Note(int dirFd, const std::string& name) {
    for (int k = 0; k < static_cast<int>(std::size(named)); ++k)
        if (named[k].dirFd.load(std::memory_order_relaxed) < 0) {
            std::snprintf(named[k].name, sizeof named[k].name, "%s", name.c_str());
            named[k].dirFd.store(dirFd, std::memory_order_relaxed);
            return k;
        }
    return -1;
}

void Forget(int& slot) {
    if (slot >= 0) named[slot].dirFd.store(-1, std::memory_order_relaxed);
    slot = -1;
}

std::string UniqueName() {
    static std::atomic<uint64_t> made{0};
    uint64_t bits;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(getpid()) << 40);
    }
    bits += made.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u;
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = ".ombrel-";
    for (int i = 0; i < 10; ++i, bits /= 62) name += kChars[bits % 62];
    return name;
}

// A new file of mode 0600 under a unique name in dirFd; call it under a Guard.
int MakeNamed(int dirFd, int flags, std::string& name) {
    for (int tries = 0; tries < 100; ++tries) {
        name = UniqueName();
        const int fd = openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

mode_t Umask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

void Split(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read for its fsync where it may be read, else only to work in.
int OpenFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the link at path (in folder, its lstat given) leads, as the kernel would follow it:
// not in a sticky folder anyone may write to when neither we nor the folder's owner own it.
int Followed(const std::string& folder, const struct stat& link, std::string& path) {
    struct stat above;
    if (stat(folder.c_str(), &above) != 0) return errno;
    if ((above.st_mode & S_ISVTX) && (above.st_mode & S_IWOTH) && link.st_uid != geteuid() &&
        link.st_uid != above.st_uid)
        return EACCES;
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return n < 0 ? errno : ENAMETOOLONG;
    path = target[0] == '/' ? std::string(target, static_cast<size_t>(n))
                            : folder + '/' + std::string(target, static_cast<size_t>(n));
    return 0;
}

}  // namespace

std::unique_ptr<ReplacedFile> ReplacedFile::Open(const std::string& path, int& err) {
    std::unique_ptr<ReplacedFile> f(new ReplacedFile);
    err = f->OpenPlace(path);
    if (!err && !f->inPlace_) err = f->MakeNew();
    if (err) f.reset();
    return f;
}

int ReplacedFile::OpenPlace(std::string path) {
    for (int tries = 0, hops = 0; tries < 3; ++tries) {  // a name swapped meanwhile: again
        std::string folder, base;
        Split(path, folder, base);
        struct stat link;
        const int at = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (at < 0) {
            if (errno != ENOENT) return errno;
            if (lstat(path.c_str(), &link) == 0) {
                if (S_ISLNK(link.st_mode)) {
                    // A link to nothing yet: its target is made, as a shell's > makes it.
                    if (++hops > 40) return ELOOP;
                    if (const int err = Followed(folder, link, path)) return err;
                    --tries;
                }
                continue;
            }
            if (base.empty()) return EISDIR;
            if ((dirFd_ = OpenFolder(folder)) < 0) return errno;
            base_ = base;
            return 0;
        }
        struct stat st;
        if (fstat(at, &st) != 0) {
            const int err = errno;
            close(at);
            return err;
        }
        if (S_ISDIR(st.st_mode)) {
            close(at);
            return EISDIR;
        }
        if (!S_ISREG(st.st_mode)) {
            close(at);
            if ((fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0) return errno;
            struct stat now;
            if (fstat(fd_, &now) == 0 && Same(now, st)) {
                inPlace_ = true;
                return 0;
            }
            close(std::exchange(fd_, -1));
            continue;
        }
        // The folder the file lies in, as the kernel reached it.
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char real[4096];
            const std::string proc = "/proc/self/fd/" + std::to_string(at);
            const ssize_t n = readlink(proc.c_str(), real, sizeof real);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof real) {
                close(at);
                return n < 0 ? errno : ENAMETOOLONG;
            }
            Split(std::string(real, static_cast<size_t>(n)), folder, base);
        }
        close(at);
        if ((dirFd_ = OpenFolder(folder)) < 0) return errno;
        struct stat there;
        if (fstatat(dirFd_, base.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(there.st_mode) && Same(there, st)) {
            // A file its owner made read-only stays so, as when it was written in place.
            if (faccessat(dirFd_, base.c_str(), W_OK, AT_EACCESS) != 0) return errno;
            old_ = st;
            existed_ = true;
            base_ = base;
            return 0;
        }
        close(std::exchange(dirFd_, -1));
    }
    return EAGAIN;
}

int ReplacedFile::MakeNew() {
    fd_ = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
        return 0;
    }
    Guard guard;
    if ((fd_ = MakeNamed(dirFd_, O_WRONLY, temp_)) < 0) {
        temp_.clear();
        return errno;
    }
    slot_ = Note(dirFd_, temp_);
    return 0;
}

// The unnamed file under a unique name, to rename over the old one: linkat cannot replace.
int ReplacedFile::LinkNew() {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = UniqueName();
        int r = linkat(AT_FDCWD, proc.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0)
            r = linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH);
        if (r == 0) {
            temp_ = name;
            slot_ = Note(dirFd_, temp_);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Where the unnamed file cannot be named (no /proc, linkat refused by a sandbox), its bytes go
// to a named one.
int ReplacedFile::CopyNew() {
    const int to = MakeNamed(dirFd_, O_WRONLY, temp_);
    if (to < 0) {
        temp_.clear();
        return errno;
    }
    slot_ = Note(dirFd_, temp_);
    struct stat st;
    int err = fstat(fd_, &st) == 0 ? 0 : errno;
    for (off_t at = 0; !err && at < st.st_size;) {
        const ssize_t n = sendfile(to, fd_, &at, static_cast<size_t>(st.st_size - at));
        if (n <= 0) err = n < 0 ? errno : EIO;
    }
    if (err) {
        close(to);
        return err;
    }
    close(std::exchange(fd_, to));
    return 0;
}

int ReplacedFile::Commit() {
    if (inPlace_) return close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    if (unnamed_) {
        Guard guard;
        if (LinkNew() != 0)
            if (const int err = CopyNew()) return err;
    }
    mode_t mode = existed_ ? old_.st_mode & 07777 : 0666 & ~Umask();
    struct stat now;
    if (existed_ && fstat(fd_, &now) == 0 &&
        (now.st_uid != old_.st_uid || now.st_gid != old_.st_gid) &&
        fchown(fd_, old_.st_uid, old_.st_gid) != 0)
        mode &= ~(S_ISUID | S_ISGID);  // never set on a file of another owner
    if (fchmod(fd_, mode) != 0) return errno;
    // A file system that cannot flush (EINVAL) gives what it has, as without the flush.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP) return errno;
    {
        Guard guard;
        const int renamed = renameat(dirFd_, temp_.c_str(), dirFd_, base_.c_str());
        const int err = errno;
        if (renamed != 0) {
            unlinkat(dirFd_, temp_.c_str(), 0);
            Forget(slot_);
            temp_.clear();
            return err;
        }
        Forget(slot_);
        temp_.clear();
    }
    if (close(std::exchange(fd_, -1)) != 0) return errno;
    if (fsync(dirFd_) != 0 && errno != EBADF && errno != EINVAL) return errno;
    return 0;
}

ReplacedFile::~ReplacedFile() {
    if (!temp_.empty()) {
        Guard guard;
        unlinkat(dirFd_, temp_.c_str(), 0);
        Forget(slot_);
    }
    if (fd_ >= 0) close(fd_);
    if (dirFd_ >= 0) close(dirFd_);
}

int OpenUnnamedFile(const std::string& dir) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    int err = 0;
    {
        Guard guard;
        std::string name;
        fd = MakeNamed(dirFd, O_RDWR, name);
        err = errno;
        if (fd >= 0) unlinkat(dirFd, name.c_str(), 0);
    }
    close(dirFd);
    errno = err;
    return fd;
}

}  // namespace ombrel
