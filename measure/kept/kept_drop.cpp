// A kept tree after something it counts went to the trash: the figures follow at once, without
// a walk, and going up or back still answers from memory.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "measure/kept/kept_build.h"
#include "measure/saturating.h"

namespace ombrel {

std::shared_ptr<const KeptTree> KeptAccess::Without(const KeptTree& tree, uint32_t folder,
                                                    bool gone, int64_t bytes, int64_t dbytes,
                                                    uint32_t into) {
    if (folder >= tree.folders_.size()) return nullptr;
    auto copy = std::make_shared<KeptTree>(tree);
    KeptTree::Folder& f = copy->folders_[folder];
    // Files leave a count the check walk gives; a folder takes its own with it.
    uint64_t count = 0;
    if (gone) {
        count = f.count;
        f.count = 1;
        // What it counted among its parent's dot folders not entered: itself when one, else
        // its own; on up to a dot folder, which still counts one.
        const auto dot = [&](uint32_t i) { return copy->Name(i).starts_with('.'); };
        uint32_t drop = dot(folder) ? 1 : f.hidden;
        f.hidden = 0;
        for (uint32_t i = folder; drop > 0 && i != 0 && !(i != folder && dot(i));) {
            i = copy->folders_[i].parent;
            KeptTree::Folder& up = copy->folders_[i];
            up.hidden -= std::min(up.hidden, drop);
        }
        bytes = f.whole;
        dbytes = f.dwhole;
        f.loose = 0;
        // Named only: a folder of that name and inode again (restored) is walked, not answered.
        f.flags = kNameOnly;
    } else {
        f.loose -= std::min(f.loose, bytes);
    }
    // Sums saturate, so one past the true figure is all a drop can leave; a check walk follows.
    for (uint32_t i = folder; i != KeptTree::kNoParent; i = copy->folders_[i].parent) {
        KeptTree::Folder& up = copy->folders_[i];
        up.whole -= std::min(up.whole, bytes);
        up.dwhole -= std::min(up.dwhole, dbytes);
        if (i != folder) up.count -= std::min(up.count, count);
    }
    if (into >= copy->folders_.size()) return copy;
    for (uint32_t i = into; i != KeptTree::kNoParent; i = copy->folders_[i].parent) {
        KeptTree::Folder& up = copy->folders_[i];
        up.whole = SaturatingAdd(up.whole, bytes);
        up.dwhole = SaturatingAdd(up.dwhole, dbytes);
        up.count += count;
    }
    return copy;
}

}  // namespace ombrel
