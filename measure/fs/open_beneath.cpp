// Opening folders below a descriptor without ever following a link.
#include "measure/fs/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "measure/fs/refused.h"

namespace ombrel {

// Refusals that mean "this kernel or sandbox has no openat2" rather than "no such folder":
// container runtimes and syscall filters answer EPERM or EACCES for calls they do not know.
static bool Openat2Refused(int err) {
    return err == ENOSYS || err == EPERM || err == EACCES || err == EINVAL;
}

static bool HaveOpenat2() {
    static const bool have = [] {
        open_how how{};
        how.flags = kOpenFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd < 0) return false;
        close(static_cast<int>(fd));
        return true;
    }();
    return have;
}

// Opens one name at a time, each refusing to be a link.
static int OpenNameByName(int dirFd, const char* path) {
    int cur = dirFd;
    for (;;) {
        const char* slash = std::strchr(path, '/');
        int next;
        if (slash) {
            const std::string part(path, slash);
            next = openat(cur, part.c_str(), kOpenFlags);
        } else {
            next = openat(cur, path, kOpenFlags);
        }
        const int saved = errno;
        if (cur != dirFd) close(cur);
        errno = saved;
        if (next < 0 || !slash) return next;
        cur = next;
        path = slash + 1;
    }
}

int OpenBeneath(int dirFd, const char* path) {
    if (!std::strchr(path, '/')) return openat(dirFd, path, kOpenFlags);
    if (HaveOpenat2()) {
        open_how how{};
        how.flags = kOpenFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do fd = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
        while (fd < 0 && errno == EAGAIN);
        // A filter installed after the probe refuses the same way; the long road still works.
        if (fd >= 0 || !Openat2Refused(errno)) return static_cast<int>(fd);
    }
    return OpenNameByName(dirFd, path);
}

int OpenParent(int fd, dev_t dev, ino_t ino) {
    const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return -1;
    struct stat st;
    if (!StatAt(up, "", AT_EMPTY_PATH, st) || st.st_dev != dev || st.st_ino != ino) {
        close(up);
        errno = ESTALE;
        return -1;
    }
    return up;
}

}  // namespace ombrel
