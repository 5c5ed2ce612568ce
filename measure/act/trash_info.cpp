/*
 * Builds the text of a .trashinfo record, derives the names an item can take in the trash, and
 * writes the record to disk. A name from TrashName goes to WriteTrashInfo, which adds the suffix
 * itself; EEXIST from there means the name is taken and the next n can be tried. TrashInfoText
 * passes its path through EscapeTrashPath, so a newline in a name becomes %0A and cannot start a
 * line of its own.
 */
#include "measure/act/trash_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace ombrel {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr size_t kLongestExtension = 16;

bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// The longest head of s of at most n bytes that ends between UTF-8 characters.
std::string_view Head(std::string_view s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string EscapeTrashPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        // Unsigned, or bytes from 0x80 up could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string TrashInfoText(std::string_view path, std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string text = "[Trash Info]\nPath=";
    text += EscapeTrashPath(path);
    text += "\nDeletionDate=";
    text += date;
    text += '\n';
    return text;
}

std::string TrashName(std::string_view name, int n) {
    const size_t room = NAME_MAX - kInfoSuffix.size();
    if (n <= 1 && name.size() <= room) return std::string(name);
    std::string_view base = name;
    std::string_view ext;
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".bashrc" becomes ".bashrc 2".
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kLongestExtension) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
    std::string suffix;
    if (n > 1) suffix.append(" ").append(std::to_string(n));
    // Cannot wrap below zero: with NAME_MAX 255, room is 245, the suffix takes at most 11 bytes
    // and the extension 16.
    const size_t keep = room - suffix.size() - ext.size();
    std::string out(Head(base, keep));
    out += suffix;
    out += ext;
    return out;
}

int WriteTrashInfo(int infoFd, const std::string& trashName, std::string_view text) {
    const std::string file = trashName + std::string(kInfoSuffix);
    int fd;
    do
        fd = openat(infoFd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    while (fd < 0 && errno == EINTR);
    // Returns before the unlinkat below, so a record that already held this name stays.
    if (fd < 0) return errno;
    int err = 0;
    for (size_t done = 0; done < text.size() && err == 0;) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put > 0)
            done += static_cast<size_t>(put);
        else if (put < 0 && errno != EINTR)
            err = errno;
        else if (put == 0)
            err = EIO;
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    // The folder too: after a crash, no item may be in files/ without its .trashinfo.
    if (err == 0 && fsync(infoFd) != 0) err = errno;
    if (err != 0) unlinkat(infoFd, file.c_str(), 0);
    return err;
}

}  // namespace ombrel
