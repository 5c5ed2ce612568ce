#pragma once
// Calls a sandbox may refuse. Container runtimes and syscall filters answer calls they do not
// know with an errno of their choosing (EPERM, EACCES and ENOSYS most often, but ENOENT or
// EINVAL as well), which a file system may answer too; the same call made with a descriptor
// that no kernel accepts tells the two apart. Where another call gives the same answer the walk
// takes it; where none does, the walk fails rather than count 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace ombrel {

enum class Call { kStatx, kFstatat, kGetdents64, kFstatfs };

// True when a filter, not the file system, made call fail with err. Only asked on a failure;
// errno is left as err.
bool RefusedByFilter(Call call, int err);

[[noreturn]] void ThrowRefused(int err);

// The next entries of the folder open at fd, as getdents64 gives them. No other call reads a
// folder, so a filter's refusal throws std::system_error, never an empty or cut folder; other
// failures are returned (-1 and errno) for the caller to weigh.
inline long ReadEntries(int fd, char* buf, size_t size) {
    const long got = syscall(SYS_getdents64, fd, buf, size);
    if (got < 0 && RefusedByFilter(Call::kGetdents64, errno)) ThrowRefused(errno);
    return got;
}

// Set for good once a filter refused statx: every later look goes straight to fstatat.
extern std::atomic<bool> gStatxRefused;
bool StatxSlow(int dirFd, const char* name, int flags, struct statx& out);

// statx, or where a filter refuses it, fstatat (which fills the type, mode, length, blocks,
// links, device, inode and modification time, whatever the mask). False (and errno) for a name gone
// or unreadable; throws std::system_error when a filter refuses every way to ask.
inline bool Statx(int dirFd, const char* name, int flags, unsigned mask, struct statx& out) {
    if (!gStatxRefused.load(std::memory_order_relaxed) &&
        statx(dirFd, name, flags, mask, &out) == 0)
        return true;
    return StatxSlow(dirFd, name, flags, out);
}

// Type (where mask asks) and length of a name below dirFd, never through a link nor
// triggering an automount, as current as the file system can tell; sync is 0, or
// AT_STATX_FORCE_SYNC for a file system that answers from a cache of its own.
inline bool StatEntry(int dirFd, const char* name, unsigned mask, struct statx& out, int sync = 0) {
    return Statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | sync, mask, out);
}

// fstatat, or where a filter refuses it, statx: false (and errno) when the name cannot be
// looked at; throws std::system_error when a filter refuses both.
bool StatAt(int dirFd, const char* name, int flags, struct stat& st);

// Device and inode of the folder open at fd, and when asked its allocated bytes (st_blocks x
// 512), whether it may be the root of a mount (MayBeMountRoot) and its modification time. False
// when the file system does not answer; throws std::system_error when a filter refuses every
// way to ask.
bool FolderIdentity(int fd, dev_t& dev, ino_t& ino, int64_t* allocated = nullptr,
                    bool* mountRoot = nullptr, int64_t* mtime = nullptr);

// What statx said of a mount's root: true also where it could not tell (a kernel before 5.8,
// or fstatat standing in for it, which leaves the attributes' mask as it was: clear it first).
inline bool MayBeMountRoot(const struct statx& stx) {
    return !(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) ||
           (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace ombrel
