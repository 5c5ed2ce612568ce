// The parallel size walk. Work is split by folder: each worker walks depth first from a
// stack of its own and hands the oldest (highest, so largest) folders of that stack to idle
// workers. A worker keeps the sum of the row it is walking and adds it to the row's shared
// total when it moves on to another row, so memory grows with the rows, not workers x rows,
// and the shared totals see about one atomic add per row and worker.
//
// Descriptors: walk_fds.cpp.
//
// Mount points: a folder whose device differs from its parent's is looked at, whatever the
// mount list said as the walk began; kernel pseudo file systems are not entered.
//
// Sandboxes: where a filter refuses a call that another can stand in for, the walk takes the
// other; where none can, it fails rather than count 0 (refused.h).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "measure/fs/listing.h"
#include "measure/fs/refused.h"
#include "measure/walk/walk_engine.h"

namespace ombrel::engine {
namespace {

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

}  // namespace

// Workers that wait on the disk leave their core free, so on a cold cache more workers than
// cores read folders sooner (a fifth faster with four per core in our measurements); on a warm
// cache the extra ones cost a few percent at most.
unsigned DefaultJobs() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(4 * cores, 64u);
}

Walk::Walk(size_t rows, const MeasureOptions& options, KeptBudget* budget)
    : rows_(rows),
      stop_(options.stop),
      progress_(options.progress),
      onFolder_(options.onFolder),
      all_(options.all),
      oneFs_(options.oneFileSystem),
      exclude_(options.exclude && !options.exclude->empty() ? options.exclude : nullptr),
      rules_(options.all || options.diskUsage || options.oneFileSystem || exclude_),
      both_(options.bothSums && !options.Ruled()),
      lookAll_(options.lookAtAll),
      sums_(new std::atomic<int64_t>[both_ ? 2 * rows : rows]),
      counts_(new std::atomic<uint64_t>[rows]),
      newest_(new std::atomic<int64_t>[rows]),
      hidden_(new std::atomic<int64_t>[rows]),
      top_(options.top),
      dtop_(both_ ? options.dtop : nullptr) {
    for (size_t r = 0; r < (both_ ? 2 * rows : rows); ++r)
        sums_[r].store(0, std::memory_order_relaxed);
    for (size_t r = 0; r < rows; ++r) {
        counts_[r].store(0, std::memory_order_relaxed);
        newest_[r].store(kNoTime, std::memory_order_relaxed);
        hidden_[r].store(0, std::memory_order_relaxed);
    }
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
    keepCap_.store(
        static_cast<int>(std::clamp(room - kFdsPerWorker * static_cast<long>(jobs_), 0L, 4096L)),
        std::memory_order_relaxed);
    if (budget) {
        arenas_.reserve(jobs_);
        for (unsigned i = 0; i < jobs_; ++i) arenas_.emplace_back(*budget);
    }
}

void Walk::Run(std::vector<Node*> tasks) {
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

void Walk::FewerWorkers(unsigned started) {
    std::lock_guard lock(mu_);
    jobs_ = std::max(started, 1u);
    if (started > 0 && idle_ == jobs_ && shared_.empty()) done_ = true;
    cv_.notify_all();
}

void Walk::Fail(std::exception_ptr e) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = e;
    done_ = true;
    cv_.notify_all();
}

void Walk::WorkerMain(Worker& w) {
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

Node* Walk::Next(Worker& w) {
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

void Walk::Donate(Worker& w) {
    const size_t give = w.local.size() / 2;
    std::lock_guard lock(mu_);
    shared_.insert(shared_.end(), w.local.begin(), w.local.begin() + give);
    w.local.erase(w.local.begin(), w.local.begin() + give);
    cv_.notify_all();
}

void Walk::Process(Worker& w, Node* node) {
    bool opened;
    w.notWalked = false;
    w.openError = 0;
    w.statKnown = false;
    w.opened = 0;
    w.mtime = kNoTime;
    try {
        opened = node->fd >= 0 || Open(w, node);
    } catch (...) {
        Release(node);
        throw;
    }
    if (opened && node->ownsRec) {
        node->rec->dev = node->dev;
        node->rec->ino = node->ino;
    }
    if (!opened) {
        if (node->ownsRec) {
            node->rec->flags |= KeptAccess::kOpaque;
            // A folder not read counts 0 but for its own blocks, which go back to its parent.
            if (du_ && node->parent && node->parent->rec)
                KeptArena::Credit(node->parent->rec,
                                  node->rec->below.exchange(0, std::memory_order_relaxed));
        }
        if (!visitor_) CountUnopened(w, node);
        if (visitor_) {
            WalkVisitor::Folder folder{node->visit, node->row, node->depth, -1};
            auto how = w.notWalked ? WalkVisitor::End::kNotWalked : WalkVisitor::End::kUnreadable;
            try {
                if (!w.notWalked && node->parent) {
                    if (StatUnopened(w, node, w.stat))
                        folder.stat = &w.stat;
                    else if (errno == ENOENT)
                        how = WalkVisitor::End::kGone;
                    folder.parentDev = node->parent->dev;
                }
                // Still there, but no folder now (a link or a file in its place): a visitor
                // marks it not read, so it is named as one.
                if (how == WalkVisitor::End::kUnreadable && !UnreadableLog::Counts(w.openError))
                    RecordUnreadable(node, w.openError);
                visitor_->FolderEnd(w.slot, folder, how);
            } catch (...) {
                Release(node);
                throw;
            }
        }
        Release(node);
        return;
    }
    try {
        if (onFolder_) onFolder_(std::string_view(node->name, node->nameLen));
        if (visitor_)
            ReadVisited(w, node);
        else if (top_ && both_)
            Read<true, true>(w, node);
        else if (top_)
            Read<true, false>(w, node);
        else if (both_)
            Read<false, true>(w, node);
        else
            Read<false, false>(w, node);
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

bool Walk::Admit(Worker& w, Node* node, const char* name, unsigned& type, int64_t& sum,
                 int64_t& files, uint64_t& count, int64_t& newest, int& statError) {
    if (DotOrDotDot(name)) return false;
    if (exclude_ && exclude_->MatchesIn(w.below, name)) return false;
    if (!du_ || both_) return true;
    int64_t fileBytes = -1;
    const int64_t before = sum;
    struct statx stx;
    switch (du_->Count(node->fd, name, node->row, !node->parent, sum, files, Sync(node), stx,
                       top_ ? &fileBytes : nullptr)) {
        case DiskUsage::Entry::kFolder:
            type = DT_DIR;
            w.admitted = sum - before;
            return true;
        case DiskUsage::Entry::kFailed:
            if (errno != ENOENT) statError = errno;
            return false;
        case DiskUsage::Entry::kSkipped:  // a row, or a mount point not entered
            if (node->parent) count += CountOther(node, name, DT_DIR, &stx, newest);
            return false;
        default:
            if (fileBytes >= 0) OfferTop(w, top_, node, name, fileBytes);
            if (S_ISREG(stx.stx_mode)) {  // in files, which Read adds to count
                newest = std::max<int64_t>(newest, stx.stx_mtime.tv_sec);
                if (stx.stx_nlink > 1 && !CountLinked(node->row, stx)) --count;
            } else {
                count += CountOther(node, name, DT_UNKNOWN, &stx, newest);
            }
            return false;
    }
}

uint64_t Walk::CountLinked(uint32_t row, const struct statx& stx) {
    const InodeSet::Claim claim =
        links_.Take(row, makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino);
    if (claim.row && !claim.total) countOver_.fetch_add(1, std::memory_order_relaxed);
    return claim.row ? 1 : 0;
}

uint64_t Walk::CountOther(Node* node, const char* name, unsigned type, const struct statx* stx,
                          int64_t& newest) {
    struct statx own;
    if (!stx && (lookAll_ || (!node->parent && (type == DT_LNK || type == DT_UNKNOWN)))) {
        if (StatEntry(node->fd, name, STATX_TYPE | STATX_MTIME | STATX_NLINK | STATX_INO, own,
                      Sync(node)))
            stx = &own;
        else if (errno == ENOENT)
            return 0;  // gone since the listing
    }
    if (!stx) return 1;
    if (!node->parent && S_ISLNK(stx->stx_mode)) {
        struct stat st;
        if (StatAt(node->fd, name, 0, st) && S_ISDIR(st.st_mode)) return 0;
    }
    if (lookAll_) newest = std::max<int64_t>(newest, stx->stx_mtime.tv_sec);
    if (!S_ISDIR(stx->stx_mode) && stx->stx_nlink > 1) return CountLinked(node->row, *stx);
    return 1;
}

void Walk::CountUnopened(Worker& w, Node* node) {
    if (!node->parent) return;  // the walk's root is no entry of its rows
    int64_t newest = w.mtime;
    // A row's own entry is looked at as its listing's are; deeper, with lookAtAll.
    struct statx stx;
    if (newest == kNoTime && (lookAll_ || node->depth == 1) && !w.notWalked &&
        StatUnopened(w, node, stx))
        newest = stx.stx_mtime.tv_sec;
    Credit(w, node->row, 0, 0);
    CreditCount(w, 1, newest);
    if (node->rec) {
        node->rec->count.fetch_add(1, std::memory_order_relaxed);
        RaiseTo(node->rec->newest, newest);
    }
}

void Walk::OfferTopSlow(Worker& w, TopFiles* top, const Node* node, const char* name,
                        int64_t size) {
    if (w.topDirOf != node) {
        PathBelow(node, w.topDir);
        w.topDirOf = node;
    }
    top->Offer(w.slot, size, w.topDir, name);
}

void Walk::NoteHidden(const Node* node, bool kept) {
    hidden_[node->row].fetch_add(1, std::memory_order_relaxed);
    // One without a record of its own counts in the nearest one kept.
    if (!kept && node->rec) KeptArena::CreditHidden(node->rec, 1);
}

int64_t Walk::AllocatedOf(const Node* node, const char* name, unsigned type) {
    struct statx stx;
    if (!StatEntry(node->fd, name, STATX_TYPE | STATX_BLOCKS | STATX_NLINK | STATX_INO, stx,
                   Sync(node)))
        return 0;
    const int64_t bytes = static_cast<int64_t>(stx.stx_blocks) * 512;
    if (S_ISDIR(stx.stx_mode)) return bytes;
    // In the root, a link to a folder is a row of its own.
    if (!node->parent && type == DT_LNK) {
        struct stat st;
        if (StatAt(node->fd, name, 0, st) && S_ISDIR(st.st_mode)) return 0;
    }
    return du_->Linked(node->row, makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino,
                       stx.stx_nlink, bytes);
}

template <bool kTop, bool kBoth>
void Walk::Read(Worker& w, Node* node) {
    int64_t sum = 0;
    int64_t files = 0;
    // Entries: the folder itself, and those found here but for the folders that count
    // themselves when walked; of them, those kept with a record of their own.
    uint64_t count = node->parent ? 1 : 0;
    uint64_t ownRecs = 0;
    uint64_t named = 0;  // files counted in the row under another name already
    int64_t newest = w.mtime;
    // With disk usage, of sum: the blocks of subfolders kept, which their records count.
    int64_t handed = 0;
    // Allocated: the folder's own blocks count in its row below the row's own folder, whose
    // blocks the scan adds; in the folder's record at every depth but the root's.
    int64_t dsum = kBoth && node->depth >= 2 ? w.opened : 0;
    int statError = 0;  // an entry could not be looked at: the folder was not fully read
    char* const buf = w.buffer.get();
    const int sync = Sync(node);
    if (exclude_ && exclude_->needsPath()) {
        PathBelow(node, w.below);
        exclude_->FolderPath(w.below);
    }
    if constexpr (kTop) w.topDirOf = nullptr;  // a node freed since may lie at the same address
    for (;;) {
        const long got = ReadEntries(node->fd, buf, kDirentBufferSize);
        if (got <= 0) {
            // The end, or a folder that went bad: what was read stands.
            if (got < 0 && UnreadableLog::Counts(errno)) statError = errno;
            break;
        }
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
            off += e->d_reclen;
            if (stop_ && stop_->Requested()) {
                Credit(w, node->row, sum, files);
                CreditCount(w, count + (files - named), newest);
                return;
            }
            const char* name = e->d_name;
            unsigned type = e->d_type;
            if (rules_ && !Admit(w, node, name, type, sum, files, count, newest, statError))
                continue;
            if (kBoth && type != DT_REG && type != DT_UNKNOWN && type != DT_DIR) {
                dsum = SaturatingAdd(dsum, AllocatedOf(node, name, type));
                count += CountOther(node, name, type, nullptr, newest);
                continue;
            }
            if (type == DT_REG || type == DT_UNKNOWN) {
                struct statx stx;
                // The time, links and inode come with the length in the same call.
                constexpr unsigned kMore = kBoth ? STATX_BLOCKS : 0;
                constexpr unsigned kBase = STATX_SIZE | STATX_MTIME | STATX_NLINK | STATX_INO;
                const unsigned mask = type == DT_REG ? kBase | kMore : kBase | STATX_TYPE | kMore;
                if (!StatEntry(node->fd, name, mask, stx, sync)) {
                    if (errno != ENOENT) statError = errno;
                    continue;  // gone since the listing: counts 0
                }
                if constexpr (kBoth) {
                    if (!S_ISDIR(stx.stx_mode)) {
                        const int64_t bytes = static_cast<int64_t>(stx.stx_blocks) * 512;
                        if (S_ISLNK(stx.stx_mode))
                            dsum = SaturatingAdd(dsum, AllocatedOf(node, name, DT_LNK));
                        else
                            dsum = SaturatingAdd(
                                dsum,
                                stx.stx_nlink > 1
                                    ? du_->Linked(node->row,
                                                  makedev(stx.stx_dev_major, stx.stx_dev_minor),
                                                  stx.stx_ino, stx.stx_nlink, bytes)
                                    : bytes);
                    }
                }
                if (S_ISREG(stx.stx_mode)) {
                    sum = SaturatingAdd(sum, static_cast<int64_t>(stx.stx_size));
                    ++files;  // counted in count at the end
                    if (stx.stx_mtime.tv_sec > newest) newest = stx.stx_mtime.tv_sec;
                    if (stx.stx_nlink > 1) [[unlikely]]
                        named += 1 - CountLinked(node->row, stx);
                    if constexpr (kTop) {
                        OfferTop(w, top_, node, name, static_cast<int64_t>(stx.stx_size));
                        // A file without blocks is none of the largest on disk; sparse
                        // trees hold many, each of which would tie at the floor.
                        if (kBoth && dtop_ && stx.stx_blocks > 0)
                            OfferTop(w, dtop_, node, name,
                                     static_cast<int64_t>(stx.stx_blocks) * 512);
                    }
                    continue;
                }
                if (!S_ISDIR(stx.stx_mode)) {
                    count += CountOther(node, name, type, &stx, newest);
                    continue;
                }
                type = DT_DIR;
            }
            if (type != DT_DIR) {
                count += CountOther(node, name, type, nullptr, newest);
                continue;
            }
            if (!node->descend) continue;
            const bool keep = w.arena && node->ownsRec;
            if (name[0] == '.' && !all_) {  // skips "." and "..", and dot folders by rule
                if (DotOrDotDot(name)) continue;
                // Not entered, a dot folder's own blocks count as its parent's entry.
                const int64_t own = kBoth ? AllocatedOf(node, name, DT_DIR) : 0;
                dsum = SaturatingAdd(dsum, own);
                count += CountOther(node, name, DT_DIR, nullptr, newest);
                KeptRec* const dot = keep ? Keep(w, node, name, KeptAccess::kNameOnly) : nullptr;
                if (dot) {
                    dot->dloose = own;
                    ++ownRecs;
                }
                NoteHidden(node, dot != nullptr);
                continue;
            }
            const MountTrie* trie = node->trie ? node->trie->Child(name) : nullptr;
            if (trie && trie->skip()) {
                if constexpr (kBoth) dsum = SaturatingAdd(dsum, AllocatedOf(node, name, DT_DIR));
                count += CountOther(node, name, DT_DIR, nullptr, newest);
                if (KeptRec* const rec =
                        keep ? Keep(w, node, name, KeptAccess::kOpaque) : nullptr) {
                    rec->count.store(1, std::memory_order_relaxed);
                    ++ownRecs;
                }
                continue;
            }
            KeptRec* const rec = keep ? Keep(w, node, name, 0) : nullptr;
            if (rec && du_) {
                KeptArena::Credit(rec, w.admitted);
                handed += w.admitted;
            }
            Node* const child = Node::Make(node, name, node->row, trie, true);
            child->ownsRec = rec != nullptr;
            child->rec = rec ? rec : node->rec;
            w.fresh.push_back(child);
        }
    }
    count += files - named;
    Credit(w, node->row, sum, files);
    CreditCount(w, count, newest);
    if constexpr (kBoth) CreditAllocated(w, dsum);
    if (statError) RecordUnreadable(node, statError);
    if (w.arena) {
        if constexpr (kBoth)
            if (node->depth == 1) dsum = SaturatingAdd(dsum, w.opened);
        if (node->rec) {
            node->rec->count.fetch_add(count - ownRecs, std::memory_order_relaxed);
            RaiseTo(node->rec->newest, newest);
        }
        if (node->ownsRec) {
            node->rec->loose = sum - handed;
            node->rec->dloose = dsum;
        } else if (node->rec) {
            if (sum > 0) w.arena->Credit(node->rec, sum);  // left out of the tree
            if (kBoth && dsum > 0) KeptArena::Credit(node->rec->dbelow, dsum);
        }
    }
}

void Walk::ReadVisited(Worker& w, Node* node) {
    const WalkVisitor::Folder folder{node->visit,
                                     node->row,
                                     node->depth,
                                     node->fd,
                                     Sync(node),
                                     node->dev,
                                     node->parent && w.statKnown ? &w.stat : nullptr,
                                     node->parent ? node->parent->dev : 0};
    visitor_->FolderBegin(w.slot, folder);
    auto how = WalkVisitor::End::kRead;
    int statError = 0;  // as in Read
    char* const buf = w.buffer.get();
    for (;;) {
        const long got = ReadEntries(node->fd, buf, kDirentBufferSize);
        if (got < 0) {
            how = WalkVisitor::End::kPartial;
            if (UnreadableLog::Counts(errno)) statError = errno;
        }
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
            off += e->d_reclen;
            if (stop_ && stop_->Requested()) return;  // the visit is void; no end is told
            if (DotOrDotDot(e->d_name)) continue;
            const MountTrie* trie = node->trie ? node->trie->Child(e->d_name) : nullptr;
            const WalkVisitor::Enter enter = visitor_->Entry(
                w.slot, folder, e->d_name, NameLength(e), e->d_type, trie && trie->skip());
            // A folder that cannot be looked at is one not read, as the walk of rows finds
            // when it cannot open it; any other entry leaves its folder not read in full.
            if (enter.error && e->d_type == DT_DIR)
                RecordUnreadable(node, enter.error, e->d_name);
            else if (enter.error)
                statError = enter.error;
            if (!enter.enter) continue;
            Node* const child = Node::Make(node, e->d_name, enter.row, trie, true);
            child->visit = enter.token;
            w.fresh.push_back(child);
        }
    }
    visitor_->FolderEnd(w.slot, folder, how);
    if (statError) RecordUnreadable(node, statError);
}

void Walk::Release(Node* node) {
    while (node && node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Node* parent = node->parent;
        if (node->fd >= 0) CloseFd(node);
        node->~Node();
        ::operator delete(node);
        node = parent;
    }
}

void Walk::Discard(Node* node) {
    if (node->holdsParentFd) ReleaseFd(node->parent);
    node->holdsParentFd = false;
    Release(node);
}

}  // namespace ombrel::engine
