#include "measure/fs/refused.h"

#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ombrel {

std::atomic<bool> gStatxRefused{false};

namespace {

std::atomic<bool> gFstatRefused{false};

[[noreturn]] void Throw(int err) { throw std::system_error(err, std::generic_category()); }

}  // namespace

bool RefusedByFilter(Call call, int err) {
    if (err != EPERM && err != EACCES && err != ENOSYS) return false;
    long r = 0;
    switch (call) {
        case Call::kStatx: {
            struct statx stx;
            r = syscall(SYS_statx, -1, "x", 0, 0u, &stx);
            break;
        }
        case Call::kFstatat: {
            struct stat st;
#ifdef SYS_newfstatat
            r = syscall(SYS_newfstatat, -1, "x", &st, 0);
#else
            r = syscall(SYS_fstatat64, -1, "x", &st, 0);
#endif
            break;
        }
        case Call::kGetdents64: {
            char buf[64];
            r = syscall(SYS_getdents64, -1, buf, sizeof buf);
            break;
        }
        case Call::kFstatfs: {
            struct statfs fs;
            r = syscall(SYS_fstatfs, -1, &fs);
            break;
        }
    }
    const bool refused = r != 0 && errno != EBADF;
    errno = err;
    return refused;
}

bool StatEntrySlow(int dirFd, const char* name, struct statx& out) {
    if (!gStatxRefused.load(std::memory_order_relaxed)) {
        if (!RefusedByFilter(Call::kStatx, errno)) return false;  // gone since the listing
        gStatxRefused.store(true, std::memory_order_relaxed);
    }
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
        if (RefusedByFilter(Call::kFstatat, errno)) Throw(errno);
        return false;
    }
    out.stx_mode = static_cast<uint16_t>(st.st_mode);
    out.stx_size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FolderIdentity(int fd, dev_t& dev, ino_t& ino) {
    if (!gFstatRefused.load(std::memory_order_relaxed)) {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            dev = st.st_dev;
            ino = st.st_ino;
            return true;
        }
        if (!RefusedByFilter(Call::kFstatat, errno)) return false;
        gFstatRefused.store(true, std::memory_order_relaxed);
    }
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &stx) != 0) {
        if (RefusedByFilter(Call::kStatx, errno)) Throw(errno);
        return false;
    }
    dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    ino = stx.stx_ino;
    return true;
}

}  // namespace ombrel
