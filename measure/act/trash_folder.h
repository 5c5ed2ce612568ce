#pragma once
// Finding, and when asked making, the trash an item can go to without leaving its mount.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "measure/act/trash.h"
#include "measure/fs/unique_fd.h"

namespace ombrel {

// What the trash layer needs to know of a file: its identity, its mount and its owner.
struct Look {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    uint64_t mount = 0;  // STATX_MNT_ID, when hasMount
    bool hasMount = false;
    bool mountRoot = false;  // something is mounted here, as far as the kernel tells

    bool Is(const Look& o) const { return dev == o.dev && ino == o.ino; }
    // On one mount, where rename works: by mount id where the kernel gives it, else by device.
    bool SameMount(const Look& o) const {
        return hasMount && o.hasMount ? mount == o.mount : dev == o.dev;
    }
};

// name below dirFd, never through a link nor triggering an automount; "" for dirFd itself.
// False (and errno) when it cannot be looked at.
bool LookAt(int dirFd, const char* name, Look& out);

// The absolute path the kernel has for the file open at fd; empty when it cannot tell.
std::string FdPath(int fd);

// The trash found for an item, open.
struct OpenTrash {
    UniqueFd dir;  // the trash folder; not open when not made yet (checking only)
    UniqueFd files, info;
    // The trash folder when it is there, else the nearest folder above where it would be
    // made: what an item must not be, nor hold.
    UniqueFd anchor;
    std::string path;    // absolute
    std::string topdir;  // the mount's top folder for a trash there; empty for the home trash
};

// The trash for an item on the mount of `where`, whose top folder is open at topFd (topPath
// its path, empty when unknown). With make, missing trash folders are made; without, the
// trash is only checked. kMovable, kNoTrash or kTrashNotUsable (err says why).
TrashVerdict FindTrash(const Look& where, int topFd, const std::string& topPath, bool make,
                       OpenTrash& out, int& err);

// The home folder: $HOME when it is absolute and the user's own, else the account's.
std::string HomeFolder();

}  // namespace ombrel
