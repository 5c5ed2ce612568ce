// A kept tree with one folder's subtree walked anew: after a check walk found other figures
// there, going up from it still answers from memory, and with the new figures.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "measure/kept/kept_build.h"

namespace ombrel {

std::shared_ptr<const KeptTree> KeptAccess::Graft(const KeptTree& tree, const std::string& dirname,
                                                  const KeptTree& walked, size_t most) {
    using Folder = KeptTree::Folder;
    const uint32_t at = Locate(tree, dirname);
    if (at == KeptTree::kNoParent || at == 0 || walked.folders_.empty() || walked.all_ != tree.all_)
        return nullptr;

    // What the old subtree held, to know the new tree's size before making it.
    size_t dropped = 0, droppedNames = 0;
    std::vector<uint32_t> stack{at};
    while (!stack.empty()) {
        const Folder& f = tree.folders_[stack.back()];
        stack.pop_back();
        ++dropped;
        droppedNames += f.nameLen;
        for (uint32_t c = f.firstChild; c < f.firstChild + f.children; ++c) stack.push_back(c);
    }
    const size_t count = tree.folders_.size() - dropped + walked.folders_.size();
    // The graft point keeps its name; the walked root has none.
    const size_t nameTotal =
        tree.names_.size() - droppedNames + tree.folders_[at].nameLen + walked.names_.size();
    const size_t bytes = sizeof(KeptTree) + count * sizeof(Folder) + nameTotal + tree.root_.size() +
                         (tree.devs_.size() + walked.devs_.size()) * sizeof(dev_t);
    if (count >= (1u << 31) || nameTotal > UINT32_MAX || bytes > most) return nullptr;

    auto out = std::make_shared<KeptTree>();
    out->root_ = tree.root_;
    out->dev_ = tree.dev_;
    out->ino_ = tree.ino_;
    out->truncated_ = tree.truncated_ || walked.truncated_;
    out->all_ = tree.all_;
    out->devs_ = tree.devs_;
    std::vector<Folder>& folders = out->folders_;
    std::string& names = out->names_;
    folders.reserve(count);
    names.reserve(nameTotal);
    DevIndex devIndex(out->devs_);

    // Breadth first as Build lays a tree out; until its children are placed, a folder's
    // firstChild notes its source: its index in tree, or kWalked and its index in walked.
    constexpr uint32_t kWalked = 1u << 31;
    uint32_t placed = KeptTree::kNoParent;  // the graft point in the new tree
    const auto add = [&](const KeptTree& from, uint32_t i, uint32_t parent, uint32_t source,
                         std::string_view name) {
        Folder f = from.folders_[i];
        f.dev = f.ino ? devIndex(from.devs_[f.dev]) : 0;
        f.nameAt = static_cast<uint32_t>(names.size());
        f.nameLen = static_cast<uint16_t>(name.size());
        f.firstChild = source;
        f.children = 0;
        f.parent = parent;
        folders.push_back(f);
        names.append(name);
    };
    add(tree, 0, KeptTree::kNoParent, 0, tree.Name(0));
    for (uint32_t k = 0; k < folders.size(); ++k) {
        const uint32_t first = static_cast<uint32_t>(folders.size());
        const uint32_t source = folders[k].firstChild;
        const KeptTree& from = source & kWalked ? walked : tree;
        const Folder& s = from.folders_[source & ~kWalked];
        for (uint32_t c = s.firstChild; c < s.firstChild + s.children; ++c) {
            if (&from == &tree && c == at) {
                placed = static_cast<uint32_t>(folders.size());
                add(walked, 0, k, kWalked, tree.Name(c));
            } else {
                add(from, c, k, &from == &walked ? kWalked | c : c, from.Name(c));
            }
        }
        folders[k].firstChild = first;
        folders[k].children = static_cast<uint32_t>(folders.size()) - first;
    }

    // Each ancestor's sum takes the difference, up to a dot folder, which its parent does not
    // count (but in a tree of all folders). A saturated sum stays so: what it held is not known.
    const auto counted = [&](uint32_t c) { return out->all_ || names[folders[c].nameAt] != '.'; };
    for (int64_t Folder::*figure : {&Folder::whole, &Folder::dwhole}) {
        int64_t was = tree.folders_[at].*figure, now = folders[placed].*figure;
        for (uint32_t c = placed; c != 0 && was != now && counted(c);) {
            Folder& p = folders[folders[c].parent];
            const int64_t before = p.*figure;
            if (before != INT64_MAX) {
                int64_t sum;
                p.*figure = __builtin_add_overflow(before - was, now, &sum) ? INT64_MAX : sum;
            }
            was = before;
            now = p.*figure;
            c = folders[c].parent;
        }
    }
    // Counts alike; the newest time below an ancestor can only be told to have grown.
    uint64_t was = tree.folders_[at].count, now = folders[placed].count;
    const int64_t newest = folders[placed].newest;
    for (uint32_t c = placed; c != 0 && counted(c);) {
        Folder& p = folders[folders[c].parent];
        const uint64_t before = p.count;
        p.count = std::min(before - std::min(before, was) + now, KeptTree::kCountMax);
        p.newest = std::max(p.newest, newest);
        was = before;
        now = p.count;
        c = folders[c].parent;
    }
    // Its dot folders not entered likewise, up to a dot folder, which counts one to its parent.
    int64_t change = int64_t{folders[placed].hidden} - tree.folders_[at].hidden;
    for (uint32_t c = placed; c != 0 && change != 0 && names[folders[c].nameAt] != '.';) {
        c = folders[c].parent;
        folders[c].hidden = static_cast<uint32_t>(
            std::clamp<int64_t>(int64_t{folders[c].hidden} + change, 0, UINT32_MAX));
    }
    return out;
}

}  // namespace ombrel
