#pragma once
// Where below a walk's root the mount points lie, read once per walk from
// /proc/self/mountinfo, so that the walk opens no automount point that nothing is mounted
// over (that would trigger the mount). The list is of this namespace and of the moment it was
// read: which file system a folder is on, the walk learns from the folder itself (a device
// other than its parent's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class MountTrie {
public:
    // Mount points strictly below root (an absolute, resolved path) into out, null when there
    // are none (the walk's common case is then a null test). False when the list cannot be
    // read: the walk must then look at every folder's file system.
    static bool Below(const std::string& resolvedRoot, std::unique_ptr<MountTrie>& out);
    // Parsing split out for tests: the text of a mountinfo file.
    static std::unique_ptr<MountTrie> Parse(std::string_view mountinfo,
                                            const std::string& resolvedRoot);

    // The node for a child folder of this one, or null when no mount point lies at or below it.
    const MountTrie* Child(std::string_view name) const;
    bool mountPoint() const { return mountPoint_; }  // something is or was mounted here
    bool skip() const { return skip_; }              // the last mount here is an automount point

private:
    void Insert(std::string_view relative, bool automount);

    std::string name_;
    bool mountPoint_ = false;
    bool skip_ = false;
    std::vector<std::unique_ptr<MountTrie>> children_;
};

// One line of /proc/self/mountinfo: the mount's id (statx's STATX_MNT_ID), where it is mounted
// (escapes undone), its file system type and whether this mount is read only.
struct MountLine {
    uint64_t id = 0;
    std::string point;
    std::string type;
    bool readOnly = false;
};
// False for a line that is not a mount's.
bool ParseMountLine(std::string_view line, MountLine& out);
// The text of /proc/self/mountinfo; false when it cannot be read.
bool ReadMountInfo(std::string& text);

// True when the folder open at fd lies on a kernel pseudo file system. Both throw
// std::system_error when a filter refuses every way to learn the file system.
bool OnPseudoFileSystem(int fd);

// How the walk takes the folder open at fd. kNotWalked: a pseudo file system, or an automount
// map whose folders would mount what they stand for when entered. kAskedAfresh: FUSE or a
// network file system, which may answer a stat from a cache of its own (bindfs with
// attr_timeout, NFS attribute caching) after the file changed.
enum class FsWalk { kWalked, kAskedAfresh, kNotWalked };
FsWalk HowToWalk(int fd);

inline bool NotWalked(int fd) { return HowToWalk(fd) == FsWalk::kNotWalked; }

}  // namespace ombrel
