#pragma once
// Shell patterns for entries a scan leaves out, matched as du matches them: fnmatch(3) without
// flags (so "*" and "?" also match "/") against the entry's path as du gives it (the scanned
// folder as typed, joined with the names below it) and against every part of that path that
// follows a "/". The scanned folder's own components take part, and the folder itself is
// matched too: when it matches, everything in it is left out.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

class Exclusions {
public:
    void Add(std::string pattern);
    // Adds every line of the file, less its trailing white space, that is not empty then;
    // false with errno set when it cannot be read.
    bool AddFromFile(const std::string& path);
    // The same for an open stream, read to its end and left open.
    bool AddFromStream(FILE* stream);

    // The scanned folder as the user typed it; before any match, after the patterns.
    void SetRoot(std::string_view dir);

    bool empty() const { return names_.empty() && paths_.empty(); }
    // Some pattern must see a folder's path (FolderPath), not only an entry's name.
    bool needsPath() const { return !paths_.empty(); }
    // Turns a folder's path below the scanned folder ("" for the folder itself) into the path
    // its entries' names follow: the scanned folder's, joined, and a "/".
    void FolderPath(std::string& relativeDir) const;
    // An entry named name in the folder whose FolderPath is folderPath, which is left as it
    // was; folderPath is not looked at unless needsPath().
    bool MatchesIn(std::string& folderPath, const char* name) const;
    // The same from the folder's path below the scanned folder.
    bool Matches(std::string_view relativeDir, const char* name) const;

private:
    void AddLine(std::string& line);
    bool MatchesName(const char* name) const;
    // path or a part of it after a "/", by the patterns of list.
    static bool MatchesPath(const std::vector<std::string>& list, const char* path);

    // Patterns that meet no more than an entry's name would: a literal, or one that is
    // "*"s and then a literal. Every other pattern is matched against the path.
    std::vector<std::string> names_;
    std::vector<std::string> paths_;
    std::string root_;  // as du names it: trailing slashes but one dropped
    bool rootExcluded_ = false;
};

}  // namespace ombrel
