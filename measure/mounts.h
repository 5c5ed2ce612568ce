#pragma once
// Which folders below a walk's root are mount points that must not be entered: kernel pseudo
// file systems (their sizes are no bytes on any disk) and automount points not yet mounted
// (entering one would trigger the mount and may wait on a network). Read once per walk from
// /proc/self/mountinfo, so the walk itself needs no system call per folder to know.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class MountTrie {
public:
    // Mount points strictly below root (an absolute, resolved path). Returns null when there
    // are none worth knowing about, so the walk's common case is a null test.
    static std::unique_ptr<MountTrie> Below(const std::string& resolvedRoot);
    // Parsing split out for tests: the text of a mountinfo file.
    static std::unique_ptr<MountTrie> Parse(std::string_view mountinfo,
                                            const std::string& resolvedRoot);

    // The node for a child folder of this one, or null when no mount point lies at or below it.
    const MountTrie* Child(std::string_view name) const;
    bool skip() const { return skip_; }

    static bool IsPseudoFsType(std::string_view type);

private:
    void Insert(std::string_view relative, bool skip);

    std::string name_;
    bool skip_ = false;
    std::vector<std::unique_ptr<MountTrie>> children_;
};

// True when the folder open at fd lies on a kernel pseudo file system.
bool OnPseudoFileSystem(int fd);

}  // namespace ombrel
