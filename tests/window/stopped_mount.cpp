/*
 * Mounts one folder over another with the FUSE daemon bindfs and freezes that daemon on request,
 * so that calls into the mount block as on a dead network share. The constructor waits until the
 * mount is live or records a reason to skip, Stop and Resume signal the daemon, and the destructor
 * wakes it, unmounts and reaps it.
 */
#include "stopped_mount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

extern char** environ;

namespace ombrel::test {

namespace {

// Runs argv with its output dropped; returns the child's id, or -1.
pid_t Spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Checks at least once, even with no time given. Success reaps the child, so its id must not be
// waited for again.
bool Exited(pid_t pid, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The root of a mount has another device number than the folder above it; before mounting, both
// are the same.
bool Mounted(const std::string& mountpoint) {
    struct stat at, above;
    return stat(mountpoint.c_str(), &at) == 0 && stat((mountpoint + "/..").c_str(), &above) == 0 &&
           at.st_dev != above.st_dev;
}

}  // namespace

StoppedMount::StoppedMount(const std::string& source, const std::string& mountpoint)
    : mountpoint_(mountpoint) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        skip_ = "no usable /dev/fuse here, so no FUSE file system can be mounted";
        return;
    }
    // In the foreground, so that its id is the daemon's; no attribute cache, so every call
    // reaches it.
    pid_ = Spawn({"bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0,negative_timeout=0",
                  source, mountpoint});
    if (pid_ < 0) {
        skip_ = "bindfs cannot be started (scripts/setup.sh installs it)";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Mounted(mountpoint_)) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > end) {
            skip_ = "bindfs could not mount here (FUSE mounts refused in this sandbox?)";
            // kill fails for a daemon already reaped above, so the blocking wait runs just for one
            // that was still there.
            if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void StoppedMount::Stop() {
    // The guard matters: kill with -1 or 0 would signal whole sets of processes. SIGSTOP cannot be
    // caught, so calls into the mount hang until Resume.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void StoppedMount::Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

StoppedMount::~StoppedMount() {
    if (pid_ < 0) return;
    // A stopped daemon could not react to the unmount. The lazy unmount (-z) works even while the
    // mount is in use.
    Resume();
    const pid_t unmount = Spawn({"fusermount3", "-u", "-z", mountpoint_});
    if (unmount > 0) waitpid(unmount, nullptr, 0);
    if (!Exited(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ombrel::test
