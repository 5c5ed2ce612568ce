#pragma once
// The folders a walk could not read: a count, and the first few with their errno. Only a
// failure takes the lock.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "measure/walk/scan.h"

namespace ombrel {

class UnreadableLog {
public:
    // Errors that say the folder is gone or is no folder now: nothing was left unread.
    static bool Counts(int err) { return err != ENOENT && err != ENOTDIR && err != ELOOP; }

    // makePath is called only for the first few.
    template <typename MakePath>
    void Record(int err, MakePath makePath) {
        count_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mu_);
        if (first_.size() < ScanResult::kUnreadableKept) first_.push_back({makePath(), err});
    }

    void MoveInto(ScanResult& result) {
        result.unreadable = count_.load(std::memory_order_relaxed);
        result.firstUnreadable = std::move(first_);
    }

private:
    std::atomic<int64_t> count_{0};
    std::mutex mu_;
    std::vector<Unreadable> first_;
};

}  // namespace ombrel
