#include "measure/fs/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "measure/fs/refused.h"

namespace ombrel {
namespace {

void CheckPath(const std::string& dirname) {
    if (dirname.empty() || dirname[0] != '/') {
        // A relative path needs the working directory; "gone" (ENOENT) is left to the
        // existence test below, as for any other missing folder. Its name may be longer than
        // PATH_MAX (the kernel then says ENAMETOOLONG or ERANGE): the path is still used
        // relative to it, so that is no failure.
        std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), free);
        if (!cwd && errno != ENOENT && errno != ENAMETOOLONG && errno != ERANGE)
            throw ListingError(ListingError::Kind::NotSupported, std::strerror(errno));
    }
    if (dirname.size() >= PATH_MAX)
        throw ListingError(ListingError::Kind::PathTooLong, kMsgPathTooLong);
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    if (std::all_of(dirname.begin(), dirname.end(), isBlank))
        throw ListingError(ListingError::Kind::InvalidArgument, kMsgInvalidChars);
    if (dirname.find('\0') != std::string::npos)
        throw ListingError(ListingError::Kind::InvalidArgument, kMsgInvalidChars);
    struct stat st;
    if (StatAt(AT_FDCWD, dirname.c_str(), 0, st)) {
        if (!S_ISDIR(st.st_mode))
            throw ListingError(ListingError::Kind::DirectoryNotFound, kMsgNotFound, ENOTDIR);
        return;
    }
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case ENXIO:
        case ENODEV:
            throw ListingError(ListingError::Kind::DirectoryNotFound, kMsgNotFound, errno);
        default:
            return;  // EACCES and the like: it may well be a folder; the listing comes out empty
    }
}

bool IsFolderEntry(int dirFd, const dirent64* e) {
    switch (e->d_type) {
        case DT_DIR:
            return true;
        case DT_LNK:
        case DT_UNKNOWN: {
            // A link counts when it leads to a folder, as a folder link does on the desktop.
            struct stat st;
            if (StatAt(dirFd, e->d_name, 0, st)) return S_ISDIR(st.st_mode);
            if (errno == ENOMEM) throw std::bad_alloc();
            return false;
        }
        default:
            return false;
    }
}

// The process or the system is short of something: the listing would be wrong, not empty.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

[[noreturn]] void ThrowSystemError(int err) {
    throw std::system_error(err, std::generic_category());
}

}  // namespace

std::vector<std::string> GetDirectories(const std::string& dirname) {
    CheckPath(dirname);
    std::vector<std::string> result;
    const int fd = open(dirname.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (OutOfResources(errno)) ThrowSystemError(errno);
        return result;  // unreadable or gone since the check: counts 0
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Read directly: a DIR stream would first ask fstat, which a filter may refuse alone.
    constexpr size_t kBufferSize = 32 * 1024;
    const std::unique_ptr<char[]> buf(new char[kBufferSize]);
    for (;;) {
        const long got = ReadEntries(fd, buf.get(), kBufferSize);
        if (got < 0 && OutOfResources(errno)) ThrowSystemError(errno);
        if (got <= 0) break;
        for (long off = 0; off < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf.get() + off);
            off += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            if (!IsFolderEntry(fd, e)) continue;
            result.push_back(JoinPath(dirname, e->d_name));
        }
    }
    return result;
}

std::string JoinPath(std::string_view dirname, std::string_view name) {
    std::string path;
    path.reserve(dirname.size() + 1 + name.size());
    path.append(dirname);
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
    return path;
}

std::string_view FileNamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::string FailureText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return std::strerror(ENOMEM);
    return e.what();
}

}  // namespace ombrel
