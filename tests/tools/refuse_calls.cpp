// Runs a program with some system calls refused, as a container runtime or sandbox refuses
// calls it does not know:
//
//   refuse-calls [--late] ERRNO CALL[,CALL...] PROGRAM [ARG...]
//
// ERRNO is one of EPERM, EACCES, ENOSYS, ENOENT, EINVAL, EOPNOTSUPP; every other call is let
// through. With --late the filter is loaded once the program and its libraries are in place
// (from a preloaded library, librefuse-late.so beside this program), so that calls the dynamic
// loader needs, such as newfstatat, can be refused to the program itself.
#include <seccomp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr const char* kLateEnv = "REFUSE_CALLS_LATE";

int ErrnoCode(const std::string& name) {
    static const struct {
        const char* name;
        int code;
    } known[] = {{"EPERM", EPERM},   {"EACCES", EACCES}, {"ENOSYS", ENOSYS},
                 {"ENOENT", ENOENT}, {"EINVAL", EINVAL}, {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& k : known)
        if (name == k.name) return k.code;
    return 0;
}

// 0 once loaded; else the message is printed and the status to exit with is returned.
int LoadFilter(const std::string& err, const std::string& callList) {
    const int code = ErrnoCode(err);
    if (!code) {
        std::fprintf(stderr, "refuse-calls: unknown errno %s\n", err.c_str());
        return 2;
    }
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return 2;
    std::stringstream calls(callList);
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
    return 0;
}

}  // namespace

#ifdef REFUSE_CALLS_LATE
__attribute__((constructor)) static void LoadLate() {
    const char* asked = getenv(kLateEnv);
    if (!asked) return;
    const std::string text = asked;
    unsetenv(kLateEnv);
    unsetenv("LD_PRELOAD");
    const size_t blank = text.find(' ');
    if (const int rc = LoadFilter(text.substr(0, blank),
                                  blank == std::string::npos ? "" : text.substr(blank + 1)))
        _exit(rc);
}
#else
int main(int argc, char** argv) {
    const bool late = argc > 1 && std::strcmp(argv[1], "--late") == 0;
    if (late) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: refuse-calls [--late] ERRNO CALL[,CALL...] PROGRAM [ARG...]\n");
        return 2;
    }
    if (late) {
        if (!ErrnoCode(argv[1])) return LoadFilter(argv[1], "");
        std::string lib = "/proc/self/exe";
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 2;
        lib.assign(self, n);
        lib.erase(lib.rfind('/') + 1);
        lib += "librefuse-late.so";
        setenv(kLateEnv, (std::string(argv[1]) + " " + argv[2]).c_str(), 1);
        setenv("LD_PRELOAD", lib.c_str(), 1);
        // A program built with AddressSanitizer wants its runtime first; ours intercepts nothing.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                "verify_asan_link_order=0")
                   .c_str(),
               1);
    } else if (const int rc = LoadFilter(argv[1], argv[2])) {
        return rc;
    }
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "refuse-calls: %s: %s\n", argv[3], std::strerror(errno));
    return 127;
}
#endif
