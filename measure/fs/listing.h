#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// Why a folder path was refused; the message is the user-visible text.
class ListingError : public std::runtime_error {
public:
    enum class Kind { NotSupported, PathTooLong, InvalidArgument, DirectoryNotFound };
    ListingError(Kind kind, const std::string& message, int error = 0)
        : std::runtime_error(message), kind_(kind), error_(error) {}
    Kind kind() const { return kind_; }
    // For a folder not found, the errno that tells why (ENOTDIR for another kind of file);
    // else 0.
    int error() const { return error_; }

private:
    Kind kind_;
    int error_;
};

inline constexpr const char* kMsgPathTooLong = "指定されたパスが長すぎます";
inline constexpr const char* kMsgInvalidChars = "パスに無効な文字が含まれています";
inline constexpr const char* kMsgNotFound = "指定されたパスが見つかりません";

// The immediate subfolders of dirname, each as dirname joined with the entry's name, in the
// order the directory gives them; "." and ".." left out, dot folders and links to folders
// included. Throws ListingError when dirname is no usable folder path (checks in a fixed
// order: working directory unreadable for a relative path, 4096 bytes or longer, only blanks
// and control characters, a NUL byte, not an existing folder). A folder that exists but cannot
// be read gives an empty list; running out of descriptors or memory while listing throws
// std::system_error (or std::bad_alloc) instead, since an empty list would be a wrong one.
// Blocking file-system I/O; any thread.
std::vector<std::string> GetDirectories(const std::string& dirname);

// A folder's entry as the listing names it: dirname, a '/' unless it ends in one, and name.
std::string JoinPath(std::string_view dirname, std::string_view name);

// The text after the last '/', or the whole path when it holds none.
std::string_view FileNamePart(std::string_view path);

// The message as an error box shows it: "." appended when the last character's code is above
// that of "." (so the Japanese messages end with "."; one ending in "." or " " does not).
std::string ErrorBoxText(std::string_view message);

// A failure's message in the system's words: running out of memory reads as strerror(ENOMEM),
// not as the library's type name.
std::string FailureText(const std::exception& e);

}  // namespace ombrel
