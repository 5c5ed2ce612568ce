#pragma once
// The parallel size walk's parts: the workers and their reading (walk.cpp), their descriptors
// (walk_fds.cpp), and the scans made of walks (measure_scan.cpp). Internal to measure/.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "measure/fs/mounts.h"
#include "measure/fs/unreadable.h"
#include "measure/kept/kept_build.h"
#include "measure/saturating.h"
#include "measure/walk/disk_usage.h"
#include "measure/walk/inode_set.h"
#include "measure/walk/scan.h"
#include "measure/walk/walk_visitor.h"

namespace ombrel::engine {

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
    // Inside a mount that shares its device with a folder above: any folder may be one the
    // walk is in already.
    bool checkCycles = false;
    // On a file system that answers from a cache of its own (FUSE, network): its entries are
    // asked afresh.
    bool askAfresh = false;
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
        n->askAfresh = parent && parent->askAfresh;
        n->checkCycles = parent && parent->checkCycles;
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

// Worker threads for options.jobs == 0.
unsigned DefaultJobs();

// A name's length from its record, without a strlen: the kernel pads each record to 8 bytes
// past the name's NUL, so the NUL is in the record's last 8 bytes.
inline size_t NameLength(const Dirent64* e) {
    constexpr size_t kName = offsetof(Dirent64, d_name);
    const char* const rec = reinterpret_cast<const char*>(e);
    size_t i = e->d_reclen > kName + 8 ? e->d_reclen - 8u : kName;
    if (i > kName && rec[i - 1] == '\0') return std::strlen(e->d_name);  // not padded so
    while (rec[i] != '\0') ++i;
    return i - kName;
}

inline bool DotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class Walk {
public:
    // With a budget, each worker keeps what it meets in an arena of its own.
    Walk(size_t rows, const MeasureOptions& options, KeptBudget* budget = nullptr);

    // Walks everything reachable from the given tasks; they are consumed.
    void Run(std::vector<Node*> tasks);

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
    // The row's entries (its own folder's among them once walked) and their newest time.
    uint64_t count(size_t row) const { return counts_[row].load(std::memory_order_relaxed); }
    int64_t newest(size_t row) const { return newest_[row].load(std::memory_order_relaxed); }
    // Inodes with several names counted in more than one row: what the rows' counts hold more
    // than the total.
    uint64_t countOver() const { return countOver_.load(std::memory_order_relaxed); }
    // With both sums: the row's allocated bytes, less its own folder's (the caller adds it).
    int64_t dsum(size_t row) const { return sums_[rows_ + row].load(std::memory_order_relaxed); }
    // Dot folders below the row that the rules kept the walk out of.
    int64_t hidden(size_t row) const { return hidden_[row].load(std::memory_order_relaxed); }
    void TakeUnreadable(ScanResult& result) { unreadable_.MoveInto(result); }
    const std::vector<KeptArena>& arenas() const { return arenas_; }

private:
    struct Worker {
        std::vector<Node*> local;
        std::vector<Node*> fresh;
        unsigned slot = 0;        // in the progress figures
        uint32_t pendingRow = 0;  // the row whose bytes `pending` holds
        int64_t pending = 0;
        int64_t dpending = 0;       // with both sums, allocated bytes of pendingRow
        int64_t opened = 0;         // with both sums, the allocated bytes of the folder Open opened
        int64_t admitted = 0;       // with disk usage, the blocks of the folder Admit last let in
        int64_t mtime = kNoTime;    // of the folder Open looked at
        uint64_t pendingCount = 0;  // of pendingRow, as pending
        int64_t pendingNewest = kNoTime;
        std::unique_ptr<char[]> buffer;
        std::vector<const Node*> chain;
        std::string path;
        std::string below;               // for exclusions, the path the folder's names follow
        Node* cursor = nullptr;          // the last folder read, still open and held (Hold)
        KeptArena* arena = nullptr;      // when keeping
        bool notWalked = false;          // the last Open refused a pseudo or automount file system
        int openError = 0;               // why the last Open could not open its folder
        const Node* topDirOf = nullptr;  // the folder whose path topDir holds
        std::string topDir;
        // For a visitor: the statx of the folder Open last met, when statKnown.
        struct statx stat;
        bool statKnown = false;
    };

    // Out of threads: the walk goes on with those that started, or the caller alone.
    void FewerWorkers(unsigned started);

    void Fail(std::exception_ptr e);

    bool Halted() const {
        return (stop_ && stop_->Requested()) || failed_.load(std::memory_order_relaxed);
    }

    void WorkerMain(Worker& w);

    Node* Next(Worker& w);

    // Hands the older half of the stack (the folders nearest the top of the tree) to the
    // shared pool.
    void Donate(Worker& w);

    void Process(Worker& w, Node* node);

    void Credit(Worker& w, uint32_t row, int64_t bytes, int64_t files) {
        if (row != w.pendingRow) {
            Flush(w);
            w.pendingRow = row;
        }
        w.pending = SaturatingAdd(w.pending, bytes);
        if (progress_) progress_->Add(w.slot, bytes, files);
    }
    // After Credit for the same row.
    void CreditAllocated(Worker& w, int64_t bytes) {
        w.dpending = SaturatingAdd(w.dpending, bytes);
    }
    void CreditCount(Worker& w, uint64_t count, int64_t newest) {
        w.pendingCount += count;
        if (newest > w.pendingNewest) w.pendingNewest = newest;
    }

    void Flush(Worker& w) {
        AddSaturating(sums_[w.pendingRow], w.pending);
        if (both_) AddSaturating(sums_[rows_ + w.pendingRow], w.dpending);
        if (w.pendingCount)
            counts_[w.pendingRow].fetch_add(w.pendingCount, std::memory_order_relaxed);
        RaiseTo(newest_[w.pendingRow], w.pendingNewest);
        w.pending = 0;
        w.dpending = 0;
        w.pendingCount = 0;
        w.pendingNewest = kNoTime;
    }

    // What a regular file or other entry of several names adds to row's count: 1 the first
    // time the row meets it.
    [[gnu::noinline]] uint64_t CountLinked(uint32_t row, const struct statx& stx);
    // The count of an entry that is no regular file nor a folder to enter (a link, a device, a
    // dot folder not entered, a mount not walked), and with lookAtAll its time; stx when it was
    // looked at already. 0 for a link in the root that leads to a folder: a row of its own.
    [[gnu::noinline]] uint64_t CountOther(Node* node, const char* name, unsigned type,
                                          const struct statx* stx, int64_t& newest);
    // A folder that could not be walked counts as one entry.
    void CountUnopened(Worker& w, Node* node);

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

    bool Open(Worker& w, Node* node);

    static bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

    // Opens node through the worker's last folder when that lies near, else through the
    // nearest ancestor whose descriptor is still open (the root's always is).
    int Reopen(Worker& w, Node* node);

    // Opens the folders of w.chain (the deepest first) below dirFd, a few thousand bytes of
    // path per step, and gives the last; dirFd stays open.
    int Descend(Worker& w, int dirFd);

    // Names from the root down to node, joined by "/"; empty for the root.
    static void PathBelow(const Node* node, std::string& out);

    // node, or its entry child when given, could not be read.
    void RecordUnreadable(const Node* node, int err, const char* child = nullptr);

    // The command line's rules for one entry other than "." and "..": false when the caller
    // is done with it. With disk usage the entry is counted here, and type becomes DT_DIR
    // for a folder that may be entered. Out of line, so that the default loop stays as tight.
    [[gnu::noinline]] bool Admit(Worker& w, Node* node, const char* name, unsigned& type,
                                 int64_t& sum, int64_t& files, uint64_t& count, int64_t& newest,
                                 int& statError);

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
    int FromCursor(Worker& w, Node* node);

    // With kTop, every file counted is offered to top_ (and with kBoth to dtop_); with kBoth, the
    // allocated bytes of every entry are summed beside the lengths. Copies of the loop, so that the
    // plain walk does not test for them at each file.
    template <bool kTop, bool kBoth>
    void Read(Worker& w, Node* node);

    // A dot folder in node that the walk does not enter; kept when it has a record of its own.
    // Rare, so out of the loop: one atomic add each.
    [[gnu::noinline]] void NoteHidden(const Node* node, bool kept);

    // With both sums: the allocated bytes of an entry not counted otherwise (a folder not
    // entered, a link, a device), 0 when it cannot be looked at.
    [[gnu::noinline]] int64_t AllocatedOf(const Node* node, const char* name, unsigned type);

    static void OfferTop(Worker& w, TopFiles* top, const Node* node, const char* name,
                         int64_t size) {
        if (size >= top->Floor(w.slot)) OfferTopSlow(w, top, node, name, size);
    }
    [[gnu::noinline]] static void OfferTopSlow(Worker& w, TopFiles* top, const Node* node,
                                               const char* name, int64_t size);

    // Read for a visitor: every entry goes to it, and it says which folders to enter.
    void ReadVisited(Worker& w, Node* node);

    // A folder the walk is in already, as node's parent or further up. At a boundary (a
    // mount's root, a change of device) it also sets whether node's folders are to be asked
    // so: only when a folder above lies on its device.
    static bool WalkedAbove(Node* node, bool boundary);

    // The statx of a folder that could not be opened, through its parent (reopened if need
    // be): a visitor still describes it. Rare, so not fast.
    bool StatUnopened(Worker& w, const Node* node, struct statx& out);

    void Release(Node* node);

    static int Sync(const Node* node) { return node->askAfresh ? AT_STATX_FORCE_SYNC : 0; }

    // A task never walked: give back what it holds.
    void Discard(Node* node);

    const size_t rows_;
    const ScanStop* stop_;
    ScanProgress* const progress_;
    const std::function<void(std::string_view)>& onFolder_;
    const bool all_, oneFs_;
    const Exclusions* const exclude_;  // null when there is nothing to exclude
    const bool rules_;                 // any of the above
    const bool both_;                  // lengths and allocated bytes; never with rules_
    const bool lookAll_;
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
    std::unique_ptr<std::atomic<int64_t>[]> sums_;  // per row; with both_, allocated after
    std::unique_ptr<std::atomic<uint64_t>[]> counts_;
    std::unique_ptr<std::atomic<int64_t>[]> newest_;
    std::unique_ptr<std::atomic<int64_t>[]> hidden_;  // per row
    InodeSet links_;                                  // for the counts
    std::atomic<uint64_t> countOver_{0};
    std::vector<KeptArena> arenas_;  // per worker, when keeping
    WalkVisitor* visitor_ = nullptr;
    TopFiles* const top_;
    TopFiles* const dtop_;  // by allocated bytes, with both sums
};

}  // namespace ombrel::engine
