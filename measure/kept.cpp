#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "measure/kept_build.h"
#include "measure/listing.h"

namespace ombrel {
namespace {

inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// The names of path and whether it begins with "/"; false when one is "." or "..", or for an
// empty path.
bool Names(std::string_view path, bool& absolute, std::vector<std::string_view>& names) {
    absolute = !path.empty() && path[0] == '/';
    names.clear();
    for (size_t i = 0; i < path.size();) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        const size_t end = std::min(path.find('/', i), path.size());
        const std::string_view name = path.substr(i, end - i);
        if (name == "." || name == "..") return false;
        names.push_back(name);
        i = end;
    }
    return absolute || !names.empty();
}

}  // namespace

size_t KeptTree::bytes() const {
    return sizeof(KeptTree) + folders_.capacity() * sizeof(Folder) + names_.capacity() +
           root_.capacity();
}

KeptBudget::KeptBudget(size_t ceiling)
    : ceiling(ceiling), chunk(std::clamp<size_t>(ceiling / 16, 256, 64 * 1024)) {}

KeptRec* KeptArena::Add(KeptRec* parent, std::string_view name, uint8_t flags, uint32_t depth) {
    if (depth > budget_->level.load(std::memory_order_relaxed)) {
        if (!budget_->truncated.load(std::memory_order_relaxed))
            budget_->truncated.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    const size_t need = Footprint(name.size());
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
        const size_t size = std::max(need, budget_->chunk);
        std::unique_ptr<char[]> mem(new char[size]);
        chunks_.push_back({std::move(mem), 0, size});
        // Past the ceiling, nothing below the level reached now is kept any more.
        if (budget_->used.fetch_add(size, std::memory_order_relaxed) + size > budget_->ceiling) {
            const uint32_t want = std::max(depth, 1u);
            uint32_t level = budget_->level.load(std::memory_order_relaxed);
            while (want < level &&
                   !budget_->level.compare_exchange_weak(level, want, std::memory_order_relaxed)) {
            }
        }
    }
    Chunk& c = chunks_.back();
    char* at = c.mem.get() + c.used;
    c.used += need;
    if (!name.empty()) std::memcpy(at + sizeof(KeptRec), name.data(), name.size());
    ++count_;
    nameBytes_ += name.size();
    return new (at) KeptRec{parent, 0, 0, static_cast<uint16_t>(name.size()), flags};
}

uint32_t KeptTree::Child(uint32_t parent, std::string_view name) const {
    const Folder& p = folders_[parent];
    uint32_t lo = p.firstChild, hi = p.firstChild + p.children;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = Name(mid).compare(name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return kNoParent;
}

bool KeptAccess::Matchable(const std::string& path) {
    bool absolute;
    std::vector<std::string_view> names;
    return Names(path, absolute, names);
}

KeptAccess::Plan KeptAccess::PlanFor(const KeptTree& tree, const std::string& dirname,
                                     const std::vector<std::string>& dc) {
    Plan plan;
    if (tree.folders_.empty()) return plan;
    bool rootAbsolute, dirAbsolute;
    std::vector<std::string_view> root, dir;
    if (!Names(tree.root_, rootAbsolute, root) || !Names(dirname, dirAbsolute, dir) ||
        rootAbsolute != dirAbsolute)
        return plan;

    if (dir.size() + 1 == root.size() && std::equal(dir.begin(), dir.end(), root.begin())) {
        // Up: the listing must show the root by its name, as the very folder that was walked;
        // a link to it is a row of 0.
        for (size_t i = 0; i < dc.size(); ++i) {
            if (FileNamePart(dc[i]) != root.back()) continue;
            struct stat st;
            if (lstat(dc[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == tree.dev_ &&
                st.st_ino == tree.ino_) {
                plan.kind = Plan::Kind::kUp;
                plan.upRow = i;
                plan.upSum = tree.folders_[0].whole;
            }
            break;
        }
        return plan;
    }

    if (dir.size() < root.size() || !std::equal(root.begin(), root.end(), dir.begin())) return plan;
    uint32_t f = 0;
    for (size_t k = root.size(); k < dir.size(); ++k) {
        f = tree.Child(f, dir[k]);
        if (f == KeptTree::kNoParent || tree.folders_[f].flags) return plan;
    }
    plan.kind = Plan::Kind::kInside;
    plan.sums.assign(dc.size() + 1, 0);
    plan.walk.assign(dc.size(), false);
    for (size_t i = 0; i < dc.size(); ++i) {
        const std::string_view name = FileNamePart(dc[i]);
        if (name.empty()) continue;
        uint32_t c = tree.Child(f, name);
        // A folder the tree knows may have been replaced since, by a link among others: only a
        // folder still takes its figures.
        struct stat st;
        const int statError = lstat(dc[i].c_str(), &st) == 0 ? 0 : errno;
        const bool isDir = statError == 0 && S_ISDIR(st.st_mode);
        if (!isDir) c = KeptTree::kNoParent;
        bool walk;
        if (c != KeptTree::kNoParent) {
            walk = tree.folders_[c].flags & kNameOnly;
            plan.sums[i] = tree.folders_[c].whole;
        } else {
            // Unknown here: a link to a folder counts 0 as the walk would give it; a folder
            // made since the tree, or left out by the ceiling, is walked.
            walk = isDir || (statError != 0 && statError != ENOENT && statError != ENOTDIR);
        }
        if (walk) {
            plan.walk[i] = true;
            plan.sums[i] = 0;
            ++plan.walks;
        }
    }
    plan.sums[dc.size()] = tree.folders_[f].loose;
    return plan;
}

std::shared_ptr<const KeptTree> KeptAccess::Build(std::string root, dev_t dev, ino_t ino,
                                                  const std::vector<const KeptArena*>& arenas,
                                                  const KeptTree* graft, bool truncated) {
    using Folder = KeptTree::Folder;
    static_assert(sizeof(Folder) == 40);
    size_t count = 0, nameTotal = 0;
    for (const KeptArena* a : arenas) {
        count += a->count();
        nameTotal += a->nameBytes();
    }
    if (graft) {
        count += graft->folders_.size() - 1;  // its root is the graft record
        nameTotal += graft->names_.size();
    }
    // Old folders are told apart from records by this bit in `from`.
    constexpr uint32_t kOld = 1u << 31;
    if (count == 0 || count >= kOld) return nullptr;

    std::vector<KeptRec*> recs;
    recs.reserve(count);
    for (const KeptArena* a : arenas)
        a->ForEach([&](KeptRec* r) {
            r->id = static_cast<uint32_t>(recs.size());
            recs.push_back(r);
        });
    const size_t n = recs.size();

    // Children by parent: count, place, and sort each group by name, as lookups expect.
    std::vector<uint32_t> end(n + 1, 0);
    for (size_t i = 1; i < n; ++i) ++end[recs[i]->parent->id + 1];
    for (size_t p = 1; p <= n; ++p) end[p] += end[p - 1];
    std::vector<uint32_t> grouped(n > 0 ? n - 1 : 0);
    for (size_t i = 1; i < n; ++i) grouped[end[recs[i]->parent->id]++] = static_cast<uint32_t>(i);
    // Now end[p] is where p's group ends, and the group before it ends where p's begins.
    const auto name = [&](uint32_t id) { return recs[id]->name(); };
    // Bytes of folders left out by the ceiling, by the kept ancestor they count in.
    std::vector<int64_t> extra;
    for (const KeptArena* a : arenas)
        for (const auto& [rec, bytes] : a->credits()) {
            if (extra.empty()) extra.resize(n);
            extra[rec->id] = SaturatingAdd(extra[rec->id], bytes);
        }
    for (size_t p = 0; p < n; ++p) {
        const uint32_t begin = p == 0 ? 0 : end[p - 1];
        if (end[p] - begin > 1)
            std::sort(grouped.begin() + begin, grouped.begin() + end[p],
                      [&](uint32_t a, uint32_t b) { return name(a) < name(b); });
    }

    auto tree = std::make_shared<KeptTree>();
    tree->root_ = std::move(root);
    tree->dev_ = dev;
    tree->ino_ = ino;
    tree->truncated_ = truncated || (graft && graft->truncated_);
    std::vector<Folder>& folders = tree->folders_;
    std::string& names = tree->names_;
    folders.reserve(count);
    names.reserve(nameTotal);
    std::vector<uint32_t> from;  // per folder: its record's id, or kOld and its old index
    from.reserve(count);

    const auto add = [&](std::string_view nm, int64_t whole, int64_t loose, uint8_t flags,
                         uint32_t parent, uint32_t source) {
        folders.push_back(
            {whole, loose, names.size(), 0, 0, parent, static_cast<uint16_t>(nm.size()), flags});
        names.append(nm);
        from.push_back(source);
    };
    const auto addRec = [&](uint32_t id, uint32_t parent) {
        const KeptRec* r = recs[id];
        if (r->flags & kGraft) {
            const Folder& g = graft->folders_[0];
            add(name(id), g.whole, g.loose, g.flags, parent, id);
        } else {
            const uint8_t flags = r->flags & (kNameOnly | kOpaque);
            const int64_t whole = SaturatingAdd(r->loose, extra.empty() ? 0 : extra[id]);
            add(name(id), flags ? 0 : whole, r->loose, flags, parent, id);
        }
    };
    const auto addOldChildren = [&](uint32_t old, uint32_t parent) {
        const Folder& o = graft->folders_[old];
        for (uint32_t c = o.firstChild; c < o.firstChild + o.children; ++c) {
            const Folder& f = graft->folders_[c];
            add(graft->Name(c), f.whole, f.loose, f.flags, parent, kOld | c);
        }
    };

    // Breadth first, each folder's children right behind those of the folder before it.
    addRec(0, KeptTree::kNoParent);
    for (uint32_t k = 0; k < folders.size(); ++k) {
        const uint32_t first = static_cast<uint32_t>(folders.size());
        const uint32_t source = from[k];
        if (source & kOld) {
            addOldChildren(source & ~kOld, k);
        } else if (recs[source]->flags & kGraft) {
            addOldChildren(0, k);
        } else {
            for (uint32_t g = source == 0 ? 0 : end[source - 1]; g < end[source]; ++g)
                addRec(grouped[g], k);
        }
        folders[k].firstChild = first;
        folders[k].children = static_cast<uint32_t>(folders.size()) - first;
    }

    // Whole sums bottom up, children before parents; an old folder's is complete already.
    for (size_t k = folders.size(); k-- > 1;) {
        const Folder& f = folders[k];
        const uint32_t p = f.parent;
        if ((from[p] & kOld) || (recs[from[p]]->flags & kGraft) || names[f.nameAt] == '.') continue;
        folders[p].whole = SaturatingAdd(folders[p].whole, f.whole);
    }
    return tree;
}

}  // namespace ombrel
