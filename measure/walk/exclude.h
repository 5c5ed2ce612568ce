#pragma once
// Shell patterns for entries a scan leaves out, matched as fnmatch(3) does without flags.
#include <cstdio>
#include <string>
#include <vector>

namespace ombrel {

class Exclusions {
public:
    // A pattern holding a "/" is matched against an entry's path below the scanned folder
    // ("sub/build"); any other against the entry's name.
    void Add(std::string pattern);
    // Adds every line of the file, less its trailing white space, that is not empty then;
    // false with errno set when it cannot be read.
    bool AddFromFile(const std::string& path);
    // The same for an open stream, read to its end and left open.
    bool AddFromStream(FILE* stream);

    bool empty() const { return names_.empty() && paths_.empty(); }
    bool needsPath() const { return !paths_.empty(); }
    bool MatchesName(const char* name) const;
    bool MatchesPath(const char* relativePath) const;
    // An entry of a folder whose path below the scanned folder is relativeDir ("" for the
    // scanned folder itself).
    bool Matches(const std::string& relativeDir, const char* name) const;

private:
    void AddLine(std::string& line);

    std::vector<std::string> names_;
    std::vector<std::string> paths_;
};

}  // namespace ombrel
