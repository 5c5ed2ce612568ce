#pragma once
// Moving a file or folder the scan found to the freedesktop.org trash, never deleting it.
//
// The item is reached from the scanned folder down, one name at a time, never through a link,
// and must still be the file the scan saw (device and inode). It is refused, nothing written,
// when it is `/`, the home folder or a folder above it, a mount point, a folder with a mount
// point below it, on a pseudo or read-only file system, not the user's to move (as rename
// would answer), the trash itself, inside the trash or holding it, or when no trash on its
// own mount can take it: the home trash when the item is on the home trash's mount, else the
// mount's top folder's .Trash/$uid (.Trash sticky, not a link) or .Trash-$uid. A trash folder
// is used only when it is no link, the user owns it and its mode is 0700; it is made when
// missing. Nothing is ever copied between file systems.
//
// The move writes info/NAME.trashinfo first (O_EXCL, flushed), then renames the item into
// files/NAME without replacing anything; when the rename fails the .trashinfo is removed. One
// rename, whatever the item holds. MoveToTrash checks everything again and moves through the
// descriptors it checked: a parent swapped for a link after CheckTrash is refused, one
// swapped during the move does not redirect it.
//
// Threads: any thread; no shared state. Blocking file-system I/O, so not on a UI thread. As
// root, the trash is root's own.
#include <sys/types.h>

#include <functional>
#include <string>

namespace ombrel {

struct TrashItem {
    // The scanned folder, an absolute path as the scan opened it (links in it are followed,
    // as the scan followed them).
    std::string folder;
    // The item below folder: names separated by '/', as the file system gave them. Empty for
    // folder itself, whose last name must then be no link.
    std::string relative;
    // The item as the scan saw it.
    dev_t dev = 0;
    ino_t ino = 0;
};

enum class TrashVerdict {
    kMovable,         // CheckTrash: the move would be tried
    kMoved,           // MoveToTrash: the item is in the trash
    kRoot,            // the item is `/`
    kHome,            // the home folder or a folder above it
    kMountPoint,      // something is mounted on the item
    kMountBelow,      // something is mounted below the item (error set: mounts unreadable)
    kPseudo,          // on a kernel pseudo file system
    kReadOnly,        // on a read-only file system or mount
    kChanged,         // not the file the scan saw, or gone (error ENOENT), or its path
                      // holds a link now (error ELOOP or ENOTDIR)
    kNotPermitted,    // the user may not take the item out of its folder (error)
    kTrashItself,     // the trash, inside it, or a folder that holds it
    kNoTrash,         // no trash on the item's mount (error: why one could not be made;
                      // EXDEV where the file system moves the item only by copying)
    kTrashNotUsable,  // the trash there is a link, or another user's, or open to others
    kFailed,          // a step failed (error); everything is as it was
};

// Refusals the window words on its own; kMovable, kMoved and kFailed are not.
inline bool Refused(TrashVerdict v) {
    return v != TrashVerdict::kMovable && v != TrashVerdict::kMoved && v != TrashVerdict::kFailed;
}

struct TrashOutcome {
    TrashVerdict verdict = TrashVerdict::kFailed;
    int error = 0;  // errno behind a refusal or failure; 0 when there is none
    // The trash folder (holding files/ and info/), an absolute path, once it was found: the
    // window grows a folder it shows that holds it. For kNoTrash, the one that could not be
    // made.
    std::string trash;
    std::string trashedAs;  // kMoved: the item's name in trash/files
};

// Everything MoveToTrash checks, writing nothing and making no folder.
TrashOutcome CheckTrash(const TrashItem& item);

// Test seams, called once the item and its trash are checked and open: beforeInfo before
// the .trashinfo is written, beforeMove between it and the rename.
struct TrashHooks {
    std::function<void()> beforeInfo;
    std::function<void()> beforeMove;
};

TrashOutcome MoveToTrash(const TrashItem& item, const TrashHooks* hooks = nullptr);

}  // namespace ombrel
