// Runs a program with some system calls refused, as a container runtime or sandbox refuses
// calls it does not know:
//
//   refuse-calls ERRNO CALL[,CALL...] PROGRAM [ARG...]
//
// ERRNO is EPERM, EACCES or ENOSYS; every other call is let through.
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: refuse-calls ERRNO CALL[,CALL...] PROGRAM [ARG...]\n");
        return 2;
    }
    const std::string err = argv[1];
    const int code = err == "EPERM" ? EPERM : err == "EACCES" ? EACCES : err == "ENOSYS" ? ENOSYS : 0;
    if (!code) {
        std::fprintf(stderr, "refuse-calls: unknown errno %s\n", argv[1]);
        return 2;
    }
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return 2;
    std::stringstream calls(argv[2]);
    for (std::string call; std::getline(calls, call, ',');) {
        const int nr = seccomp_syscall_resolve_name(call.c_str());
        if (nr == __NR_SCMP_ERROR || seccomp_rule_add(ctx, SCMP_ACT_ERRNO(code), nr, 0) != 0) {
            std::fprintf(stderr, "refuse-calls: cannot refuse %s\n", call.c_str());
            return 2;
        }
    }
    if (seccomp_load(ctx) != 0) {
        std::fprintf(stderr, "refuse-calls: cannot load the filter\n");
        return 2;
    }
    seccomp_release(ctx);
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "refuse-calls: %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
