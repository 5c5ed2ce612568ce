#include "measure/act/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "measure/act/trash_folder.h"
#include "measure/act/trash_info.h"
#include "measure/fs/mounts.h"
#include "measure/fs/open_beneath.h"

namespace ombrel {
namespace {

// Climbing needs only the right to search, not to read.
constexpr int kUpFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kMostNames = 10000;

// What the statfs magic numbers leave out: devtmpfs and hugetlbfs share tmpfs's or have
// no pages of files, autofs stands for mounts yet to come.
bool PseudoType(std::string_view type) {
    static constexpr std::array<std::string_view, 21> kTypes = {
        "proc",    "sysfs",      "devtmpfs", "devpts", "cgroup",    "cgroup2",    "debugfs",
        "tracefs", "securityfs", "pstore",   "bpf",    "configfs",  "efivarfs",   "binfmt_misc",
        "fusectl", "selinuxfs",  "nsfs",     "mqueue", "hugetlbfs", "rpc_pipefs", "autofs"};
    for (const auto t : kTypes)
        if (t == type) return true;
    return false;
}

TrashOutcome Verdict(TrashVerdict v, int err = 0) {
    TrashOutcome out;
    out.verdict = v;
    out.error = err;
    return out;
}

// The item reached, its parent open, and every check made.
struct Reached {
    UniqueFd parent;
    std::string name;
    Look item;
    std::string path;  // absolute
    OpenTrash trash;
};

bool PlainNames(std::string_view relative) {
    for (size_t pos = 0;;) {
        const size_t slash = relative.find('/', pos);
        const std::string_view name = relative.substr(pos, slash - pos);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        pos = slash + 1;
    }
}

// fd's folder and every one above it to `/`, or only those on its mount when sameMount. The
// highest one reached into top, when it is the top indeed: not when a step up failed.
bool Climb(int fd, bool sameMount, std::vector<Look>& chain, UniqueFd* top = nullptr) {
    UniqueFd cur(dup(fd));
    Look look;
    if (!cur.ok() || !LookAt(cur.get(), "", look)) return false;
    chain.push_back(look);
    for (;;) {
        if (sameMount && look.mountRoot) break;
        UniqueFd up(openat(cur.get(), "..", kUpFlags));
        Look upLook;
        if (!up.ok() || !LookAt(up.get(), "", upLook)) return false;
        if (upLook.Is(look) || (sameMount && !upLook.SameMount(look))) break;
        chain.push_back(upLook);
        cur = std::move(up);
        look = upLook;
    }
    if (top) *top = std::move(cur);
    return true;
}

// A path that no longer leads to the item: a name gone, or a link or a file in its way.
TrashVerdict Gone(int& err) {
    err = errno;
    return err == ENOENT || err == ELOOP || err == ENOTDIR || err == ESTALE ? TrashVerdict::kChanged
                                                                            : TrashVerdict::kFailed;
}

// 0 when this user may take the item out of its folder: write and search there, in a sticky
// folder the item or the folder the user's own, and for a folder, write on itself (its ".."
// changes); else the errno the rename would give.
int MayRemove(int parentFd, const std::string& name, const Look& parent, const Look& item) {
    if (faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    const uid_t me = geteuid();
    if ((parent.mode & S_ISVTX) && me != 0 && item.uid != me && parent.uid != me) return EPERM;
    if (S_ISDIR(item.mode) &&
        faccessat(parentFd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

bool InChain(const std::vector<Look>& chain, const Look& look) {
    for (const Look& l : chain)
        if (l.Is(look)) return true;
    return false;
}

// The home folder, and every folder above it.
bool HomeOrAbove(const Look& item) {
    std::vector<Look> chain;
    const char* env = getenv("HOME");
    for (const std::string& home : {HomeFolder(), std::string(env ? env : "")}) {
        if (home.empty() || home[0] != '/') continue;
        const UniqueFd fd(open(home.c_str(), kUpFlags));
        if (fd.ok()) Climb(fd.get(), false, chain);
    }
    return InChain(chain, item);
}

// The trash itself, inside it (chain: the item's folder and those above it on its mount), or
// a folder that holds it: a folder cannot go into itself.
bool HoldsOrInTrash(const Reached& r, const std::vector<Look>& chain) {
    Look trash;
    if (r.trash.dir.ok() && LookAt(r.trash.dir.get(), "", trash) &&
        (trash.Is(r.item) || InChain(chain, trash)))
        return true;
    std::vector<Look> above;
    if (r.trash.anchor.ok()) Climb(r.trash.anchor.get(), false, above);
    return InChain(above, r.item);
}

TrashVerdict Reach(const TrashItem& given, bool make, Reached& r, int& err) {
    std::string folder = given.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string relative = given.relative;
    if (folder.empty() || folder[0] != '/') return err = EINVAL, TrashVerdict::kFailed;
    if (relative.empty()) {
        if (folder == "/") return TrashVerdict::kRoot;
        const size_t slash = folder.find_last_of('/');
        relative = folder.substr(slash + 1);
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
    if (!PlainNames(relative)) return err = EINVAL, TrashVerdict::kFailed;

    // The scanned folder as the scan opened it; below it, never through a link.
    UniqueFd top(open(folder.c_str(), kUpFlags));
    if (!top.ok()) return Gone(err);
    const size_t slash = relative.find_last_of('/');
    r.name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos)
        r.parent = std::move(top);
    else
        r.parent.Reset(OpenBeneath(top.get(), relative.substr(0, slash).c_str()));
    if (!r.parent.ok() || !LookAt(r.parent.get(), r.name.c_str(), r.item)) return Gone(err);
    if (r.item.dev != given.dev || r.item.ino != given.ino) return TrashVerdict::kChanged;

    Look root, parent;
    const UniqueFd rootFd(open("/", kUpFlags));
    if (rootFd.ok() && LookAt(rootFd.get(), "", root) && root.Is(r.item))
        return TrashVerdict::kRoot;
    if (HomeOrAbove(r.item)) return TrashVerdict::kHome;
    if (!LookAt(r.parent.get(), "", parent)) return err = errno, TrashVerdict::kFailed;
    if (r.item.mountRoot || !r.item.SameMount(parent)) return TrashVerdict::kMountPoint;

    const std::string parentPath = FdPath(r.parent.get());
    r.path = parentPath.empty() ? (folder == "/" ? "" : folder) + "/" + relative
                                : (parentPath == "/" ? "" : parentPath) + "/" + r.name;
    std::vector<Look> chain;
    UniqueFd mountTop;
    Climb(r.parent.get(), true, chain, &mountTop);
    std::string topPath = mountTop.ok() ? FdPath(mountTop.get()) : std::string();

    // The mounts: below the item, and the item's own (type and read-only flag).
    std::string text;
    MountLine line, own;
    bool haveOwn = false;
    if (ReadMountInfo(text)) {
        const std::string below = r.path + "/";
        for (std::string_view rest = text; !rest.empty();) {
            const size_t eol = rest.find('\n');
            const std::string_view l = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
            if (!ParseMountLine(l, line)) continue;
            if (S_ISDIR(r.item.mode) && line.point.starts_with(below))
                return TrashVerdict::kMountBelow;
            if (parent.hasMount ? line.id == parent.mount : line.point == topPath) {
                own = line;
                haveOwn = true;
            }
        }
    } else if (S_ISDIR(r.item.mode)) {
        return err = errno ? errno : EIO, TrashVerdict::kMountBelow;
    }
    if (topPath.empty() && haveOwn) topPath = own.point;

    if (OnPseudoFileSystem(r.parent.get()) || (haveOwn && PseudoType(own.type)))
        return TrashVerdict::kPseudo;
    struct statvfs vfs;
    if ((fstatvfs(r.parent.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) ||
        (haveOwn && own.readOnly))
        return TrashVerdict::kReadOnly;
    if ((err = MayRemove(r.parent.get(), r.name, parent, r.item)) != 0)
        return TrashVerdict::kNotPermitted;

    // The trash is looked for first without making it, so that a refusal makes nothing.
    const int topFd = mountTop.ok() ? mountTop.get() : -1;
    TrashVerdict v = FindTrash(r.item, topFd, topPath, false, r.trash, err);
    if (v == TrashVerdict::kMovable && HoldsOrInTrash(r, chain)) return TrashVerdict::kTrashItself;
    if (v != TrashVerdict::kMovable || !make) return v;
    r.trash = OpenTrash{};
    v = FindTrash(r.item, topFd, topPath, true, r.trash, err);
    if (v == TrashVerdict::kMovable && HoldsOrInTrash(r, chain)) return TrashVerdict::kTrashItself;
    return v;
}

TrashOutcome Examine(const TrashItem& item, bool make, Reached& r) {
    int err = 0;
    TrashVerdict v;
    try {
        v = Reach(item, make, r, err);
    } catch (const std::system_error& e) {
        v = TrashVerdict::kFailed;
        err = e.code().value();
    }
    TrashOutcome out = Verdict(v, err);
    out.trash = r.trash.path;
    return out;
}

// renameat2 without replacing; where a file system cannot promise that, a plain rename
// after a look: the trash is the user's own, 0700, so no one else can put a name there.
int MoveNoReplace(int fromFd, const char* from, int toFd, const char* to) {
    if (renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    if (fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
}

}  // namespace

TrashOutcome CheckTrash(const TrashItem& item) {
    Reached r;
    return Examine(item, false, r);
}

TrashOutcome MoveToTrash(const TrashItem& item, const TrashHooks* hooks) {
    Reached r;
    TrashOutcome out = Examine(item, true, r);
    if (out.verdict != TrashVerdict::kMovable) return out;
    if (hooks && hooks->beforeInfo) hooks->beforeInfo();

    // Relative to the mount's top folder, so that the trash moves with a disk.
    std::string_view path = r.path;
    if (!r.trash.topdir.empty() && r.trash.topdir != "/" && path.starts_with(r.trash.topdir) &&
        path.size() > r.trash.topdir.size() + 1 && path[r.trash.topdir.size()] == '/')
        path.remove_prefix(r.trash.topdir.size() + 1);
    const std::string text = TrashInfoText(path, std::time(nullptr));
    const int files = r.trash.files.get();
    const int info = r.trash.info.get();

    bool firstMove = true;
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string name = TrashName(r.name, n);
        int err = WriteTrashInfo(info, name, text);
        if (err == EEXIST) continue;
        if (err != 0) return out.verdict = TrashVerdict::kFailed, out.error = err, out;
        if (std::exchange(firstMove, false) && hooks && hooks->beforeMove) hooks->beforeMove();
        err = MoveNoReplace(r.parent.get(), r.name.c_str(), files, name.c_str());
        if (err != 0) unlinkat(info, (name + ".trashinfo").c_str(), 0);
        if (err == EEXIST) continue;
        if (err != 0) {
            // EXDEV: a file system that moves some folders only by copying (overlayfs).
            out.verdict = err == ENOENT  ? TrashVerdict::kChanged
                          : err == EXDEV ? TrashVerdict::kNoTrash
                                         : TrashVerdict::kFailed;
            out.error = err;
            return out;
        }
        // The name could have been given to another file between the look and the rename:
        // then that one goes back where it was (or, failing that, stays restorable).
        Look moved;
        if (LookAt(files, name.c_str(), moved) && !moved.Is(r.item)) {
            err = MoveNoReplace(files, name.c_str(), r.parent.get(), r.name.c_str());
            if (err == 0) unlinkat(info, (name + ".trashinfo").c_str(), 0);
            out.verdict = err == 0 ? TrashVerdict::kChanged : TrashVerdict::kFailed;
            out.error = err;
            return out;
        }
        out.verdict = TrashVerdict::kMoved;
        out.trashedAs = name;
        return out;
    }
    out.verdict = TrashVerdict::kFailed;
    out.error = EEXIST;
    return out;
}

}  // namespace ombrel
