// The scans made of walks: a listing's rows measured, from a kept tree where it answers, and
// the walk's other entry points.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "measure/fs/listing.h"
#include "measure/fs/refused.h"
#include "measure/size_text.h"
#include "measure/walk/walk_engine.h"

namespace ombrel {
namespace {

using engine::DefaultJobs;
using engine::Node;
using engine::Walk;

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
            const FsWalk how = FolderIdentity(fd, dev_, ino_, &allocated_, nullptr, &mtime_)
                                   ? HowToWalk(fd)
                                   : FsWalk::kNotWalked;
            if (how == FsWalk::kNotWalked) {
                close(fd);
                return;
            }
            // The list only tells which automount points not to open. It is this namespace's:
            // a path into another one (/proc/PID/root/...) resolves to some other folder here,
            // or to none past PATH_MAX, and then the list says nothing about this walk.
            if (char* real = realpath(path.c_str(), nullptr)) {
                std::unique_ptr<char, void (*)(void*)> owned(real, free);
                struct stat here;
                if (StatAt(AT_FDCWD, real, 0, here) && here.st_dev == dev_ && here.st_ino == ino_)
                    MountTrie::Below(real, trie_);
            }
            node_ = Node::Make(nullptr, {}, 0, trie_.get(), false);
            node_->askAfresh = how == FsWalk::kAskedAfresh;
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
    int64_t allocated() const { return allocated_; }  // its own blocks
    int64_t mtime() const { return mtime_; }

private:
    std::unique_ptr<MountTrie> trie_;
    Node* node_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    int64_t allocated_ = 0;
    int64_t mtime_ = kNoTime;
};

// Each row's entries and newest time, the loose files' last, as the rows' sums.
struct Ages {
    std::vector<uint64_t> counts;
    std::vector<int64_t> newest;
    uint64_t over = 0;  // inodes counted in more than one row
};

// The rows for dc and sums (one per entry, the loose files last), and allocated bytes and dot
// folders not entered when given alike.
ScanResult Rows(const std::vector<std::string>& dc, const std::vector<int64_t>& sums,
                const std::string& decimalSeparator, const std::vector<int64_t>* dsums = nullptr,
                const Ages* ages = nullptr, const std::vector<int64_t>* hidden = nullptr) {
    const std::string separator = decimalSeparator.empty() ? DecimalSeparator() : decimalSeparator;
    const size_t filesRow = dc.size();
    ScanResult result;
    result.rows.reserve(dc.size() + 1);
    for (size_t i = 0; i < dc.size(); ++i) {
        result.AllSize = SaturatingAdd(result.AllSize, sums[i]);
        result.rows.push_back(
            {std::string(FileNamePart(dc[i])), FormatSize(sums[i], separator), sums[i], true});
        if (hidden) result.rows.back().hidden = (*hidden)[i];
    }
    // With both figures, when either holds bytes; the window shows it by the one it shows.
    if (sums[filesRow] > 0 || (dsums && (*dsums)[filesRow] > 0)) {
        result.rows.push_back(
            {kFilesRowName, FormatSize(sums[filesRow], separator), sums[filesRow], false});
        result.AllSize = SaturatingAdd(result.AllSize, sums[filesRow]);
    }
    if (dsums) {
        for (size_t i = 0; i < result.rows.size(); ++i) {
            const int64_t d = (*dsums)[i < dc.size() ? i : filesRow];
            result.rows[i].dsize = d;
            result.AllDSize = SaturatingAdd(result.AllDSize, d);
        }
    }
    if (ages) {
        for (size_t i = 0; i < dc.size(); ++i) {
            result.rows[i].count = ages->counts[i];
            result.rows[i].newest = ages->newest[i];
            result.AllCount += ages->counts[i];
            result.AllNewest = std::max(result.AllNewest, ages->newest[i]);
        }
        result.looseCount = ages->counts[filesRow];
        result.looseNewest = ages->newest[filesRow];
        if (result.rows.size() > dc.size()) {
            result.rows.back().count = result.looseCount;
            result.rows.back().newest = result.looseNewest;
        }
        const uint64_t all = result.AllCount + result.looseCount;
        result.AllCount = all - std::min(ages->over, all);
        result.AllNewest = std::max(result.AllNewest, result.looseNewest);
    }
    return result;
}

}  // namespace

// Out of memory is told in the system's words, as every other failure of a scan is.
ScanResult MeasureScan(const std::string& dirname, const std::vector<std::string>& dc,
                       const MeasureOptions& options) try {
    using Kind = KeptAccess::Plan::Kind;
    const size_t filesRow = dc.size();
    const bool rules = options.Ruled();
    const bool all = options.all;
    const bool both = options.bothSums && !rules;
    KeptAccess::Plan plan;
    if (options.from && !rules && !options.from->ruled())
        plan = KeptAccess::PlanFor(*options.from, dirname, dc, all);
    const bool inside = plan.kind == Kind::kInside;
    const bool up = plan.kind == Kind::kUp;
    std::vector<int64_t> sums = inside ? std::move(plan.sums) : std::vector<int64_t>(filesRow + 1);
    std::vector<int64_t> dsums =
        inside && both ? std::move(plan.dsums) : std::vector<int64_t>(filesRow + 1);
    Ages ages;
    ages.counts = inside ? std::move(plan.counts) : std::vector<uint64_t>(filesRow + 1);
    ages.newest = inside ? std::move(plan.newest) : std::vector<int64_t>(filesRow + 1, kNoTime);
    std::vector<int64_t> hidden =
        inside ? std::move(plan.hidden) : std::vector<int64_t>(filesRow + 1);
    if (up) {
        sums[plan.upRow] = plan.upSum;
        dsums[plan.upRow] = plan.upDSum;
        ages.counts[plan.upRow] = plan.upCount;
        ages.newest[plan.upRow] = plan.upNewest;
        hidden[plan.upRow] = plan.upHidden;
    }
    // Inside a kept tree its loose files and most rows are known already.
    const auto walkRow = [&](size_t i) { return inside ? plan.walk[i] : !(up && i == plan.upRow); };
    bool keep = options.keep && !inside && KeptAccess::Matchable(dirname);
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
                if (rootNode->ownsRec) {  // as a row of its parent's scan
                    rootNode->rec->count.store(1, std::memory_order_relaxed);
                    rootNode->rec->newest.store(root.mtime(), std::memory_order_relaxed);
                }
                keep = rootNode->ownsRec;  // else not even the root fits
                const size_t grafted = up ? KeptAccess::GraftBytes(*options.from) : 0;
                graftAll = keep && up && (grafted == 0 || budget->Take(grafted, 0) > 0);
            }
            Walk walk(dc.size() + 1, options, keep ? &*budget : nullptr);
            std::optional<DiskUsage> du;
            if (options.diskUsage || both) {
                du.emplace(options.oneFileSystem, root.dev());
                own = du->RowsOwnBlocks(rootNode->fd, dc,
                                        rootNode->askAfresh ? AT_STATX_FORCE_SYNC : 0);
            }
            walk.SetRoot(dirname, root.dev(), du ? &*du : nullptr);
            std::vector<Node*> tasks;
            std::vector<KeptRec*> rowRecs(keep && (both || options.diskUsage) ? dc.size() : 0);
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
                        if (keep && !arena->Add(rootNode->rec, name, KeptAccess::kGraft, 1)) {
                            if (all || name[0] != '.') KeptArena::Credit(rootNode->rec, plan.upSum);
                            if (!all)
                                KeptArena::CreditHidden(rootNode->rec,
                                                        name[0] == '.' ? 1 : plan.upHidden);
                        }
                        continue;
                    }
                    const MountTrie* trie = root.trie() ? root.trie()->Child(name) : nullptr;
                    if (trie && trie->skip()) {
                        KeptRec* const rec =
                            keep ? arena->Add(rootNode->rec, name, KeptAccess::kOpaque, 1)
                                 : nullptr;
                        if (rec) rec->count.store(1, std::memory_order_relaxed);
                        if (!rowRecs.empty()) rowRecs[i] = rec;
                        ages.counts[i] = 1;
                        continue;
                    }
                    KeptRec* const rec = keep ? arena->Add(rootNode->rec, name, 0, 1) : nullptr;
                    if (!rowRecs.empty()) rowRecs[i] = rec;
                    Node* const node =
                        Node::Make(rootNode, name, static_cast<uint32_t>(i), trie, true);
                    node->ownsRec = rec != nullptr;
                    // Left out, it counts in the root's sum, but for a dot folder, which counts
                    // as one not entered.
                    const bool apart = name[0] == '.' && !all;
                    node->rec = rec || apart ? rec : rootNode->rec;
                    if (keep && !rec && apart) KeptArena::CreditHidden(rootNode->rec, 1);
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
            for (size_t i = 0; i < dc.size(); ++i) {
                if (!walkRow(i) || ages.counts[i]) continue;
                sums[i] = walk.sum(i);
                ages.counts[i] = walk.count(i);
                ages.newest[i] = walk.newest(i);
            }
            if (!inside) {
                sums[filesRow] = walk.sum(filesRow);
                ages.counts[filesRow] = walk.count(filesRow);
                ages.newest[filesRow] = walk.newest(filesRow);
            }
            ages.over = walk.countOver();
            for (size_t i = 0; i < dc.size(); ++i)
                if (walkRow(i)) hidden[i] = walk.hidden(i);
            if (both) {
                for (size_t i = 0; i < dc.size(); ++i)
                    if (walkRow(i)) dsums[i] = SaturatingAdd(walk.dsum(i), own[i]);
                if (!inside) dsums[filesRow] = walk.dsum(filesRow);
            } else {
                for (size_t i = 0; i < own.size(); ++i) sums[i] = SaturatingAdd(sums[i], own[i]);
                // A row's own blocks are its folder's, in the tree as in the row.
                for (size_t i = 0; i < rowRecs.size(); ++i)
                    if (rowRecs[i] && !(rowRecs[i]->flags & KeptAccess::kOpaque))
                        KeptArena::Credit(rowRecs[i], own[i]);
            }
            if (keep && both) {
                // As a row of its parent the root counts its own blocks, and of its rows not
                // summed into it below (dot folders, links, folders not read) their own; an
                // inode in several rows once.
                KeptRec* const r = rootNode->rec;
                r->dloose = SaturatingAdd(r->dloose, root.allocated()) - du->overcount();
                for (size_t i = 0; i < dc.size(); ++i) {
                    const KeptRec* rec = rowRecs[i];
                    if (walkRow(i) && ((!all && FileNamePart(dc[i]).starts_with('.')) ||
                                       (rec && (rec->flags & KeptAccess::kOpaque))))
                        r->dloose = SaturatingAdd(r->dloose, own[i]);
                }
            }
            if (du) overcount = du->overcount();
            walk.TakeUnreadable(unreadable);
            if (keep && !(options.stop && options.stop->Requested())) {
                std::vector<const KeptArena*> arenas{&*arena};
                for (const KeptArena& a : walk.arenas()) arenas.push_back(&a);
                kept = KeptAccess::Build(
                    dirname, root.dev(), root.ino(), arenas, up ? options.from.get() : nullptr,
                    graftAll, budget->truncated.load(std::memory_order_relaxed), nullptr,
                    (rules ? KeptAccess::kRuled : 0) | (all ? KeptAccess::kAll : 0));
                if (kept && options.graftInto && !options.from && !rules)
                    if (auto grafted = KeptAccess::Graft(*options.graftInto, dirname, *kept,
                                                         options.keepCeiling / 2))
                        kept = std::move(grafted);
            }
        }
    }

    // A row with no name to walk is an entry all the same.
    for (size_t i = 0; i < dc.size(); ++i)
        if (ages.counts[i] == 0 && walkRow(i)) ages.counts[i] = 1;
    ScanResult result =
        Rows(dc, sums, options.decimalSeparator, both ? &dsums : nullptr, &ages, &hidden);
    if (both)
        result.AllDSize -= std::min(overcount, result.AllDSize);
    else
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
                                         const std::string& decimalSeparator, bool all) {
    if (!tree || tree->ruled()) return std::nullopt;
    KeptAccess::Plan plan = KeptAccess::PlanFor(*tree, dirname, dc, all);
    if (plan.kind != KeptAccess::Plan::Kind::kInside || plan.walks > 0) return std::nullopt;
    const Ages ages{std::move(plan.counts), std::move(plan.newest)};
    ScanResult result = Rows(dc, plan.sums, decimalSeparator, &plan.dsums, &ages, &plan.hidden);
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
                  const std::string& decimalSeparator, const std::vector<int64_t>* dsums,
                  const std::vector<uint64_t>* counts, const std::vector<int64_t>* newest) {
    if (!counts || !newest) return Rows(dc, sums, decimalSeparator, dsums);
    const Ages ages{*counts, *newest};
    return Rows(dc, sums, decimalSeparator, dsums, &ages);
}

bool VisitTree(const std::string& dirname, WalkVisitor& visitor, uint64_t rootToken,
               const MeasureOptions& options, ScanResult* unreadable) {
    Root root(dirname);
    Node* rootNode = root.node();
    if (!rootNode) return false;
    rootNode->descend = true;
    rootNode->visit = rootToken;
    Walk walk(1, options);
    walk.SetVisitor(&visitor);
    walk.SetRoot(dirname, root.dev(), nullptr);
    walk.Run({rootNode});
    if (unreadable) walk.TakeUnreadable(*unreadable);
    return true;
}

}  // namespace ombrel
