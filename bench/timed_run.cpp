// timed-run: runs a command and prints its wall time, CPU time (user + system) and peak
// resident memory on one line: "WALL_S CPU_S MAXRSS_KIB EXIT".
//
//   timed-run [--out FILE] -- COMMAND [ARGS...]
//
// GNU time reports to 10 ms, which is the whole run time of the small trees; this measures to
// the microsecond from fork to wait4. The command's standard output goes to FILE (default
// /dev/null); its standard error stays.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = "/dev/null";
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fputs("usage: timed-run [--out FILE] -- COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const int outFd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
        std::perror(out);
        return 2;
    }
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        execvp(argv[i], argv + i);
        std::perror(argv[i]);
        _exit(127);
    }
    close(outFd);
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    const double wall = Now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n", wall, Seconds(ru.ru_utime) + Seconds(ru.ru_stime), ru.ru_maxrss, code);
    return 0;
}
