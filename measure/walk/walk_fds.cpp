// The walk's descriptors. A folder is opened relative to its parent's descriptor, which stays
// open only while children of it wait to be opened. Past a cap well under RLIMIT_NOFILE, a folder's
// descriptor is not kept for its children; the worker holds only the last folder it read, and
// opens the next one below it, or up from it by ".." (checking each folder on the way is the
// one it came down through) and down by name, or from the nearest ancestor still open by a
// relative path, whichever is shorter. So a tree of any depth is walked with a bounded number
// of descriptors, in time that grows with the tree, not with its depth squared.
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "measure/fs/listing.h"
#include "measure/fs/open_beneath.h"
#include "measure/fs/refused.h"
#include "measure/walk/walk_engine.h"

namespace ombrel::engine {

bool Walk::Open(Worker& w, Node* node) {
    int fd = -1;
    for (int tries = 0;; ++tries) {
        if (node->holdsParentFd) {
            Drop(w);
            fd = openat(node->parent->fd, node->name, kOpenFlags);
            if (fd >= 0 || !OutOfDescriptors(errno)) {
                const int saved = errno;
                ReleaseFd(node->parent);
                node->holdsParentFd = false;
                errno = saved;
            }
        } else {
            fd = Reopen(w, node);
        }
        if (fd >= 0 || !OutOfDescriptors(errno)) break;
        // Full: keep no more folders open for later, and wait while other workers hold
        // descriptors that they will give back.
        const int err = errno;
        keepCap_.store(0, std::memory_order_relaxed);
        const bool halted = Halted();
        if (halted || tries == kFdWaitTries || openFds_.load(std::memory_order_relaxed) == 0) {
            if (node->holdsParentFd) ReleaseFd(node->parent);
            node->holdsParentFd = false;
            if (halted) return false;
            throw std::system_error(err, std::generic_category());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0) {  // gone, unreadable or replaced by a link: counts 0
        w.openError = errno;
        if (UnreadableLog::Counts(errno)) RecordUnreadable(node, errno);
        return false;
    }
    // A device other than the parent's is a mount point, whatever the mount list said
    // when the walk began: a kernel pseudo file system holds no bytes on any disk, and an
    // automount map would mount what the walk enters.
    bool enter = false, cycle = false;
    try {
        // A visitor is given the folder's own figures; other walks need only where it lies.
        bool known;
        bool mountRoot = true;
        if (visitor_) {
            w.stat.stx_attributes_mask = 0;
            known = w.statKnown =
                Statx(fd, "", AT_EMPTY_PATH | Sync(node), STATX_BASIC_STATS, w.stat);
            mountRoot = MayBeMountRoot(w.stat);
            if (known) {
                node->dev = makedev(w.stat.stx_dev_major, w.stat.stx_dev_minor);
                node->ino = w.stat.stx_ino;
                w.opened = static_cast<int64_t>(w.stat.stx_blocks) * 512;
                w.mtime = w.stat.stx_mtime.tv_sec;
            }
        } else {
            known = FolderIdentity(fd, node->dev, node->ino, both_ || du_ ? &w.opened : nullptr,
                                   &mountRoot, &w.mtime);
        }
        // Only a mount can show again a folder the walk is in (a bind mount of an ancestor, or
        // of a folder above the walk's root, reached further down): walked, it would count
        // twice, or without end.
        const bool boundary = mountRoot || node->dev != node->parent->dev;
        if (known && (boundary || node->checkCycles) && WalkedAbove(node, boundary)) {
            cycle = true;
        } else if (known && node->dev == node->parent->dev) {
            enter = true;  // the parent's file system: asked as the parent is
        } else {
            const FsWalk how = HowToWalk(fd);
            enter = how != FsWalk::kNotWalked;
            node->askAfresh = how == FsWalk::kAskedAfresh;
        }
        // A folder whose device is unknown cannot be shown to be on the root's.
        if (enter && oneFs_) enter = known && node->dev == rootDev_;
    } catch (...) {
        close(fd);
        throw;
    }
    if (cycle) {
        close(fd);
        RecordUnreadable(node, Unreadable::kWalkedAbove);
        // As du, not even its own blocks: counted by its parent's listing with disk usage, and
        // for a row by the scan, which adds each row's own.
        if (both_ && node->depth == 1) {
            Credit(w, node->row, 0, 0);
            CreditAllocated(w, -w.opened);
        } else if (du_ && !both_) {
            Credit(w, node->row, -w.opened, 0);
        }
        return false;
    }
    if (!enter) {
        w.notWalked = true;
        close(fd);
        return false;
    }
    node->fd = fd;
    openFds_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool Walk::WalkedAbove(Node* node, bool boundary) {
    bool sameDevice = false;
    for (const Node* a = node->parent; a; a = a->parent) {
        if (a->dev != node->dev) continue;
        if (a->ino == node->ino) return true;
        sameDevice = true;
    }
    if (boundary) node->checkCycles = sameDevice;
    return false;
}

bool Walk::StatUnopened(Worker& w, const Node* node, struct statx& out) {
    w.chain.clear();
    Node* anchor = node->parent;
    while (!TryAcquireFd(anchor)) {
        w.chain.push_back(anchor);
        anchor = anchor->parent;
    }
    const int dir = w.chain.empty() ? anchor->fd : Descend(w, anchor->fd);
    const bool known = dir >= 0 && StatEntry(dir, node->name, STATX_BASIC_STATS, out, Sync(node));
    const int saved = errno;
    if (dir >= 0 && dir != anchor->fd) close(dir);
    ReleaseFd(anchor);
    errno = saved;
    return known;
}

int Walk::Reopen(Worker& w, Node* node) {
    if (w.cursor) {
        const int fd = FromCursor(w, node);
        if (fd != kNoRoute) return fd;
    }
    w.chain.clear();
    Node* anchor = node->parent;
    w.chain.push_back(node);
    while (!TryAcquireFd(anchor)) {
        w.chain.push_back(anchor);
        anchor = anchor->parent;
    }
    const int fd = Descend(w, anchor->fd);
    const int saved = errno;
    ReleaseFd(anchor);
    errno = saved;
    return fd;
}

int Walk::Descend(Worker& w, int dirFd) {
    int at = dirFd;
    int fd = -1;
    for (size_t i = w.chain.size(); i > 0;) {
        w.path.clear();
        while (i > 0 &&
               (w.path.empty() || w.path.size() + w.chain[i - 1]->nameLen < kReopenChunk)) {
            if (!w.path.empty()) w.path += '/';
            w.path.append(w.chain[i - 1]->name, w.chain[i - 1]->nameLen);
            --i;
        }
        fd = OpenBeneath(at, w.path.c_str());
        const int saved = errno;
        if (at != dirFd) close(at);
        errno = saved;
        if (fd < 0) break;
        at = fd;
    }
    return fd;
}

void Walk::PathBelow(const Node* node, std::string& out) {
    out.clear();
    if (!node->parent) return;
    PathBelow(node->parent, out);
    if (!out.empty()) out += '/';
    out.append(node->name, node->nameLen);
}

void Walk::RecordUnreadable(const Node* node, int err, const char* child) {
    if (Halted()) return;
    unreadable_.Record(err, [&] {
        std::string below;
        PathBelow(node, below);
        if (child) below = below.empty() ? child : JoinPath(below, child);
        return below.empty() ? rootPath_ : JoinPath(rootPath_, below);
    });
}

int Walk::FromCursor(Worker& w, Node* node) {
    Node* const c = w.cursor;
    if (node->parent == c) {
        const int fd = openat(c->fd, node->name, kOpenFlags);
        const int saved = errno;
        Drop(w);
        errno = saved;
        return fd;
    }
    // The lowest folder above both, and the names from it down to node.
    const Node* up = c;
    Node* down = node->parent;
    size_t climb = 0;
    w.chain.clear();
    w.chain.push_back(node);
    while (up->depth > down->depth) {
        up = up->parent;
        ++climb;
    }
    while (down->depth > up->depth) {
        w.chain.push_back(down);
        down = down->parent;
    }
    while (up != down) {
        up = up->parent;
        ++climb;
        w.chain.push_back(down);
        down = down->parent;
    }
    const size_t cost = climb * kClimbCost + w.chain.size();
    size_t distance = 1;
    for (const Node* a = node->parent; a && distance <= cost; a = a->parent, ++distance) {
        if (a->fdUsers.load(std::memory_order_relaxed) > 0) {
            Drop(w);
            return kNoRoute;
        }
    }
    int fd = c->fd;
    c->fd = -1;
    openFds_.fetch_sub(1, std::memory_order_relaxed);
    const Node* at = c;
    for (size_t i = 0; i < climb; ++i) {
        at = at->parent;
        const int next = OpenParent(fd, at->dev, at->ino);
        const int saved = errno;
        close(fd);
        if (next < 0) {
            Drop(w);
            errno = saved;
            return OutOfDescriptors(saved) ? -1 : kNoRoute;
        }
        fd = next;
    }
    Drop(w);
    const int result = Descend(w, fd);
    const int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

}  // namespace ombrel::engine
