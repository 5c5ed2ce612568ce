/*
 * Ties a descriptor's life to an object: -1 stands for none, and a move leaves -1 behind so that
 * just one owner closes it.
 */
#pragma once
#include <unistd.h>

#include <utility>

namespace ombrel {

// A descriptor closed on every way out; movable, never copied.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) Reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Must not be given the descriptor already held: it would be closed and its number kept.
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace ombrel
