#pragma once
#include <unistd.h>

namespace ombrel {

// A descriptor closed on every way out of its scope; -1 holds none.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace ombrel
