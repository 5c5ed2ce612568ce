#pragma once
// A folder mounted elsewhere through bindfs (FUSE), whose daemon can be stopped: every call
// that reaches the mount then waits in the kernel until the daemon goes on, as on a network or
// FUSE mount that no longer answers.
#include <sys/types.h>

#include <string>

namespace ombrel::test {

class StoppedMount {
public:
    StoppedMount(const std::string& source, const std::string& mountpoint);
    ~StoppedMount();  // lets the daemon go on, unmounts, and waits for it
    StoppedMount(const StoppedMount&) = delete;
    StoppedMount& operator=(const StoppedMount&) = delete;

    // Why nothing is mounted (no /dev/fuse, no bindfs, mounting refused); empty when mounted.
    const std::string& SkipReason() const { return skip_; }
    void Stop();
    void Resume();

private:
    std::string mountpoint_;
    std::string skip_;
    pid_t pid_ = -1;
};

}  // namespace ombrel::test
