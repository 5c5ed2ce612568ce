#pragma once
// Which folders below a walk's root are automount points not yet mounted: opening one would
// trigger the mount and may wait on a network, so the walk must know before it opens them.
// Read once per walk from /proc/self/mountinfo. (Pseudo file systems are found as the walk
// crosses onto them, by the folder's own file system: a mount list cannot tell which of its
// mounts a later mount has hidden, nor reach below a path longer than PATH_MAX.)
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class MountTrie {
public:
    // Automount points strictly below root (an absolute, resolved path). Returns null when
    // there are none, so the walk's common case is a null test.
    static std::unique_ptr<MountTrie> Below(const std::string& resolvedRoot);
    // Parsing split out for tests: the text of a mountinfo file.
    static std::unique_ptr<MountTrie> Parse(std::string_view mountinfo,
                                            const std::string& resolvedRoot);

    // The node for a child folder of this one, or null when no mount point lies at or below it.
    const MountTrie* Child(std::string_view name) const;
    bool skip() const { return skip_; }

private:
    void Insert(std::string_view relative, bool skip);

    std::string name_;
    bool skip_ = false;
    std::vector<std::unique_ptr<MountTrie>> children_;
};

// True when the folder open at fd lies on a kernel pseudo file system.
bool OnPseudoFileSystem(int fd);

// True when the walk must not enter the folder open at fd: a pseudo file system, or an
// automount map whose folders would mount what they stand for when entered.
bool NotWalked(int fd);

}  // namespace ombrel
