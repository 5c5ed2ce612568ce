/*
 * Reads folders' raw getdents64 records to find the folders in them. Both public functions wrap a
 * worker that may throw, and turn an exception into their "cannot tell" answer. Scan stops at the
 * first folder and follows no link, while List reads to the end and follows links; both ask StatAt
 * about an entry only where its record does not settle the matter.
 */
#include "measure/fs/subfolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>

#include "measure/fs/mounts.h"
#include "measure/fs/refused.h"
#include "measure/fs/unique_fd.h"

namespace ombrel {

namespace {

// Checks run from the least intrusive on: the handle's type first, then whether its file system is
// walked at all, and only then is the folder opened for reading.
Subfolders Scan(const std::string& path) {
    // A handle that opens nothing yet: no automount is triggered, no link followed.
    const UniqueFd at{open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    if (at.get() < 0 || fstat(at.get(), &st) != 0 || S_ISLNK(st.st_mode))
        return Subfolders::kUnknown;
    if (!S_ISDIR(st.st_mode)) return Subfolders::kNone;
    if (HowToWalk(at.get()) == FsWalk::kNotWalked) return Subfolders::kUnknown;
    // An O_PATH handle cannot be read, so the folder is opened again. Going through the handle
    // rather than path keeps it the folder just checked, even if path was renamed meanwhile.
    const UniqueFd dir{
        openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (dir.get() < 0) return Subfolders::kUnknown;
    constexpr size_t kBufferSize = 16 * 1024;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    bool link = false;
    for (;;) {
        const long got = ReadEntries(dir.get(), buf.get(), kBufferSize);
        if (got < 0) return Subfolders::kUnknown;
        if (got == 0) break;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf.get() + off);
            // Records vary in length, so d_reclen leads to the next one. Stepping before any
            // continue keeps a skipped entry from being read forever.
            off += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat entry;
                // An entry that cannot be looked at, such as one deleted since the read, counts as
                // nothing.
                if (!StatAt(dir.get(), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, entry))
                    continue;
                // DT_REG here just means neither a folder nor a link.
                type = S_ISDIR(entry.st_mode) ? DT_DIR : S_ISLNK(entry.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) return Subfolders::kSome;
            // A link is only remembered, since a folder further on still gives a sure answer:
            // link, file, folder ends as kSome, but link, file alone as kUnknown.
            link |= type == DT_LNK;
        }
    }
    return link ? Subfolders::kUnknown : Subfolders::kNone;
}

// Appends to names without clearing it, so after a failure partway it still holds the folders
// found before that.
bool List(const std::string& path, std::vector<std::string>& names) {
    const UniqueFd dir{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    if (dir.get() < 0) return false;
    constexpr size_t kBufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        const long got = ReadEntries(dir.get(), buf.get(), kBufferSize);
        if (got < 0) return false;
        if (got == 0) return true;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf.get() + off);
            off += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            // A link, or an entry of unknown type that proves to be one, is looked at a second
            // time with flags 0, which follows it. A dangling link fails that look and is left
            // out.
            bool folder = e->d_type == DT_DIR;
            struct stat st;
            // A folder's own type is enough: looking at it would trigger an automount.
            if (e->d_type == DT_UNKNOWN &&
                StatAt(dir.get(), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, st))
                folder = S_ISDIR(st.st_mode) ||
                         (S_ISLNK(st.st_mode) && StatAt(dir.get(), e->d_name, 0, st) &&
                          S_ISDIR(st.st_mode));
            else if (e->d_type == DT_LNK)
                folder = StatAt(dir.get(), e->d_name, 0, st) && S_ISDIR(st.st_mode);
            if (folder) names.emplace_back(e->d_name);
        }
    }
}

}  // namespace

bool ListSubfolders(const std::string& path, std::vector<std::string>& names) {
    try {
        return List(path, names);
    } catch (const std::exception&) {
        return false;
    }
}

Subfolders HasSubfolder(const std::string& path) {
    try {
        return Scan(path);
    } catch (const std::exception&) {
        return Subfolders::kUnknown;  // a filter refused the calls, or memory ran out
    }
}

}  // namespace ombrel
