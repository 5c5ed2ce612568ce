/*
 * Tells what kind of file system an open folder is on, and which paths below a root are mount
 * points. The kind comes from comparing the statfs magic number with two fixed lists. For the
 * mount points, the mountinfo text is cut into lines and fields, and each path below the root
 * becomes a chain of nodes, one per component. Lines must go in the order read, since a later
 * mount on the same path overwrites the automount mark.
 */
#include "measure/fs/mounts.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "measure/fs/refused.h"

namespace ombrel {
namespace {

// Octal escapes (\040 for a blank and so on) as the kernel writes them in mount points.
std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A first digit of at most 3 keeps the value within a byte, \377 being 255. For \040 the
        // digits give 0, 32 and 0, a blank. A backslash with fewer than three characters after it
        // is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                     (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The file system type of the folder open at fd; false when the file system does not tell.
// Where a filter refuses fstatfs, statfs through /proc asks the same; without either there is
// no knowing whether the folder holds bytes on a disk.
bool FileSystemType(int fd, unsigned long& type) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) {
        // Kept before later calls can change errno: the exception carries the refusal of fstatfs,
        // not the error of the statfs tried after it.
        const int err = errno;
        if (!RefusedByFilter(Call::kFstatfs, err)) return false;
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (statfs(path, &fs) != 0) throw std::system_error(err, std::generic_category());
    }
    type = static_cast<unsigned long>(fs.f_type);
    return true;
}

// autofs is not among these, so OnPseudoFileSystem is false for an automount map and HowToWalk
// tests for it separately.
bool PseudoType(unsigned long type) {
    switch (type) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
        case PSTOREFS_MAGIC:
        case BPF_FS_MAGIC:
        case 0x62656570 /* configfs */:
        case EFIVARFS_MAGIC:
        case BINFMTFS_MAGIC:
        case 0x65735543 /* fusectl */:
        case SELINUX_MAGIC:
        case NSFS_MAGIC:
        case 0x19800202 /* mqueue */:
            return true;
        default:
            return false;
    }
}

bool CachingType(unsigned long type) {
    switch (type) {
        case 0x65735546 /* fuse, fuseblk */:
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case 0xFF534D42 /* cifs */:
        case 0xFE534D42 /* smb2 */:
        case 0x00C36400 /* ceph */:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case V9FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case 0x0BD00BD0 /* lustre */:
        case 0x13661366 /* orangefs */:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool OnPseudoFileSystem(int fd) {
    unsigned long type;
    return FileSystemType(fd, type) && PseudoType(type);
}

FsWalk HowToWalk(int fd) {
    unsigned long type;
    // A file system that does not tell its type is walked as an ordinary one.
    if (!FileSystemType(fd, type)) return FsWalk::kWalked;
    if (type == AUTOFS_SUPER_MAGIC || PseudoType(type)) return FsWalk::kNotWalked;
    return CachingType(type) ? FsWalk::kAskedAfresh : FsWalk::kWalked;
}

bool ReadMountInfo(std::string& text) {
    text.clear();
    const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16384];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, got);
    close(fd);
    // Only reaching the end counts as success: after a failed read, text may hold the first part
    // of the list.
    return got == 0 && !text.empty();
}

bool ParseMountLine(std::string_view line, MountLine& out) {
    // id parent major:minor root mountpoint options [optional...] - fstype source super
    std::vector<std::string_view> fields;
    for (size_t pos = 0; pos < line.size();) {
        const size_t sp = line.find(' ', pos);
        fields.push_back(line.substr(pos, sp == std::string_view::npos ? sp : sp - pos));
        if (sp == std::string_view::npos) break;
        pos = sp + 1;
    }
    // Optional fields start at index 6 and may be absent, so the separator has to be searched for;
    // with none it is at 6 and the type at 7.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 6 || dash + 1 >= fields.size()) return false;
    out.id = std::strtoull(std::string(fields[0]).c_str(), nullptr, 10);
    out.point = Unescape(fields[4]);
    out.type = std::string(fields[dash + 1]);
    const std::string_view options = fields[5];
    // The comma keeps a longer option name that merely begins with ro from matching.
    out.readOnly = options == "ro" || options.starts_with("ro,");
    return true;
}

bool MountTrie::Below(const std::string& resolvedRoot, std::unique_ptr<MountTrie>& out) {
    // out is null both on failure and when nothing is mounted below; only the return value tells
    // these apart.
    out.reset();
    std::string text;
    if (!ReadMountInfo(text)) return false;
    out = Parse(text, resolvedRoot);
    return true;
}

std::unique_ptr<MountTrie> MountTrie::Parse(std::string_view mountinfo,
                                            const std::string& resolvedRoot) {
    auto root = std::make_unique<MountTrie>();
    bool any = false;
    // With root /data the prefix is /data/, so /data itself and /database are passed over and
    // /data/usb leaves usb. Root / keeps its single slash.
    std::string prefix = resolvedRoot;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    MountLine mount;
    while (!mountinfo.empty()) {
        const size_t eol = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, eol);
        mountinfo = eol == std::string_view::npos ? std::string_view{} : mountinfo.substr(eol + 1);
        if (!ParseMountLine(line, mount)) continue;
        const std::string& point = mount.point;
        if (point.size() <= prefix.size() || point.compare(0, prefix.size(), prefix) != 0) continue;
        // Later lines are later mounts: one mounted on top of an automount point lifts the skip.
        root->Insert(std::string_view(point).substr(prefix.size()), mount.type == "autofs");
        any = true;
    }
    if (!any) return nullptr;
    return root;
}

void MountTrie::Insert(std::string_view relative, bool automount) {
    MountTrie* node = this;
    while (!relative.empty()) {
        const size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        relative =
            slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        if (part.empty()) continue;
        MountTrie* next = const_cast<MountTrie*>(node->Child(part));
        if (!next) {
            node->children_.push_back(std::make_unique<MountTrie>());
            // Each node has its own heap allocation, so this pointer stays valid when children_
            // grows.
            next = node->children_.back().get();
            next->name_ = std::string(part);
        }
        node = next;
    }
    // Only the last component's node is marked: for a/b, a merely leads to b unless a line names
    // it too.
    node->mountPoint_ = true;
    node->skip_ = automount;
}

const MountTrie* MountTrie::Child(std::string_view name) const {
    for (const auto& c : children_)
        if (c->name_ == name) return c.get();
    return nullptr;
}

}  // namespace ombrel
