#pragma once
// Calls a sandbox may refuse. Container runtimes and syscall filters answer calls they do not
// know with EPERM, EACCES or ENOSYS, which a file system may answer too; the same call made with
// a descriptor that no kernel accepts tells the two apart. Where another call gives the same
// answer the walk takes it; where none does, the walk fails rather than count 0.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

namespace ombrel {

enum class Call { kStatx, kFstatat, kGetdents64, kFstatfs };

// True when err is one of those refusals and a filter, not the file system, gave it.
bool RefusedByFilter(Call call, int err);

// Set for good once a filter refused statx: every later entry goes straight to fstatat.
extern std::atomic<bool> gStatxRefused;
bool StatEntrySlow(int dirFd, const char* name, struct statx& out);

// Type (where mask asks) and length of a name below dirFd, never through a link nor
// triggering an automount, as current as the file system can tell. False for a name gone or
// unreadable; throws std::system_error when a filter refuses every way to ask.
inline bool StatEntry(int dirFd, const char* name, unsigned mask, struct statx& out) {
    if (!gStatxRefused.load(std::memory_order_relaxed) &&
        statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &out) == 0)
        return true;
    return StatEntrySlow(dirFd, name, out);
}

// Device and inode of the folder open at fd. False when the file system does not answer;
// throws std::system_error when a filter refuses every way to ask.
bool FolderIdentity(int fd, dev_t& dev, ino_t& ino);

}  // namespace ombrel
