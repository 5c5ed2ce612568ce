#pragma once
#include <fcntl.h>
#include <sys/types.h>

namespace ombrel {

// How the walk opens every folder: read only, never through a link.
inline constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a relative path of one or more names below dirFd without following any link on the
// way: openat2 where the kernel and any sandbox allow it, else one name at a time.
int OpenBeneath(int dirFd, const char* path);

// Opens the folder above the one open at fd when it is still the folder with this device and
// inode; else -1 with ESTALE (the folder at fd was moved meanwhile).
int OpenParent(int fd, dev_t dev, ino_t ino);

}  // namespace ombrel
