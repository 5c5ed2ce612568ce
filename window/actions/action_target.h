#pragma once
// What a row, a tile or a file stands for, as the actions on it need it: nothing here reads
// the disk.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "measure/fs/listing.h"
#include "measure/kept/kept.h"

namespace ombrel {

struct ActionTarget {
    enum class Kind { kFolder, kFile, kFiles };  // kFiles: a folder's loose files, as one row
    Kind kind = Kind::kFolder;
    // The folder whose rows were scanned, and the item's names below it ('/' between them;
    // for kFiles, the folder holding them, empty for the scanned folder's own).
    std::string folder;
    std::string relative;
    int64_t size = 0;
    int64_t dsize = 0;  // allocated; 0 when not counted
    // The item as the scan saw it; ino 0 when unknown (taken when the action starts then).
    dev_t dev = 0;
    ino_t ino = 0;
    bool exported = false;  // from an opened export: nothing on the disk to act on
    // A folder whose files hold no bytes: no "Files" row opens them, so the menu does.
    bool listFiles = false;
    // The tree that counted it, and its folder there (the item's own, or for files the one
    // holding them); the figures after a move follow from it.
    std::shared_ptr<const KeptTree> kept;
    uint32_t keptFolder = KeptTree::kNone;

    std::string Path() const { return relative.empty() ? folder : JoinPath(folder, relative); }
};

}  // namespace ombrel
