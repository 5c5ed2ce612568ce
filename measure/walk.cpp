// The parallel size walk. Work is split by folder: each worker walks depth first from a
// stack of its own and hands the oldest (highest, so largest) folders of that stack to idle
// workers. A worker keeps the sum of the row it is walking and adds it to the row's shared
// total when it moves on to another row, so memory grows with the rows, not workers x rows,
// and the shared totals see about one atomic add per row and worker.
//
// Descriptors: a folder is opened relative to its parent's descriptor, which stays open only
// while children of it wait to be opened. Past a cap well under RLIMIT_NOFILE, a folder's
// descriptor is not kept for its children; the worker holds only the last folder it read, and
// opens the next one below it, or up from it by ".." (checking each folder on the way is the
// one it came down through) and down by name, or from the nearest ancestor still open by a
// relative path, whichever is shorter. So a tree of any depth is walked with a bounded number
// of descriptors, in time that grows with the tree, not with its depth squared.
//
// Mount points: a folder whose device differs from its parent's is looked at, whatever the
// mount list said as the walk began; kernel pseudo file systems are not entered.
//
// Sandboxes: where a filter refuses a call that another can stand in for, the walk takes the
// other; where none can, it fails rather than count 0 (refused.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "measure/disk_usage.h"
#include "measure/kept_build.h"
#include "measure/listing.h"
#include "measure/mounts.h"
#include "measure/open_beneath.h"
#include "measure/refused.h"
#include "measure/scan.h"
#include "measure/size_text.h"
#include "measure/unreadable.h"
#include "measure/walk_visitor.h"

namespace ombrel {
namespace {

constexpr size_t kDirentBufferSize = 64 * 1024;
// A relative path handed to one open; PATH_MAX bounds what the kernel takes at once.
constexpr size_t kReopenChunk = 3800;
// Descriptors one worker holds at the most: the folder it reads, or while reopening a folder
// by a long path, one for each of the last step's folder, its name-by-name step and the result.
constexpr long kFdsPerWorker = 3;
// A step up by ".." (an open, a stat and a close) costs about as much as this many names of a
// path opened at once.
constexpr size_t kClimbCost = 16;
constexpr int kNoRoute = -2;
// How long an open that found the descriptor table full waits for other workers to give one
// back before the walk gives up: another thread of the process may have taken them for good.
constexpr int kFdWaitTries = 2000;  // of 1 ms each

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

struct Node {
    Node* parent;
    // Memory: one for the task that walks this folder, one per child node still alive.
    std::atomic<int32_t> refs{1};
    // Descriptor: one per child that still has to open itself through fd. Zero closes it.
    std::atomic<int32_t> fdUsers{0};
    int fd = -1;
    // Of the folder once open (0 when its file system would not tell): where it lies, and
    // what a way back up through ".." must meet.
    dev_t dev = 0;
    ino_t ino = 0;
    uint32_t row;
    const MountTrie* trie;
    bool descend;
    bool holdsParentFd = false;  // counted in parent->fdUsers
    // Keeping: its own record, or when left out of the tree, its nearest kept ancestor's.
    bool ownsRec = false;
    KeptRec* rec = nullptr;
    uint32_t depth = 0;  // below the walk's root
    uint64_t visit = 0;  // the visitor's token, when there is one
    uint16_t nameLen;
    char name[1];  // nameLen bytes and a NUL; the node is allocated to fit

    static Node* Make(Node* parent, std::string_view name, uint32_t row, const MountTrie* trie,
                      bool descend) {
        void* mem = ::operator new(sizeof(Node) + name.size());
        Node* n = new (mem) Node;
        n->parent = parent;
        n->row = row;
        n->trie = trie;
        n->descend = descend;
        n->depth = parent ? parent->depth + 1 : 0;
        n->nameLen = static_cast<uint16_t>(name.size());
        if (!name.empty()) std::memcpy(n->name, name.data(), name.size());
        n->name[name.size()] = '\0';
        if (parent) parent->refs.fetch_add(1, std::memory_order_relaxed);
        return n;
    }
};

struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Descriptors the process has open now; the limit itself when the table is full, and a guess
// of the three standard ones and the walk's root when /proc cannot tell.
long CountOpenDescriptors(long limit) {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return errno == EMFILE || errno == ENFILE ? limit : 4;
    long n = 0;
    while (readdir(d)) ++n;
    closedir(d);
    return std::max(n - 3, 4L);  // less ".", ".." and the listing's own descriptor
}

// Workers that wait on the disk leave their core free, so on a cold cache more workers than
// cores read folders sooner (a fifth faster with four per core in our measurements); on a warm
// cache the extra ones cost a few percent at most.
unsigned DefaultJobs() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(4 * cores, 64u);
}

bool DotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class Walk {
public:
    // With a budget, each worker keeps what it meets in an arena of its own.
    Walk(size_t rows, const MeasureOptions& options, KeptBudget* budget = nullptr)
        : rows_(rows),
          stop_(options.stop),
          progress_(options.progress),
          onFolder_(options.onFolder),
          all_(options.all),
          oneFs_(options.oneFileSystem),
          exclude_(options.exclude && !options.exclude->empty() ? options.exclude : nullptr),
          rules_(options.OwnRules()),
          sums_(new std::atomic<int64_t>[rows]) {
        for (size_t r = 0; r < rows; ++r) sums_[r].store(0, std::memory_order_relaxed);
        unsigned jobs = options.jobs ? options.jobs : DefaultJobs();
        jobs = std::max(1u, std::min(jobs, ScanProgress::kSlots));
        rlimit lim{};
        const long soft = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                              ? static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                              : 1024;
        // What is left beside the rest of the process (and two for its other threads). A worker
        // holds at most kFdsPerWorker at once, so the workers are as many as fit, one at least;
        // what the workers leave is for folders kept open for their children.
        const long room = std::max(0L, soft - CountOpenDescriptors(soft) - 2);
        jobs_ = static_cast<unsigned>(std::clamp<long>(room / kFdsPerWorker, 1, jobs));
        keepCap_.store(static_cast<int>(
                           std::clamp(room - kFdsPerWorker * static_cast<long>(jobs_), 0L, 4096L)),
                       std::memory_order_relaxed);
        if (budget) {
            arenas_.reserve(jobs_);
            for (unsigned i = 0; i < jobs_; ++i) arenas_.emplace_back(*budget);
        }
    }

    // Walks everything reachable from the given tasks; they are consumed.
    void Run(std::vector<Node*> tasks) {
        std::reverse(tasks.begin(), tasks.end());
        shared_ = std::move(tasks);
        std::vector<std::thread> threads;
        std::vector<Worker> workers(jobs_);
        for (unsigned i = 0; i < jobs_; ++i) {
            workers[i].slot = i;
            if (!arenas_.empty()) workers[i].arena = &arenas_[i];
        }
        if (jobs_ > 1) {
            // The caller only waits: as a worker of its own it would hold the core that the
            // first new thread needs, and short walks would end before that thread starts.
            threads.reserve(jobs_);
            try {
                for (unsigned i = 0; i < jobs_; ++i)
                    threads.emplace_back([this, &workers, i] { WorkerMain(workers[i]); });
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
            if (threads.size() < jobs_) FewerWorkers(static_cast<unsigned>(threads.size()));
        }
        // Without a thread of its own (none to be had, or one asked for) the caller walks.
        if (threads.empty()) WorkerMain(workers[0]);
        for (auto& t : threads) t.join();
        // What a stop or a failure left unwalked still holds memory and descriptors.
        for (auto& w : workers) shared_.insert(shared_.end(), w.local.begin(), w.local.end());
        for (Node* n : shared_) Discard(n);
        shared_.clear();
        if (error_) std::rethrow_exception(error_);
    }

    // Before Run: where the walk starts, for the paths of unreadable folders and for -x; and
    // with disk usage, what counts the blocks.
    void SetRoot(const std::string& path, dev_t dev, DiskUsage* diskUsage) {
        rootPath_ = path;
        rootDev_ = dev;
        du_ = diskUsage;
    }
    void SetVisitor(WalkVisitor* visitor) { visitor_ = visitor; }

    // After Run.
    int64_t sum(size_t row) const { return sums_[row].load(std::memory_order_relaxed); }
    void TakeUnreadable(ScanResult& result) { unreadable_.MoveInto(result); }
    const std::vector<KeptArena>& arenas() const { return arenas_; }

private:
    struct Worker {
        std::vector<Node*> local;
        std::vector<Node*> fresh;
        unsigned slot = 0;        // in the progress figures
        uint32_t pendingRow = 0;  // the row whose bytes `pending` holds
        int64_t pending = 0;
        std::unique_ptr<char[]> buffer;
        std::vector<const Node*> chain;
        std::string path;
        std::string below;           // a folder's path below the root, for exclusions
        Node* cursor = nullptr;  // the last folder read, still open and held (Hold)
        KeptArena* arena = nullptr;  // when keeping
        bool notWalked = false;      // the last Open refused a pseudo or automount file system
    };

    // Out of threads: the walk goes on with those that started, or the caller alone.
    void FewerWorkers(unsigned started) {
        std::lock_guard lock(mu_);
        jobs_ = std::max(started, 1u);
        if (started > 0 && idle_ == jobs_ && shared_.empty()) done_ = true;
        cv_.notify_all();
    }

    void Fail(std::exception_ptr e) {
        std::lock_guard lock(mu_);
        if (!error_) error_ = e;
        done_ = true;
        cv_.notify_all();
    }

    bool Halted() const {
        return (stop_ && stop_->Requested()) || failed_.load(std::memory_order_relaxed);
    }

    void WorkerMain(Worker& w) {
        try {
            w.buffer.reset(new char[kDirentBufferSize]);
            while (Node* n = Next(w)) {
                Process(w, n);
                if (Halted()) break;
                if (hungry_.load(std::memory_order_relaxed) > 0 && w.local.size() >= 2) Donate(w);
            }
        } catch (...) {
            failed_.store(true, std::memory_order_relaxed);
            Fail(std::current_exception());
        }
        Drop(w);
        Flush(w);
        // A halted worker wakes the idle ones so that all of them return.
        std::lock_guard lock(mu_);
        if (Halted()) {
            done_ = true;
            cv_.notify_all();
        }
    }

    Node* Next(Worker& w) {
        if (!w.local.empty()) {
            Node* n = w.local.back();
            w.local.pop_back();
            return n;
        }
        std::unique_lock lock(mu_);
        hungry_.fetch_add(1, std::memory_order_relaxed);
        ++idle_;
        for (;;) {
            if (done_ || Halted()) break;
            if (!shared_.empty()) {
                Node* n = shared_.back();
                shared_.pop_back();
                --idle_;
                hungry_.fetch_sub(1, std::memory_order_relaxed);
                return n;
            }
            if (idle_ == jobs_) {
                done_ = true;
                cv_.notify_all();
                break;
            }
            Drop(w);  // an idle worker holds nothing that others may wait for
            cv_.wait(lock);
        }
        hungry_.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }

    // Hands the older half of the stack (the folders nearest the top of the tree) to the
    // shared pool.
    void Donate(Worker& w) {
        const size_t give = w.local.size() / 2;
        std::lock_guard lock(mu_);
        shared_.insert(shared_.end(), w.local.begin(), w.local.begin() + give);
        w.local.erase(w.local.begin(), w.local.begin() + give);
        cv_.notify_all();
    }

    void Process(Worker& w, Node* node) {
        bool opened;
        w.notWalked = false;
        try {
            opened = node->fd >= 0 || Open(w, node);
        } catch (...) {
            Release(node);
            throw;
        }
        if (!opened) {
            if (node->ownsRec) node->rec->flags |= KeptAccess::kOpaque;
            if (visitor_)
                visitor_->FolderEnd(
                    w.slot, {node->visit, node->row, node->depth, -1},
                    w.notWalked ? WalkVisitor::End::kNotWalked : WalkVisitor::End::kUnreadable);
            Release(node);
            return;
        }
        try {
            if (onFolder_) onFolder_(std::string_view(node->name, node->nameLen));
            if (visitor_)
                ReadVisited(w, node);
            else
                Read(w, node);
        } catch (...) {
            // Out of memory mid-folder: hand back what this folder holds and what it found.
            w.local.insert(w.local.end(), w.fresh.begin(), w.fresh.end());
            w.fresh.clear();
            if (node->parent) CloseFd(node);
            Release(node);
            throw;
        }
        const auto children = static_cast<int32_t>(w.fresh.size());
        if (node->parent == nullptr) {
            // The walk's root keeps its descriptor to the end; children reopen through it.
        } else if (children > 0 && openFds_.load(std::memory_order_relaxed) <=
                                       keepCap_.load(std::memory_order_relaxed)) {
            node->fdUsers.store(children, std::memory_order_relaxed);
            for (Node* c : w.fresh) c->holdsParentFd = true;
        } else {
            Hold(w, node);
        }
        // Last read first keeps the order of the stack close to the order of the listing.
        w.local.insert(w.local.end(), w.fresh.rbegin(), w.fresh.rend());
        w.fresh.clear();
        Release(node);
    }

    void Credit(Worker& w, uint32_t row, int64_t bytes, int64_t files) {
        if (row != w.pendingRow) {
            Flush(w);
            w.pendingRow = row;
        }
        w.pending = SaturatingAdd(w.pending, bytes);
        if (progress_) progress_->Add(w.slot, bytes, files);
    }

    void Flush(Worker& w) {
        if (w.pending == 0) return;
        std::atomic<int64_t>& total = sums_[w.pendingRow];
        int64_t old = total.load(std::memory_order_relaxed);
        while (!total.compare_exchange_weak(old, SaturatingAdd(old, w.pending),
                                            std::memory_order_relaxed)) {
        }
        w.pending = 0;
    }

    // A record for a folder found in node; null when left out of the tree.
    static KeptRec* Keep(Worker& w, Node* node, std::string_view name, uint8_t flags) {
        return w.arena->Add(node->rec, name, flags, node->depth + 1);
    }

    void CloseFd(Node* node) {
        close(node->fd);
        node->fd = -1;
        openFds_.fetch_sub(1, std::memory_order_relaxed);
    }

    void ReleaseFd(Node* node) {
        if (node->fdUsers.fetch_sub(1, std::memory_order_acq_rel) == 1) CloseFd(node);
    }

    bool TryAcquireFd(Node* node) {
        int32_t users = node->fdUsers.load(std::memory_order_relaxed);
        while (users > 0)
            if (node->fdUsers.compare_exchange_weak(users, users + 1, std::memory_order_acquire))
                return true;
        return false;
    }

    bool Open(Worker& w, Node* node) {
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
            if (UnreadableLog::Counts(errno)) RecordUnreadable(node, errno);
            return false;
        }
        // A device other than the parent's is a mount point, whatever the mount list said
        // when the walk began: a kernel pseudo file system holds no bytes on any disk, and an
        // automount map would mount what the walk enters.
        bool enter;
        try {
            const bool known = FolderIdentity(fd, node->dev, node->ino);
            enter = (known && node->dev == node->parent->dev) || !NotWalked(fd);
            // A folder whose device is unknown cannot be shown to be on the root's.
            if (enter && oneFs_) enter = known && node->dev == rootDev_;
        } catch (...) {
            close(fd);
            throw;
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

    static bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

    // Opens node through the worker's last folder when that lies near, else through the
    // nearest ancestor whose descriptor is still open (the root's always is).
    int Reopen(Worker& w, Node* node) {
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

    // Opens the folders of w.chain (the deepest first) below dirFd, a few thousand bytes of
    // path per step, and gives the last; dirFd stays open.
    int Descend(Worker& w, int dirFd) {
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

    // Names from the root down to node, joined by "/"; empty for the root.
    static void PathBelow(const Node* node, std::string& out) {
        out.clear();
        if (!node->parent) return;
        PathBelow(node->parent, out);
        if (!out.empty()) out += '/';
        out.append(node->name, node->nameLen);
    }

    void RecordUnreadable(const Node* node, int err) {
        if (Halted()) return;
        unreadable_.Record(err, [&] {
            std::string below;
            PathBelow(node, below);
            return below.empty() ? rootPath_ : JoinPath(rootPath_, below);
        });
    }

    // The command line's rules for one entry other than "." and "..": false when the caller
    // is done with it. With disk usage the entry is counted here, and type becomes DT_DIR
    // for a folder that may be entered. Out of line, so that the default loop stays as tight.
    [[gnu::noinline]] bool Admit(Worker& w, Node* node, const char* name, unsigned& type,
                                 int64_t& sum, int64_t& files, int& statError) {
        if (DotOrDotDot(name)) return false;
        if (exclude_ && exclude_->Matches(w.below, name)) return false;
        if (!du_) return true;
        switch (du_->Count(node->fd, name, node->row, !node->parent, sum, files)) {
            case DiskUsage::Entry::kFolder:
                type = DT_DIR;
                return true;
            case DiskUsage::Entry::kFailed:
                if (errno != ENOENT) statError = errno;
                return false;
            default:
                return false;
        }
    }

    // The worker's last folder read stays open for the next one it opens. Depth first, that
    // one lies below it, or a few levels up by ".." and down again: the way back up then costs
    // what the way down did, where a reopen from a distant ancestor would cost the whole depth
    // each time (a chain of folders deeper than the descriptors that can be kept open).
    void Hold(Worker& w, Node* node) {
        Drop(w);
        node->refs.fetch_add(1, std::memory_order_relaxed);
        w.cursor = node;
    }

    void Drop(Worker& w) {
        if (!w.cursor) return;
        Node* const c = w.cursor;
        w.cursor = nullptr;
        if (c->fd >= 0) CloseFd(c);
        Release(c);
    }

    // Opens node from the worker's last folder, which it uses up; kNoRoute where a folder still
    // open lies nearer, or where a folder on the way up is no longer the one the walk went down
    // through (moved meanwhile).
    int FromCursor(Worker& w, Node* node) {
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

    void Read(Worker& w, Node* node) {
        int64_t sum = 0;
        int64_t files = 0;
        int statError = 0;  // an entry could not be looked at: the folder was not fully read
        char* const buf = w.buffer.get();
        if (exclude_ && exclude_->needsPath()) PathBelow(node, w.below);
        for (;;) {
            const long got = syscall(SYS_getdents64, node->fd, buf, kDirentBufferSize);
            if (got <= 0) {
                // No other call reads a folder: a refused one is no empty folder.
                if (got < 0 && RefusedByFilter(Call::kGetdents64, errno))
                    throw std::system_error(errno, std::generic_category());
                // The end, or a folder that went bad: what was read stands.
                if (got < 0 && UnreadableLog::Counts(errno)) statError = errno;
                break;
            }
            for (long off = 0; off < got;) {
                const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
                off += e->d_reclen;
                if (stop_ && stop_->Requested()) {
                    Credit(w, node->row, sum, files);
                    return;
                }
                const char* name = e->d_name;
                unsigned type = e->d_type;
                if (rules_ && !Admit(w, node, name, type, sum, files, statError)) continue;
                if (type == DT_REG || type == DT_UNKNOWN) {
                    struct statx stx;
                    const unsigned mask = type == DT_REG ? STATX_SIZE : STATX_SIZE | STATX_TYPE;
                    if (!StatEntry(node->fd, name, mask, stx)) {
                        if (errno != ENOENT) statError = errno;
                        continue;  // gone since the listing: counts 0
                    }
                    if (S_ISREG(stx.stx_mode)) {
                        sum = SaturatingAdd(sum, static_cast<int64_t>(stx.stx_size));
                        ++files;
                        continue;
                    }
                    if (!S_ISDIR(stx.stx_mode)) continue;
                    type = DT_DIR;
                }
                if (type != DT_DIR || !node->descend) continue;
                const bool keep = w.arena && node->ownsRec;
                if (name[0] == '.' && !all_) {  // skips "." and "..", and dot folders by rule
                    if (keep && !DotOrDotDot(name)) Keep(w, node, name, KeptAccess::kNameOnly);
                    continue;
                }
                const MountTrie* trie = node->trie ? node->trie->Child(name) : nullptr;
                if (trie && trie->skip()) {
                    if (keep) Keep(w, node, name, KeptAccess::kOpaque);
                    continue;
                }
                KeptRec* const rec = keep ? Keep(w, node, name, 0) : nullptr;
                Node* const child = Node::Make(node, name, node->row, trie, true);
                child->ownsRec = rec != nullptr;
                child->rec = rec ? rec : node->rec;
                w.fresh.push_back(child);
            }
        }
        Credit(w, node->row, sum, files);
        if (statError) RecordUnreadable(node, statError);
        if (w.arena) {
            if (node->ownsRec)
                node->rec->loose = sum;
            else if (node->rec && sum > 0)
                w.arena->Credit(node->rec, sum);  // left out of the tree
        }
    }

    // Read for a visitor: every entry goes to it, and it says which folders to enter.
    void ReadVisited(Worker& w, Node* node) {
        const WalkVisitor::Folder folder{node->visit, node->row, node->depth, node->fd};
        visitor_->FolderBegin(w.slot, folder);
        auto how = WalkVisitor::End::kRead;
        char* const buf = w.buffer.get();
        for (;;) {
            const long got = syscall(SYS_getdents64, node->fd, buf, kDirentBufferSize);
            if (got < 0) how = WalkVisitor::End::kPartial;
            if (got <= 0) break;
            for (long off = 0; off < got;) {
                const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
                off += e->d_reclen;
                if (stop_ && stop_->Requested()) return;  // the visit is void; no end is told
                if (DotOrDotDot(e->d_name)) continue;
                const MountTrie* trie = node->trie ? node->trie->Child(e->d_name) : nullptr;
                const WalkVisitor::Enter enter =
                    visitor_->Entry(w.slot, folder, e->d_name, e->d_type, trie && trie->skip());
                if (!enter.enter) continue;
                Node* const child = Node::Make(node, e->d_name, enter.row, trie, true);
                child->visit = enter.token;
                w.fresh.push_back(child);
            }
        }
        visitor_->FolderEnd(w.slot, folder, how);
    }

    void Release(Node* node) {
        while (node && node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            Node* parent = node->parent;
            if (node->fd >= 0) CloseFd(node);
            node->~Node();
            ::operator delete(node);
            node = parent;
        }
    }

    // A task never walked: give back what it holds.
    void Discard(Node* node) {
        if (node->holdsParentFd) ReleaseFd(node->parent);
        node->holdsParentFd = false;
        Release(node);
    }

    const size_t rows_;
    const ScanStop* stop_;
    ScanProgress* const progress_;
    const std::function<void(std::string_view)>& onFolder_;
    const bool all_, oneFs_;
    const Exclusions* const exclude_;  // null when there is nothing to exclude
    const bool rules_;                 // any of the above
    std::string rootPath_;
    dev_t rootDev_ = 0;
    DiskUsage* du_ = nullptr;  // with disk usage
    UnreadableLog unreadable_;
    unsigned jobs_;
    std::atomic<int> keepCap_{0};
    std::atomic<int> openFds_{0};
    std::atomic<int> hungry_{0};
    std::atomic<bool> failed_{false};

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Node*> shared_;
    unsigned idle_ = 0;
    bool done_ = false;
    std::exception_ptr error_;
    std::unique_ptr<std::atomic<int64_t>[]> sums_;  // per row
    std::vector<KeptArena> arenas_;                 // per worker, when keeping
    WalkVisitor* visitor_ = nullptr;
};

// The walk's root: opened by path, since it is where the user pointed. It keeps its
// descriptor to the end of the walk, so every child can be reopened through it.
class Root {
public:
    explicit Root(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                throw std::system_error(errno, std::generic_category());
            return;
        }
        try {
            if (!FolderIdentity(fd, dev_, ino_) || NotWalked(fd)) {
                close(fd);
                return;
            }
            // The list only tells which automount points not to open. It is this namespace's:
            // a path into another one (/proc/PID/root/...) resolves to some other folder here,
            // or to none past PATH_MAX, and then the list says nothing about this walk.
            if (char* real = realpath(path.c_str(), nullptr)) {
                std::unique_ptr<char, void (*)(void*)> owned(real, free);
                struct stat here;
                if (stat(real, &here) == 0 && here.st_dev == dev_ && here.st_ino == ino_)
                    MountTrie::Below(real, trie_);
            }
            node_ = Node::Make(nullptr, {}, 0, trie_.get(), false);
        } catch (...) {
            close(fd);
            throw;
        }
        node_->fd = fd;
        node_->dev = dev_;
        node_->ino = ino_;
        node_->fdUsers.store(1, std::memory_order_relaxed);  // never falls to 0
        node_->refs.store(2, std::memory_order_relaxed);     // the task's hold and ours
    }
    ~Root() {
        if (!node_) return;
        close(node_->fd);
        node_->~Node();
        ::operator delete(node_);
    }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    // Null when the root cannot be read or lies on a pseudo file system: everything counts 0.
    Node* node() const { return node_; }
    const MountTrie* trie() const { return trie_.get(); }
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }

private:
    std::unique_ptr<MountTrie> trie_;
    Node* node_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The rows for dc and sums (one per entry, the loose files last).
ScanResult Rows(const std::vector<std::string>& dc, const std::vector<int64_t>& sums,
                const std::string& decimalSeparator) {
    const std::string separator = decimalSeparator.empty() ? DecimalSeparator() : decimalSeparator;
    const size_t filesRow = dc.size();
    ScanResult result;
    result.rows.reserve(dc.size() + 1);
    for (size_t i = 0; i < dc.size(); ++i) {
        result.AllSize = SaturatingAdd(result.AllSize, sums[i]);
        result.rows.push_back(
            {std::string(FileNamePart(dc[i])), FormatSize(sums[i], separator), sums[i], true});
    }
    if (sums[filesRow] > 0) {
        result.rows.push_back(
            {kFilesRowName, FormatSize(sums[filesRow], separator), sums[filesRow], false});
        result.AllSize = SaturatingAdd(result.AllSize, sums[filesRow]);
    }
    return result;
}

}  // namespace

// Out of memory is told in the system's words, as every other failure of a scan is.
ScanResult MeasureScan(const std::string& dirname, const std::vector<std::string>& dc,
                       const MeasureOptions& options) try {
    using Kind = KeptAccess::Plan::Kind;
    const size_t filesRow = dc.size();
    const bool rules = options.OwnRules();
    KeptAccess::Plan plan;
    if (options.from && !rules) plan = KeptAccess::PlanFor(*options.from, dirname, dc);
    const bool inside = plan.kind == Kind::kInside;
    const bool up = plan.kind == Kind::kUp;
    std::vector<int64_t> sums = inside ? std::move(plan.sums) : std::vector<int64_t>(filesRow + 1);
    if (up) sums[plan.upRow] = plan.upSum;
    // Inside a kept tree its loose files and most rows are known already.
    const auto walkRow = [&](size_t i) { return inside ? plan.walk[i] : !(up && i == plan.upRow); };
    bool keep = options.keep && !rules && !inside && KeptAccess::Matchable(dirname);
    std::shared_ptr<const KeptTree> kept;
    std::vector<int64_t> own;  // with disk usage, each row's own folder (or link)
    int64_t overcount = 0;
    ScanResult unreadable;

    if (!inside || plan.walks > 0) {
        Root root(dirname);
        if (Node* rootNode = root.node()) {
            rootNode->row = static_cast<uint32_t>(filesRow);
            std::optional<KeptBudget> budget;
            std::optional<KeptArena> arena;  // the root's record and its rows'
            bool graftAll = false;
            if (keep) {
                const unsigned jobs = std::clamp(options.jobs ? options.jobs : DefaultJobs(), 1u,
                                                 ScanProgress::kSlots);
                budget.emplace(options.keepCeiling, dirname.size(), jobs + 1);
                arena.emplace(*budget);
                rootNode->rec = arena->Add(nullptr, {}, 0, 0);
                rootNode->ownsRec = rootNode->rec != nullptr;
                keep = rootNode->ownsRec;  // else not even the root fits
                const size_t grafted = up ? KeptAccess::GraftBytes(*options.from) : 0;
                graftAll = keep && up && (grafted == 0 || budget->Take(grafted, 0) > 0);
            }
            Walk walk(dc.size() + 1, options, keep ? &*budget : nullptr);
            std::optional<DiskUsage> du;
            if (options.diskUsage) {
                du.emplace(options.oneFileSystem, root.dev());
                own = du->RowsOwnBlocks(rootNode->fd, dc);
            }
            walk.SetRoot(dirname, root.dev(), du ? &*du : nullptr);
            std::vector<Node*> tasks;
            try {
                tasks.reserve(dc.size() + 1);
                if (inside)
                    rootNode->refs.store(1, std::memory_order_relaxed);  // not walked itself
                else
                    tasks.push_back(rootNode);
                for (size_t i = 0; i < dc.size(); ++i) {
                    const std::string_view name = FileNamePart(dc[i]);
                    if (name.empty()) continue;
                    if (!walkRow(i)) {
                        if (keep && !arena->Add(rootNode->rec, name, KeptAccess::kGraft, 1) &&
                            name[0] != '.')
                            KeptArena::Credit(rootNode->rec, plan.upSum);
                        continue;
                    }
                    const MountTrie* trie = root.trie() ? root.trie()->Child(name) : nullptr;
                    if (trie && trie->skip()) {
                        if (keep) arena->Add(rootNode->rec, name, KeptAccess::kOpaque, 1);
                        continue;
                    }
                    KeptRec* const rec = keep ? arena->Add(rootNode->rec, name, 0, 1) : nullptr;
                    Node* const node =
                        Node::Make(rootNode, name, static_cast<uint32_t>(i), trie, true);
                    node->ownsRec = rec != nullptr;
                    // Left out, it counts in the root's sum, but for a dot folder.
                    node->rec = rec || name[0] == '.' ? rec : rootNode->rec;
                    tasks.push_back(node);
                }
            } catch (...) {
                for (Node* t : tasks) {
                    if (t == rootNode) continue;
                    t->~Node();
                    ::operator delete(t);
                }
                throw;
            }
            walk.Run(std::move(tasks));
            for (size_t i = 0; i < dc.size(); ++i)
                if (walkRow(i)) sums[i] = walk.sum(i);
            if (!inside) sums[filesRow] = walk.sum(filesRow);
            for (size_t i = 0; i < own.size(); ++i) sums[i] = SaturatingAdd(sums[i], own[i]);
            if (du) overcount = du->overcount();
            walk.TakeUnreadable(unreadable);
            if (keep && !(options.stop && options.stop->Requested())) {
                std::vector<const KeptArena*> arenas{&*arena};
                for (const KeptArena& a : walk.arenas()) arenas.push_back(&a);
                kept = KeptAccess::Build(dirname, root.dev(), root.ino(), arenas,
                                         up ? options.from.get() : nullptr, graftAll,
                                         budget->truncated.load(std::memory_order_relaxed));
            }
        }
    }

    ScanResult result = Rows(dc, sums, options.decimalSeparator);
    result.AllSize -= std::min(overcount, result.AllSize);
    result.unreadable = unreadable.unreadable;
    result.firstUnreadable = std::move(unreadable.firstUnreadable);
    result.stopped = options.stop && options.stop->Requested();
    if (options.keep && !result.stopped) result.kept = inside ? options.from : std::move(kept);
    result.fromKept = inside || up;
    return result;
} catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category());
}

std::optional<ScanResult> AnswerFromKept(const std::shared_ptr<const KeptTree>& tree,
                                         const std::string& dirname,
                                         const std::vector<std::string>& dc,
                                         const std::string& decimalSeparator) {
    if (!tree) return std::nullopt;
    KeptAccess::Plan plan = KeptAccess::PlanFor(*tree, dirname, dc);
    if (plan.kind != KeptAccess::Plan::Kind::kInside || plan.walks > 0) return std::nullopt;
    ScanResult result = Rows(dc, plan.sums, decimalSeparator);
    result.kept = tree;
    result.fromKept = true;
    return result;
}

int64_t GetDirSize(const std::string& path, bool recursive, const MeasureOptions& options) try {
    Root root(path);
    Node* rootNode = root.node();
    if (!rootNode) return 0;
    rootNode->descend = recursive;
    Walk walk(1, options);
    walk.Run({rootNode});
    return walk.sum(0);
} catch (const std::bad_alloc&) {
    throw std::system_error(ENOMEM, std::generic_category());
}

ScanResult RowsOf(const std::vector<std::string>& dc, const std::vector<int64_t>& sums,
                  const std::string& decimalSeparator) {
    return Rows(dc, sums, decimalSeparator);
}

bool VisitTree(const std::string& dirname, WalkVisitor& visitor, uint64_t rootToken,
               const MeasureOptions& options) {
    Root root(dirname);
    Node* rootNode = root.node();
    if (!rootNode) return false;
    rootNode->descend = true;
    rootNode->visit = rootToken;
    Walk walk(1, options);
    walk.SetVisitor(&visitor);
    walk.Run({rootNode});
    return true;
}

}  // namespace ombrel
