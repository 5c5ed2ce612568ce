#pragma once
// Where the window has been and where Up leads. Paths are the file system's bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// The folders scanned, kept as a browser keeps pages: a visit after going back drops the
// entries ahead; Back and Forward move along the list without changing it.
class History {
public:
    // A visit to the current entry's own folder adds nothing.
    void Visit(const std::string& folder);
    // The entry before (after) the current one, which becomes current; null at the end.
    const std::string* Back();
    const std::string* Forward();
    const std::vector<std::string>& Entries() const { return entries_; }
    size_t Current() const { return current_; }

private:
    std::vector<std::string> entries_;
    size_t current_ = 0;
};

// path made absolute against the working directory, with no "." or ".." steps and no repeated
// or trailing slash. Lexical: links are not followed.
std::string NormalPath(const std::string& path);

// The folder holding path; none for "/".
std::optional<std::string> ParentFolder(const std::string& path);

// The names of inner below folder, none when inner is folder itself; nullopt when inner does
// not lie in folder. Lexical, as NormalPath.
std::optional<std::vector<std::string>> NamesBelow(const std::string& folder,
                                                   const std::string& inner);

// The name of folder's entry on the way down to inner, or empty when inner is not below it.
std::string EntryToward(const std::string& folder, const std::string& inner);

// path as the user sees it: a step below an export's root that names one of the entries of a
// name the export repeats (ExportStep) shows that name alone.
std::string ShownPath(const std::string& path);

}  // namespace ombrel
