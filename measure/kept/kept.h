#pragma once
// The folders a scan walked, kept so that a later scan inside them, or one level above them,
// takes from memory what it would otherwise walk again (MeasureOptions::keep and ::from, and
// AnswerFromKept, in scan.h).
//
// Immutable once made: any number of threads may read one tree at the same time without a
// lock, and a scan that moves elsewhere makes a new tree rather than changing one. Hold it as
// std::shared_ptr<const KeptTree>; the last holder frees it, on whatever thread that is.
//
// What it holds, per folder the walk met: the name's bytes, the parent (each folder's children
// lie next to each other, sorted by name, equal names as they were met), the regular files lying
// directly in it, and its whole sum as a row of its parent's scan (its files and its non-dot
// subfolders' whole sums, saturated). Dot folders that the walk rules did not enter are kept by
// name only; folders the walk could not open (unreadable, gone, replaced by a link, a pseudo or
// automount file system) count 0 and are not listed from memory. And each folder's device and inode
// as the walk opened it, so that one replaced since is known. With both sums, each folder's
// allocated bytes as a row (its own loose files' are told from it, its own blocks and its
// subfolders'). Its count of entries and their newest time as a row, and the dot folders a walk
// of it as a row would not enter. 72 bytes per folder plus its name.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// What keeping may take at any one time: the walk's records, the tree built from them and the
// build's own work, about 110 bytes a folder besides twice its name; the tree itself stays under
// half of it. Past it, the folders met later are left out (their sums still count in their
// kept ancestors'), and a scan into them walks. No tree at all when not even the root fits.
inline constexpr size_t kKeptCeiling = size_t{256} << 20;

class KeptTree {
public:
    const std::string& root() const { return root_; }  // the scanned folder, as it was given
    size_t folders() const { return folders_.size(); }
    size_t nameBytes() const { return names_.size(); }
    size_t bytes() const;                          // all the memory it holds, itself included
    bool truncated() const { return truncated_; }  // the ceiling left folders out
    // Walked with dot folders entered at every depth (MeasureOptions::all): sums hold them,
    // and no folder is kept by name only. A tree answers only scans of its own rule.
    bool all() const { return all_; }
    // Walked under the command line's other rules (MeasureOptions::Ruled): its sums are
    // that walk's, for a picture of it, never answers for a later scan.
    bool ruled() const { return ruled_; }

    // Reading the folders, for pictures of the tree (measure/map/): 0 is the root, whose parent
    // is kNone; a folder's children are firstChild() onwards, childCount() of them, by name.
    static constexpr uint32_t kNone = UINT32_MAX;
    std::string_view name(uint32_t i) const { return Name(i); }
    uint32_t parent(uint32_t i) const { return folders_[i].parent; }
    uint32_t firstChild(uint32_t i) const { return folders_[i].firstChild; }
    uint32_t childCount(uint32_t i) const { return folders_[i].children; }
    int64_t whole(uint32_t i) const { return folders_[i].whole; }
    int64_t loose(uint32_t i) const { return folders_[i].loose; }
    int64_t dwhole(uint32_t i) const { return folders_[i].dwhole; }
    // As a row of its parent: its entries as du --inodes counts them, itself included, and the
    // newest time among them (kNoTime when none was looked at).
    uint64_t count(uint32_t i) const { return folders_[i].count; }
    int64_t newest(uint32_t i) const { return folders_[i].newest; }
    // Dot folders below it that a walk of it as a row would not enter.
    uint32_t hidden(uint32_t i) const { return folders_[i].hidden; }
    // The figure a map or rows show: whole, or dwhole for allocated bytes.
    int64_t whole(uint32_t i, bool allocated) const {
        return allocated ? folders_[i].dwhole : folders_[i].whole;
    }
    // Entered and read: not a dot folder kept by name only, nor one that could not be read.
    bool read(uint32_t i) const { return folders_[i].flags == 0; }
    uint32_t child(uint32_t parent, std::string_view name) const { return Child(parent, name); }
    // The folder as the walk opened it; ino 0 when that is unknown.
    dev_t dev(uint32_t i) const { return folders_[i].ino == 0 ? 0 : devs_[folders_[i].dev]; }
    ino_t ino(uint32_t i) const { return folders_[i].ino; }

private:
    friend class KeptAccess;  // the scan's side: kept_build.h

    struct Folder {
        int64_t whole;  // 0 when kNameOnly or kOpaque
        int64_t loose;
        // Allocated, when the scan counted it: as a row of its parent (its own blocks and all
        // below it; for a folder kept by name only, its own), each inode once per row of the
        // scan; when kOpaque, its own as an export gives them, else 0.
        int64_t dwhole;
        uint64_t ino;  // 0 when unknown: not opened, or its file system would not tell
        int64_t newest;
        // In one word, to keep a folder at 72 bytes.
        uint64_t count : 40;  // 1 when kNameOnly or kOpaque; at most kCountMax
        uint64_t nameLen : 16;
        uint64_t flags : 8;
        uint32_t nameAt;  // in names_
        uint32_t firstChild;
        uint32_t children;
        uint32_t parent;  // kNoParent for the root
        uint32_t dev;     // in devs_
        uint32_t hidden;  // saturated
    };
    static constexpr uint64_t kCountMax = (uint64_t{1} << 40) - 1;
    static constexpr uint8_t kNameOnly = 1;  // a dot folder the walk rules did not enter
    static constexpr uint8_t kOpaque = 2;    // not read: counts 0, content unknown
    static constexpr uint32_t kNoParent = UINT32_MAX;

    std::string_view Name(uint32_t i) const {
        return {names_.data() + folders_[i].nameAt, folders_[i].nameLen};
    }
    // The nth (from 0) child of that name, in the order the folders were met; kNoParent when
    // none.
    uint32_t Child(uint32_t parent, std::string_view name, uint32_t nth = 0) const;
    // Whether folder i may still be the one st describes: the same device and inode, or an
    // identity it does not know.
    bool Same(uint32_t i, dev_t dev, ino_t ino) const {
        return folders_[i].ino == 0 || (folders_[i].ino == ino && devs_[folders_[i].dev] == dev);
    }

    std::string root_;
    dev_t dev_ = 0;  // of the root, to know it again from its parent
    ino_t ino_ = 0;
    bool truncated_ = false;
    bool all_ = false;
    bool ruled_ = false;
    // Breadth first from the root at 0, so parents come before their children.
    std::vector<Folder> folders_;
    std::string names_;
    std::vector<dev_t> devs_;  // the devices the folders lie on, each once
};

}  // namespace ombrel
