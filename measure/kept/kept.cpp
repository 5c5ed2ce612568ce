#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "measure/fs/listing.h"
#include "measure/kept/kept_build.h"
#include "measure/saturating.h"

namespace ombrel {
namespace {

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
           root_.capacity() + devs_.capacity() * sizeof(dev_t);
}

namespace {

// A record among its siblings while they are sorted by name. The first eight bytes of the name,
// as one big-endian number padded with zeros, order two names whenever the numbers differ;
// only names alike that far are compared whole, so most comparisons read no name at all.
struct Keyed {
    uint64_t key;
    KeptRec* rec;
};

uint64_t NameKey(std::string_view name) {
    unsigned char b[8] = {};
    if (name.size() >= 8)
        std::memcpy(b, name.data(), 8);
    else
        for (size_t i = 0; i < name.size(); ++i) b[i] = static_cast<unsigned char>(name[i]);
    uint64_t key = 0;
    for (const unsigned char c : b) key = key << 8 | c;
    return key;
}

// What the build takes per record beside the record: its folder in the tree, its place in the
// groups of children and its group's end.
constexpr size_t kFolderBytes = 72;
constexpr size_t kBuildBytes = kFolderBytes + sizeof(Keyed) + sizeof(uint32_t);
// A chunk's entry in its arena's list, whose capacity may double, and the old one beside it.
constexpr size_t kChunkBytes = 3 * 3 * sizeof(size_t);

}  // namespace

uint32_t DevIndex::operator()(dev_t dev) {
    if (last_ < devs_.size() && devs_[last_] == dev) return last_;
    const auto at = std::find(devs_.begin(), devs_.end(), dev);
    last_ = static_cast<uint32_t>(at - devs_.begin());
    if (at == devs_.end()) devs_.push_back(dev);
    return last_;
}

KeptBudget::KeptBudget(size_t ceiling, size_t rootLen, unsigned arenas)
    : ceiling(ceiling), chunk(std::clamp<size_t>(ceiling / 64, 256, 64 * 1024)) {
    // The tree with its shared count, its root's path, the names' end, the last group's end,
    // a few devices, and the walk's arenas with the list the build gets them in.
    used.store(sizeof(KeptTree) + 32 + rootLen + 1 + 32 + sizeof(uint32_t) + 16 * sizeof(dev_t) +
                   arenas * (sizeof(KeptArena) + sizeof(KeptArena*)),
               std::memory_order_relaxed);
}

size_t KeptBudget::Take(size_t bytes, size_t block) {
    size_t now = used.load(std::memory_order_relaxed);
    for (;;) {
        if (now > ceiling || ceiling - now < bytes) return 0;
        const size_t take = std::max(bytes, std::min(block, ceiling - now));
        if (used.compare_exchange_weak(now, now + take, std::memory_order_relaxed)) return take;
    }
}

void KeptBudget::Lower(uint32_t to) {
    uint32_t now = level.load(std::memory_order_relaxed);
    while (to < now && !level.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

bool KeptArena::Take(size_t bytes) {
    if (allowance_ < bytes) {
        const size_t got = budget_->Take(bytes - allowance_, budget_->chunk);
        if (got == 0) return false;
        allowance_ += got;
    }
    allowance_ -= bytes;
    return true;
}

KeptRec* KeptArena::Refuse(uint32_t depth) {
    // Full: nothing at this depth or deeper is kept any more.
    budget_->truncated.store(true, std::memory_order_relaxed);
    budget_->Lower(depth > 0 ? depth - 1 : 0);
    return nullptr;
}

KeptRec* KeptArena::Add(KeptRec* parent, std::string_view name, uint8_t flags, uint32_t depth) {
    KeptBudget& b = *budget_;
    // No file system gives such a name, but an export may hold one: it is left out as the
    // ceiling leaves folders out, and the file answers for it.
    if (name.size() > kKeptNameMax) return Refuse(depth);
    if (depth > b.level.load(std::memory_order_relaxed)) {
        if (!b.truncated.load(std::memory_order_relaxed))
            b.truncated.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    const size_t need = Footprint(name.size());
    // Its folder in the tree and the build's work on it, beside its place here.
    const size_t later = kBuildBytes + name.size();
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
        // The last room left takes chunks of one record.
        size_t size = std::max(need, b.chunk);
        if (!Take(size + kChunkBytes + later)) {
            size = need;
            if (!Take(size + kChunkBytes + later)) return Refuse(depth);
        }
        chunks_.push_back({std::unique_ptr<char[]>(new char[size]), 0, size});
    } else if (!Take(later)) {
        return Refuse(depth);
    }
    Chunk& c = chunks_.back();
    char* at = c.mem.get() + c.used;
    c.used += need;
    if (!name.empty()) std::memcpy(at + sizeof(KeptRec), name.data(), name.size());
    ++count_;
    nameBytes_ += name.size();
    return new (at)
        KeptRec{parent, 0,   {0},      0, {0}, 0, 0, 0, {0}, static_cast<uint16_t>(name.size()),
                flags,  {0}, {kNoTime}};
}

uint32_t KeptTree::Child(uint32_t parent, std::string_view name, uint32_t nth) const {
    const Folder& p = folders_[parent];
    const uint32_t end = p.firstChild + p.children;
    uint32_t lo = p.firstChild, hi = end;
    while (lo < hi) {  // the first not below name
        const uint32_t mid = lo + (hi - lo) / 2;
        if (Name(mid) < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (nth >= end - lo || Name(lo + nth) != name) return kNoParent;
    return lo + nth;
}

bool KeptAccess::Matchable(const std::string& path) {
    bool absolute;
    std::vector<std::string_view> names;
    return Names(path, absolute, names);
}

uint32_t KeptAccess::Inside(const KeptTree& tree, const std::vector<std::string_view>& root,
                            const std::vector<std::string_view>& dir) {
    if (dir.size() < root.size() || !std::equal(root.begin(), root.end(), dir.begin()))
        return KeptTree::kNoParent;
    uint32_t f = 0;
    for (size_t k = root.size(); k < dir.size(); ++k) {
        f = tree.Child(f, dir[k]);
        if (f == KeptTree::kNoParent || tree.folders_[f].flags) return KeptTree::kNoParent;
    }
    return f;
}

uint32_t KeptAccess::Locate(const KeptTree& tree, const std::string& dirname) {
    bool rootAbsolute, dirAbsolute;
    std::vector<std::string_view> root, dir;
    if (tree.folders_.empty() || !Names(tree.root_, rootAbsolute, root) ||
        !Names(dirname, dirAbsolute, dir) || rootAbsolute != dirAbsolute)
        return KeptTree::kNoParent;
    return Inside(tree, root, dir);
}

KeptAccess::Plan KeptAccess::PlanFor(const KeptTree& tree, const std::string& dirname,
                                     const std::vector<std::string>& dc, bool all) {
    Plan plan;
    if (tree.folders_.empty() || tree.all_ != all) return plan;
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
                plan.upDSum = tree.folders_[0].dwhole;
                plan.upCount = tree.folders_[0].count;
                plan.upNewest = tree.folders_[0].newest;
                plan.upHidden = tree.folders_[0].hidden;
            }
            break;
        }
        return plan;
    }

    const uint32_t f = Inside(tree, root, dir);
    if (f == KeptTree::kNoParent) return plan;
    // Another folder at dirname now (a mount placed over it, one renamed and another made in
    // its place) has other loose files and subfolders: all of it is walked.
    struct stat here {};
    if (stat(dirname.c_str(), &here) == 0 && !tree.Same(f, here.st_dev, here.st_ino)) return plan;
    plan.kind = Plan::Kind::kInside;
    plan.sums.assign(dc.size() + 1, 0);
    plan.dsums.assign(dc.size() + 1, 0);
    plan.counts.assign(dc.size() + 1, 0);
    plan.newest.assign(dc.size() + 1, kNoTime);
    plan.hidden.assign(dc.size() + 1, 0);
    // Allocated, the loose files are what the folder holds besides its own blocks and its
    // subfolders'; a dot subfolder of the root was entered, and counts only its own (but in a
    // tree of all folders).
    const bool dotsApart = f == 0 && !tree.all_;
    const KeptTree::Folder& at = tree.folders_[f];
    int64_t dfiles = at.dwhole - std::min<int64_t>(at.dwhole, here.st_blocks * 512);
    plan.walk.assign(dc.size(), false);
    for (size_t i = 0; i < dc.size(); ++i) {
        const std::string_view name = FileNamePart(dc[i]);
        if (name.empty()) continue;
        uint32_t c = tree.Child(f, name);
        // A folder the tree knows may have been replaced since, by a link, another folder or a
        // mount placed over it: only the same folder still takes its figures.
        struct stat st;
        const int statError = lstat(dc[i].c_str(), &st) == 0 ? 0 : errno;
        const bool isDir = statError == 0 && S_ISDIR(st.st_mode);
        if (!isDir || (c != KeptTree::kNoParent && !tree.Same(c, st.st_dev, st.st_ino)))
            c = KeptTree::kNoParent;
        bool walk;
        if (dotsApart && name[0] == '.' && c != KeptTree::kNoParent)
            dfiles -= std::min<int64_t>(dfiles, st.st_blocks * 512);
        if (c != KeptTree::kNoParent) {
            walk = tree.folders_[c].flags & kNameOnly;
            plan.sums[i] = tree.folders_[c].whole;
            plan.dsums[i] = tree.folders_[c].dwhole;
            plan.counts[i] = tree.folders_[c].count;
            plan.newest[i] = tree.folders_[c].newest;
            plan.hidden[i] = tree.folders_[c].hidden;
        } else {
            if (statError == 0 && !isDir) {  // a link: a row of its own blocks
                plan.dsums[i] = st.st_blocks * 512;
                dfiles -= std::min(dfiles, plan.dsums[i]);
            }
            // Unknown here: a link to a folder counts 0 as the walk would give it; a folder
            // made since the tree, or left out by the ceiling, is walked.
            walk = isDir || (statError != 0 && statError != ENOENT && statError != ENOTDIR);
            if (statError == 0 && !isDir) {
                plan.counts[i] = 1;
                plan.newest[i] = st.st_mtim.tv_sec;
            }
        }
        if (walk) {
            plan.walk[i] = true;
            plan.sums[i] = 0;
            plan.dsums[i] = 0;
            plan.counts[i] = 0;
            plan.newest[i] = kNoTime;
            plan.hidden[i] = 0;
            ++plan.walks;
        }
    }
    for (uint32_t c = at.firstChild; c < at.firstChild + at.children; ++c)
        if (!(dotsApart && tree.Name(c).starts_with('.')))
            dfiles -= std::min(dfiles, tree.folders_[c].dwhole);
    plan.sums[dc.size()] = tree.folders_[f].loose;
    plan.dsums[dc.size()] = dfiles;
    // The loose files' count is what the folder holds besides itself and its subfolders (those
    // the ceiling left out too); their time is not kept.
    plan.counts[dc.size()] = LooseCount(tree, f);
    return plan;
}

uint64_t KeptAccess::LooseCount(const KeptTree& tree, uint32_t f) {
    const KeptTree::Folder& at = tree.folders_[f];
    uint64_t loose = at.count > 0 ? at.count - 1 : 0;
    for (uint32_t c = at.firstChild; c < at.firstChild + at.children; ++c) {
        const uint64_t sub =
            !tree.all_ && tree.Name(c).starts_with('.') ? 1 : tree.folders_[c].count;
        loose -= std::min(loose, sub);
    }
    return loose;
}

size_t KeptAccess::GraftBytes(const KeptTree& graft) {
    return (graft.folders_.size() - 1) * sizeof(KeptTree::Folder) + graft.names_.size();
}

std::shared_ptr<const KeptTree> KeptAccess::Build(std::string root, dev_t dev, ino_t ino,
                                                  const std::vector<const KeptArena*>& arenas,
                                                  const KeptTree* graft, bool graftAll,
                                                  bool truncated, std::vector<uint32_t>* placed,
                                                  uint8_t rules) {
    using Folder = KeptTree::Folder;
    static_assert(sizeof(Folder) == kFolderBytes);
    size_t n = 0, nameTotal = 0;
    for (const KeptArena* a : arenas) {
        n += a->count();
        nameTotal += a->nameBytes();
    }
    size_t count = n;
    const KeptTree* const old = graft && graftAll ? graft : nullptr;  // grafted whole
    if (old) {
        count += old->folders_.size() - 1;  // its root is the graft record
        nameTotal += old->names_.size();
    }
    // Old folders are told apart from records by this bit where a folder's source is noted.
    constexpr uint32_t kOld = 1u << 31;
    if (n == 0 || count >= kOld || nameTotal > UINT32_MAX) return nullptr;

    // Ids in the arenas' order, which makes the first record, the root, 0. Only what the
    // budget counted is allocated here: the groups' ends and the groups.
    KeptRec* top = nullptr;
    uint32_t next = 0;
    const auto each = [&](auto&& f) {
        for (const KeptArena* a : arenas) a->ForEach(f);
    };
    each([&](KeptRec* r) {
        if (!top) top = r;
        r->id = next++;
    });

    // Children by parent: count, place, and sort each group by name, as lookups expect.
    std::vector<uint32_t> end(n + 1, 0);
    each([&](KeptRec* r) {
        if (r != top) ++end[r->parent->id + 1];
    });
    for (size_t p = 1; p <= n; ++p) end[p] += end[p - 1];
    std::vector<Keyed> grouped(n - 1);
    each([&](KeptRec* r) {
        if (r != top) grouped[end[r->parent->id]++] = {NameKey(r->name()), r};
    });
    // Now end[p] is where p's group ends, and the group before it ends where p's begins.
    for (size_t p = 0; p < n; ++p) {
        const uint32_t begin = p == 0 ? 0 : end[p - 1];
        if (end[p] - begin > 1)
            std::sort(grouped.begin() + begin, grouped.begin() + end[p],
                      [](const Keyed& a, const Keyed& b) {
                          if (a.key != b.key) return a.key < b.key;
                          const int c = a.rec->name().compare(b.rec->name());
                          // An export may repeat a name.
                          return c < 0 || (c == 0 && a.rec->id < b.rec->id);
                      });
    }

    auto tree = std::make_shared<KeptTree>();
    tree->root_ = std::move(root);
    tree->dev_ = dev;
    tree->ino_ = ino;
    tree->truncated_ = truncated || (graft && (graft->truncated_ || !graftAll));
    tree->ruled_ = rules & kRuled;
    tree->all_ = rules & kAll;
    const bool all = tree->all_;
    std::vector<Folder>& folders = tree->folders_;
    std::string& names = tree->names_;
    folders.reserve(count);
    names.reserve(nameTotal);

    // Until its children are placed, a folder's firstChild notes where they come from: its
    // record's id, or kOld and its index in graft. Its whole is complete already when kDone;
    // kAllOf marks the graft record that takes graft's folders.
    constexpr uint8_t kDone = 0x80, kAllOf = 0x40;
    DevIndex devIndex(tree->devs_);
    const auto add = [&](std::string_view nm, int64_t whole, int64_t loose, int64_t dwhole,
                         uint64_t n, int64_t newest, uint32_t hidden, uint8_t flags,
                         uint32_t parent, uint32_t source, dev_t fdev, ino_t fino) {
        folders.push_back({whole, loose, dwhole, fino, newest, std::min(n, KeptTree::kCountMax),
                           nm.size(), flags, static_cast<uint32_t>(names.size()), source, 0, parent,
                           fino ? devIndex(fdev) : 0, hidden});
        names.append(nm);
    };
    if (placed) placed->assign(n, KeptTree::kNone);
    const auto addRec = [&](const KeptRec* r, uint32_t parent) {
        if (placed) (*placed)[r->id] = static_cast<uint32_t>(folders.size());
        if (r->flags & kGraft) {
            const Folder& g = graft->folders_[0];
            add(r->name(), g.whole, g.loose, g.dwhole, g.count, g.newest, g.hidden,
                g.flags | kDone | (old ? kAllOf : 0), parent, r->id,
                g.ino ? graft->devs_[g.dev] : 0, g.ino);
        } else {
            const uint8_t flags = r->flags & (kNameOnly | kOpaque);
            const int64_t whole = SaturatingAdd(r->loose, r->below.load(std::memory_order_relaxed));
            const int64_t dwhole =
                SaturatingAdd(r->dloose, r->dbelow.load(std::memory_order_relaxed));
            const uint64_t n = r->count.load(std::memory_order_relaxed);
            add(r->name(), flags ? 0 : whole, r->loose, flags & kOpaque ? r->dloose : dwhole,
                flags ? 1 : n, r->newest.load(std::memory_order_relaxed),
                r->hidden.load(std::memory_order_relaxed), flags, parent, r->id, r->dev,
                flags ? 0 : r->ino);
        }
    };
    const auto addOldChildren = [&](uint32_t at, uint32_t parent) {
        const Folder& o = old->folders_[at];
        for (uint32_t c = o.firstChild; c < o.firstChild + o.children; ++c) {
            const Folder& f = old->folders_[c];
            add(old->Name(c), f.whole, f.loose, f.dwhole, f.count, f.newest, f.hidden,
                f.flags | kDone, parent, kOld | c, f.ino ? old->devs_[f.dev] : 0, f.ino);
        }
    };

    // Breadth first, each folder's children right behind those of the folder before it. The
    // root is the folder the scan opened by path.
    addRec(top, KeptTree::kNoParent);
    folders[0].ino = ino;
    folders[0].dev = devIndex(dev);
    for (uint32_t k = 0; k < folders.size(); ++k) {
        const uint32_t first = static_cast<uint32_t>(folders.size());
        const uint32_t source = folders[k].firstChild;
        if (source & kOld) {
            addOldChildren(source & ~kOld, k);
        } else if (folders[k].flags & kAllOf) {
            addOldChildren(0, k);
        } else {
            for (uint32_t g = source == 0 ? 0 : end[source - 1]; g < end[source]; ++g)
                addRec(grouped[g].rec, k);
        }
        folders[k].firstChild = first;
        folders[k].children = static_cast<uint32_t>(folders.size()) - first;
    }

    // Whole sums bottom up, children before parents; an old folder's is complete already. A
    // dot folder is one not entered to its parent, but in a tree of all folders.
    for (size_t k = folders.size(); k-- > 1;) {
        const Folder& f = folders[k];
        Folder& p = folders[f.parent];
        if (p.flags & kDone) continue;
        const bool dot = names[f.nameAt] == '.';
        if (all || !dot) {
            p.whole = SaturatingAdd(p.whole, f.whole);
            p.dwhole = SaturatingAdd(p.dwhole, f.dwhole);
            p.count = std::min<uint64_t>(p.count + f.count, KeptTree::kCountMax);
            p.newest = std::max(p.newest, f.newest);
        } else {
            p.count = std::min<uint64_t>(p.count + 1, KeptTree::kCountMax);
        }
        if (!all) p.hidden = SaturatingAdd(p.hidden, dot ? 1u : f.hidden);
    }
    for (Folder& f : folders) f.flags &= kNameOnly | kOpaque;
    return tree;
}

}  // namespace ombrel
