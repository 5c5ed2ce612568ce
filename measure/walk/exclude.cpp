#include "measure/walk/exclude.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace ombrel {

void Exclusions::Add(std::string pattern) {
    (pattern.find('/') == std::string::npos ? names_ : paths_).push_back(std::move(pattern));
}

bool Exclusions::AddFromFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
    return file && AddFromStream(file.get());
}

// Trailing blanks and a carriage return are dropped, as du drops them: a file written on
// another system would otherwise exclude nothing, and no name a user means ends so.
void Exclusions::AddLine(std::string& line) {
    line.erase(line.find_last_not_of(" \t\v\f\r") + 1);
    if (!line.empty()) Add(std::move(line));
    line.clear();
}

bool Exclusions::AddFromStream(FILE* stream) {
    errno = 0;
    std::string line;
    for (int c; (c = std::getc(stream)) != EOF;) {
        if (c != '\n')
            line += static_cast<char>(c);
        else
            AddLine(line);
    }
    if (std::ferror(stream)) {
        if (errno == 0) errno = EIO;
        return false;
    }
    AddLine(line);
    return true;
}

bool Exclusions::MatchesName(const char* name) const {
    for (const auto& p : names_)
        if (fnmatch(p.c_str(), name, 0) == 0) return true;
    return false;
}

bool Exclusions::MatchesPath(const char* relativePath) const {
    for (const auto& p : paths_)
        if (fnmatch(p.c_str(), relativePath, 0) == 0) return true;
    return false;
}

bool Exclusions::Matches(const std::string& relativeDir, const char* name) const {
    if (MatchesName(name)) return true;
    if (paths_.empty()) return false;
    return MatchesPath(relativeDir.empty() ? name : (relativeDir + '/' + name).c_str());
}

}  // namespace ombrel
