#include "measure/act/trash_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "measure/fs/refused.h"

namespace ombrel {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// $HOME when it describes this user; then $XDG_DATA_HOME is taken too. Under su or sudo
// without a login, both may still be another user's.
bool HomeFromEnvironment(std::string& home) {
    const char* h = std::getenv("HOME");
    struct stat st;
    if (!h || h[0] != '/' || stat(h, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    home = h;
    return true;
}

std::string DataHome() {
    std::string home;
    if (HomeFromEnvironment(home)) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        if (xdg && xdg[0] == '/') return xdg;
    } else {
        home = HomeFolder();
        if (home.empty()) return {};
    }
    return home + "/.local/share";
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A trash folder (strict: the trash itself, 0700) or its files/ or info/: no link, a folder,
// the user's own. Made 0700 when missing and make; when missing and not make, out stays
// closed and the answer is kMovable.
TrashVerdict OpenOwned(int parentFd, const char* name, bool make, bool strict, UniqueFd& out,
                       int& err) {
    out.Reset(openat(parentFd, name, kDirFlags));
    bool made = false;
    if (!out.ok() && errno == ENOENT) {
        if (!make) return TrashVerdict::kMovable;
        if (mkdirat(parentFd, name, 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return err = errno, TrashVerdict::kNoTrash;
        out.Reset(openat(parentFd, name, kDirFlags));
    }
    if (!out.ok()) {
        err = errno;
        return err == ELOOP || err == ENOTDIR ? TrashVerdict::kTrashNotUsable
                                              : TrashVerdict::kNoTrash;
    }
    Look look;
    if (!LookAt(out.get(), "", look)) return err = errno, TrashVerdict::kNoTrash;
    // Under a umask that takes the owner's bits away.
    if (made && (look.mode & 07777) != 0700 && fchmod(out.get(), 0700) == 0) look.mode = 0700;
    if (look.uid != geteuid() || (strict && (look.mode & 07777) != 0700))
        return err = EPERM, TrashVerdict::kTrashNotUsable;
    return TrashVerdict::kMovable;
}

// Where the trash is not made yet: can the user make it there?
TrashVerdict CanMake(int fd, int& err) {
    if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0) return TrashVerdict::kMovable;
    err = errno;
    return TrashVerdict::kNoTrash;
}

// files/ and info/ inside the trash open at out.dir, and the path it has.
TrashVerdict Finish(const Look& where, bool make, OpenTrash& out, int& err) {
    if (!out.dir.ok()) return TrashVerdict::kMovable;
    Look look;
    if (!LookAt(out.dir.get(), "", look)) return err = errno, TrashVerdict::kNoTrash;
    if (!look.SameMount(where)) return err = EXDEV, TrashVerdict::kNoTrash;
    out.anchor.Reset(dup(out.dir.get()));
    const std::string real = FdPath(out.dir.get());
    if (!real.empty()) out.path = real;
    for (const auto& [name, fd] : {std::pair{"files", &out.files}, std::pair{"info", &out.info}}) {
        const TrashVerdict v = OpenOwned(out.dir.get(), name, make, false, *fd, err);
        if (v != TrashVerdict::kMovable) return v;
        if (!fd->ok() && CanMake(out.dir.get(), err) != TrashVerdict::kMovable)
            return TrashVerdict::kNoTrash;
    }
    return TrashVerdict::kMovable;
}

// The home trash, when it is (or would be made) on the mount of `where`; false when not.
bool HomeTrash(const Look& where, bool make, OpenTrash& out, TrashVerdict& v, int& err) {
    const std::string data = DataHome();
    if (data.empty()) return false;
    // The nearest folder that is there on the way to the trash; links on the way are the
    // user's own choice and followed.
    std::vector<std::string> missing;
    std::string at = data;
    UniqueFd near(open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (!near.ok() && errno == ENOENT && at != "/") {
        missing.push_back(at.substr(at.find_last_of('/') + 1));
        at = Parent(at);
        near.Reset(open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!near.ok()) return false;
    Look look;
    const bool there = missing.empty() && LookAt(near.get(), "Trash", look);
    if (!there && !LookAt(near.get(), "", look)) return false;
    if (!look.SameMount(where)) return false;
    out.path = data + "/Trash";
    out.topdir.clear();
    if (!make && !there) {
        out.anchor = std::move(near);
        v = CanMake(out.anchor.get(), err);
        return true;
    }
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        if (mkdirat(near.get(), name->c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            v = TrashVerdict::kNoTrash;
            return true;
        }
        near.Reset(openat(near.get(), name->c_str(), kDirFlags));
        if (!near.ok()) {
            err = errno;
            v = TrashVerdict::kNoTrash;
            return true;
        }
    }
    v = OpenOwned(near.get(), "Trash", make, true, out.dir, err);
    if (v == TrashVerdict::kMovable) v = Finish(where, make, out, err);
    return true;
}

TrashVerdict TopdirTrash(const Look& where, int topFd, const std::string& topPath, bool make,
                         OpenTrash& out, int& err) {
    const std::string uid = std::to_string(geteuid());
    out.topdir = topPath;
    // A shared .Trash holds a folder per user; it counts only when sticky and no link.
    UniqueFd shared(openat(topFd, ".Trash", kDirFlags));
    Look look;
    if (shared.ok() && LookAt(shared.get(), "", look) && (look.mode & S_ISVTX)) {
        int e = 0;
        if (OpenOwned(shared.get(), uid.c_str(), make, true, out.dir, e) ==
                TrashVerdict::kMovable &&
            (out.dir.ok() || CanMake(shared.get(), e) == TrashVerdict::kMovable)) {
            out.path = topPath + "/.Trash/" + uid;
            if (!out.dir.ok()) out.anchor = std::move(shared);
            const TrashVerdict v = Finish(where, make, out, e);
            if (v == TrashVerdict::kMovable) return v;
        }
        out = OpenTrash{};
        out.topdir = topPath;
    }
    const std::string own = ".Trash-" + uid;
    out.path = topPath + "/" + own;
    TrashVerdict v = OpenOwned(topFd, own.c_str(), make, true, out.dir, err);
    if (v != TrashVerdict::kMovable) return v;
    if (!out.dir.ok()) {
        out.anchor.Reset(dup(topFd));
        return CanMake(topFd, err);
    }
    return Finish(where, make, out, err);
}

}  // namespace

bool LookAt(int dirFd, const char* name, Look& out) {
    struct statx st {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (!Statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, st)) return false;
    out.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    out.ino = st.stx_ino;
    out.mode = st.stx_mode;
    out.uid = st.stx_uid;
    out.hasMount = (st.stx_mask & STATX_MNT_ID) != 0;
    out.mount = st.stx_mnt_id;
    out.mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                    (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (!(st.stx_mask & STATX_UID)) {
        // The fstatat road fills no owner.
        struct stat s;
        if (!StatAt(dirFd, name, flags & ~AT_NO_AUTOMOUNT, s)) return false;
        out.uid = s.st_uid;
    }
    return true;
}

std::string FdPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buf(4096, '\0');
    const ssize_t got = readlink(link.c_str(), buf.data(), buf.size());
    if (got <= 0 || static_cast<size_t>(got) >= buf.size() || buf[0] != '/') return {};
    buf.resize(static_cast<size_t>(got));
    // A folder removed meanwhile reads " (deleted)": that path is no longer its own.
    if (buf.ends_with(" (deleted)")) return {};
    return buf;
}

std::string HomeFolder() {
    std::string home;
    if (HomeFromEnvironment(home)) return home;
    std::vector<char> buf(16384);
    passwd pw;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return found->pw_dir;
}

TrashVerdict FindTrash(const Look& where, int topFd, const std::string& topPath, bool make,
                       OpenTrash& out, int& err) {
    err = 0;
    TrashVerdict v;
    if (HomeTrash(where, make, out, v, err)) return v;
    out = OpenTrash{};
    if (topPath.empty()) return err = ENOENT, TrashVerdict::kNoTrash;
    return TopdirTrash(where, topFd, topPath, make, out, err);
}

}  // namespace ombrel
