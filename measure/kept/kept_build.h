#pragma once
// The scan's side of kept trees: records that walk workers make in arenas of their own, the
// tree built from them once the walk has ended, and what a scan may take from a tree.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/dir_rec.h"
#include "measure/kept/kept.h"
#include "measure/saturating.h"

namespace ombrel {

// One folder as the walk meets it, made by the worker that reads its parent; after that only
// the worker that walks the folder writes to it, but for `below`. Its name's bytes follow it.
struct KeptRec {
    KeptRec* parent;
    int64_t loose;
    std::atomic<int64_t> below;  // the bytes of folders left out below it, from any worker
    // Allocated, when the walk counts it: the blocks of the folder's own entry and of its
    // entries but entered folders (for one kept by name only, its own), and as `below`.
    int64_t dloose;
    std::atomic<int64_t> dbelow;
    dev_t dev;  // once opened; ino 0 until then
    ino_t ino;
    uint32_t id;  // while building
    // Dot folders not entered below it that have no record of their own, from any worker.
    std::atomic<uint32_t> hidden;
    uint16_t nameLen;
    uint8_t flags;
    // Entries as du --inodes counts them and their newest time: the folder itself, what lies
    // directly in it but folders with records of their own, and folders left out below it
    // with all they hold, from any worker.
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> newest{kNoTime};

    std::string_view name() const { return {reinterpret_cast<const char*>(this + 1), nameLen}; }
};

// The longest name a record, and a tree, holds.
inline constexpr size_t kKeptNameMax = std::numeric_limits<decltype(KeptRec::nameLen)>::max();

// A tree's devices, each once: a device's place among them, added when new.
class DevIndex {
public:
    explicit DevIndex(std::vector<dev_t>& devs) : devs_(devs) {}
    uint32_t operator()(dev_t dev);

private:
    std::vector<dev_t>& devs_;
    uint32_t last_ = 0;
};

// Shared by one walk's arenas: the memory that keeping may take at any one time, the records
// and everything the tree built from them will take (see KeptAccess::Build), taken by the
// arenas a block at a time.
struct KeptBudget {
    // The root's path and the most arenas a walk may have are known before the first record.
    KeptBudget(size_t ceiling, size_t rootLen, unsigned arenas);
    // At least bytes, up to block as room allows: what was taken, 0 when there is no room.
    size_t Take(size_t bytes, size_t block);
    void Lower(uint32_t level);
    const size_t ceiling;
    const size_t chunk;                       // what an arena takes at a time
    std::atomic<size_t> used{0};              // by all arenas and the build
    std::atomic<uint32_t> level{UINT32_MAX};  // the deepest level still kept
    std::atomic<bool> truncated{false};
};

// Records of one worker, in chunks that never move.
class KeptArena {
public:
    explicit KeptArena(KeptBudget& budget) : budget_(&budget) {}
    // The root is at depth 0 and its subfolders at 1. Null when the folder is deeper than the
    // kept level, the budget has no room left for it, or its name is past kKeptNameMax.
    KeptRec* Add(KeptRec* parent, std::string_view name, uint8_t flags, uint32_t depth);
    // Bytes of a folder left out, counted in its nearest kept ancestor.
    static void Credit(KeptRec* ancestor, int64_t bytes) { Credit(ancestor->below, bytes); }
    static void CreditHidden(KeptRec* ancestor, uint32_t count) {
        uint32_t old = ancestor->hidden.load(std::memory_order_relaxed);
        while (!ancestor->hidden.compare_exchange_weak(old, SaturatingAdd(old, count),
                                                       std::memory_order_relaxed)) {
        }
    }
    static void Credit(std::atomic<int64_t>& below, int64_t bytes) {
        int64_t old = below.load(std::memory_order_relaxed), sum;
        do {
            if (__builtin_add_overflow(old, bytes, &sum)) sum = INT64_MAX;
        } while (!below.compare_exchange_weak(old, sum, std::memory_order_relaxed));
    }
    size_t count() const { return count_; }
    size_t nameBytes() const { return nameBytes_; }

    template <class F>
    void ForEach(F&& f) const {
        for (const Chunk& c : chunks_)
            for (size_t at = 0; at < c.used;) {
                auto* r = reinterpret_cast<KeptRec*>(c.mem.get() + at);
                at += Footprint(r->nameLen);
                f(r);
            }
    }

private:
    static size_t Footprint(size_t nameLen) {
        return (sizeof(KeptRec) + nameLen + alignof(KeptRec) - 1) & ~(alignof(KeptRec) - 1);
    }
    bool Take(size_t bytes);
    KeptRec* Refuse(uint32_t depth);
    struct Chunk {
        std::unique_ptr<char[]> mem;
        size_t used;
        size_t size;
    };
    std::vector<Chunk> chunks_;
    KeptBudget* budget_;
    size_t allowance_ = 0;  // taken from the budget, not spent yet
    size_t count_ = 0;
    size_t nameBytes_ = 0;
};

class KeptAccess {
public:
    // Marks the record that stands for a graft's old tree (see Build).
    static constexpr uint8_t kGraft = 4;
    static constexpr uint8_t kNameOnly = KeptTree::kNameOnly;
    static constexpr uint8_t kOpaque = KeptTree::kOpaque;

    struct Plan {
        enum class Kind { kFresh, kInside, kUp };
        Kind kind = Kind::kFresh;
        // kInside: a sum per entry of dc and the loose files last; walk[i] when entry i must be
        // walked instead (a dot folder not entered, a folder the tree does not know).
        std::vector<int64_t> sums;
        std::vector<int64_t> dsums;  // allocated alike; the loose files' told from dirname's
        std::vector<bool> walk;
        size_t walks = 0;
        std::vector<int64_t> hidden;  // dot folders not entered, per entry of dc
        // kUp: the entry of dc that is the tree's root, and the root's sum as that row.
        size_t upRow = 0;
        int64_t upHidden = 0;
        int64_t upSum = 0;
        int64_t upDSum = 0;
        // Entries and newest times alike; the loose files' time is not kept (kNoTime).
        std::vector<uint64_t> counts;
        std::vector<int64_t> newest;
        uint64_t upCount = 0;
        int64_t upNewest = kNoTime;
    };
    // kInside when dirname is the root or a folder read below it; kUp when it is the root's
    // parent and lists the root as the same real folder (not a link to it); else kFresh, and
    // when dirname is no longer the folder the tree holds, or the tree's all() is not all. Calls
    // stat for dirname and lstat for each listed name; a folder of another device or inode than the
    // tree's counts as unknown.
    static Plan PlanFor(const KeptTree& tree, const std::string& dirname,
                        const std::vector<std::string>& dc, bool all = false);

    // tree after an item left folder: the folder itself when gone is set, else files lying
    // directly in it of bytes (dbytes allocated). The folder and every one above it drop by
    // them; a folder gone counts 0 and is walked should it come back. With into, the folder
    // that now holds the item (or the nearest one the tree knows above it) and every one
    // above it grow by them.
    static std::shared_ptr<const KeptTree> Without(const KeptTree& tree, uint32_t folder, bool gone,
                                                   int64_t bytes, int64_t dbytes,
                                                   uint32_t into = KeptTree::kNone);

    // The folder of tree read at dirname, as PlanFor finds it; KeptTree::kNoParent when none.
    static uint32_t Locate(const KeptTree& tree, const std::string& dirname);

    // tree with the folder read at dirname and all below it replaced by walked's (a tree
    // rooted at dirname), and its ancestors' sums following. Null when dirname is not a folder
    // read below tree's root, or when the new tree would pass `most` bytes.
    static std::shared_ptr<const KeptTree> Graft(const KeptTree& tree, const std::string& dirname,
                                                 const KeptTree& walked, size_t most);

    // The subfolders (names, whole sums) and then the loose files of the folder at names below
    // the root, from the tree alone, for a tree whose folders less deep than fullDepth hold all
    // their subfolders (one read from an export); none for a folder not read (kOpaque).
    // Allocated alike in dsums, the loose files' from dfiles (per folder) when given, else 0.
    enum class Held { kFound, kMissing, kNotHeld };
    static Held Rows(const KeptTree& tree, const std::vector<std::string>& names,
                     uint32_t fullDepth, std::vector<std::string>& rowNames,
                     std::vector<int64_t>& sums, std::vector<int64_t>& dsums,
                     const std::vector<int64_t>* dfiles = nullptr,
                     std::vector<uint64_t>* counts = nullptr,
                     std::vector<int64_t>* newest = nullptr);

    // The loose files' count of folder f: what it holds besides itself and its subfolders.
    static uint64_t LooseCount(const KeptTree& tree, uint32_t f);

    // Whether a tree rooted at path could ever be matched: no "." or ".." in it.
    static bool Matchable(const std::string& path);

    // What graft's folders below its root add to a tree they are grafted into.
    static size_t GraftBytes(const KeptTree& graft);

    // The tree from the records of one walk. The first arena's first record is the root. With
    // graft, the record flagged kGraft stands for graft's root, and with graftAll (its
    // GraftBytes taken from the budget) takes its whole subtree. Null when the folders would
    // not fit the layout's indices. Besides the arenas it takes, at its peak, what the budget
    // counted for each record: the tree's bytes and 12 per record. With placed, each record's
    // folder in the tree by its id (KeptRec::id, which Build sets). rules: kRuled for a walk
    // under the command line's other rules, kAll for one that entered dot folders at every
    // depth (KeptTree::ruled, all).
    static constexpr uint8_t kRuled = 1, kAll = 2;
    static std::shared_ptr<const KeptTree> Build(std::string root, dev_t dev, ino_t ino,
                                                 const std::vector<const KeptArena*>& arenas,
                                                 const KeptTree* graft, bool graftAll,
                                                 bool truncated,
                                                 std::vector<uint32_t>* placed = nullptr,
                                                 uint8_t rules = 0);

private:
    static uint32_t Inside(const KeptTree& tree, const std::vector<std::string_view>& root,
                           const std::vector<std::string_view>& dir);
};

}  // namespace ombrel
