#pragma once
#include <fcntl.h>

namespace ombrel {

// How the walk opens every folder: read only, never through a link.
inline constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a relative path of one or more names below dirFd without following any link on the
// way: openat2 where the kernel and any sandbox allow it, else one name at a time.
int OpenBeneath(int dirFd, const char* path);

}  // namespace ombrel
