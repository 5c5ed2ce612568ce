/*
 * Tells a sandbox's refusal from a file system's own error, and lets statx and fstatat stand in
 * for each other. A failed call is handed with its errno to RefusedByFilter; once a refusal is
 * confirmed, a process-wide flag sends later calls straight to the substitute, whose answer is
 * converted field by field. When the substitute is refused too, ThrowRefused ends the attempt.
 */
#include "measure/fs/refused.h"

#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <cerrno>
#include <system_error>

namespace ombrel {

// Relaxed order is enough: the flag only goes from false to true and guards no other data, so a
// thread that misses it merely probes again.
std::atomic<bool> gStatxRefused{false};

namespace {

std::atomic<bool> gFstatRefused{false};

}  // namespace

void ThrowRefused(int err) { throw std::system_error(err, std::generic_category()); }

// Repeats the call on descriptor -1, for which the kernel itself answers EBADF. If statx failed
// with ENOENT and the probe gives EBADF, the name is really gone; if the probe gives ENOENT as
// well, a filter answered before the descriptor was looked at.
bool RefusedByFilter(Call call, int err) {
    if (err == 0 || err == EBADF) return false;
    long r = 0;
    switch (call) {
        case Call::kStatx: {
            struct statx stx;
            // The name must be relative: with an absolute path the kernel would ignore the
            // descriptor and never answer EBADF.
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
    // The probe overwrote errno, and callers go on to pass errno to ThrowRefused or return it.
    errno = err;
    return refused;
}

// Reads the errno left by the statx that just failed, so nothing may come between the two.
bool StatxSlow(int dirFd, const char* name, int flags, struct statx& out) {
    if (!gStatxRefused.load(std::memory_order_relaxed)) {
        if (!RefusedByFilter(Call::kStatx, errno)) return false;  // gone, or unreadable
        gStatxRefused.store(true, std::memory_order_relaxed);
    }
    struct stat st;
    // The sync bits mean something to statx only, so they are masked out here.
    if (fstatat(dirFd, name, &st, flags & ~AT_STATX_SYNC_TYPE) != 0) {
        if (RefusedByFilter(Call::kFstatat, errno)) ThrowRefused(errno);
        return false;
    }
    out.stx_mode = static_cast<uint16_t>(st.st_mode);
    out.stx_size = static_cast<uint64_t>(st.st_size);
    out.stx_blocks = static_cast<uint64_t>(st.st_blocks);
    out.stx_nlink = static_cast<uint32_t>(st.st_nlink);
    out.stx_ino = st.st_ino;
    out.stx_dev_major = major(st.st_dev);
    out.stx_dev_minor = minor(st.st_dev);
    out.stx_mtime.tv_sec = st.st_mtim.tv_sec;
    out.stx_mtime.tv_nsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

bool StatAt(int dirFd, const char* name, int flags, struct stat& st) {
    if (!gFstatRefused.load(std::memory_order_relaxed)) {
        if (fstatat(dirFd, name, &st, flags) == 0) return true;
        if (!RefusedByFilter(Call::kFstatat, errno)) return false;
        gFstatRefused.store(true, std::memory_order_relaxed);
    }
    struct statx stx;
    if (statx(dirFd, name, flags, STATX_BASIC_STATS, &stx) != 0) {
        if (RefusedByFilter(Call::kStatx, errno)) ThrowRefused(errno);
        return false;
    }
    // The times are not copied below, so they read as zero when statx answered.
    st = {};
    st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    st.st_ino = stx.stx_ino;
    st.st_mode = stx.stx_mode;
    st.st_nlink = stx.stx_nlink;
    st.st_uid = stx.stx_uid;
    st.st_gid = stx.stx_gid;
    st.st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(stx.stx_size);
    st.st_blksize = stx.stx_blksize;
    st.st_blocks = static_cast<blkcnt_t>(stx.stx_blocks);
    return true;
}

bool FolderIdentity(int fd, dev_t& dev, ino_t& ino, int64_t* allocated, bool* mountRoot,
                    int64_t* mtime) {
    struct statx stx;
    stx.stx_attributes_mask = 0;
    if (!Statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BLOCKS | STATX_MTIME, stx)) return false;
    if (mtime) *mtime = stx.stx_mtime.tv_sec;
    dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    ino = stx.stx_ino;
    // Blocks count 512 bytes whatever the file system's block size: 8 blocks are 4096 bytes.
    if (allocated) *allocated = static_cast<int64_t>(stx.stx_blocks) * 512;
    if (mountRoot) *mountRoot = MayBeMountRoot(stx);
    return true;
}

}  // namespace ombrel
