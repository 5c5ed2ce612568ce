#include "measure/walk/exclude.h"

#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace ombrel {

namespace {

// A pattern that can meet a path with a "/" in it only at its last name, and then meets that
// name alone: no "/", and no wildcard but leading "*"s.
bool MeetsNameOnly(std::string_view pattern) {
    if (pattern.find('/') != std::string_view::npos) return false;
    size_t i = pattern.find_first_not_of('*');
    for (; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\')
            ++i;  // the next one stands for itself
        else if (c == '*' || c == '?' || c == '[')
            return false;
    }
    return true;
}

}  // namespace

void Exclusions::Add(std::string pattern) {
    (MeetsNameOnly(pattern) ? names_ : paths_).push_back(std::move(pattern));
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

void Exclusions::SetRoot(std::string_view dir) {
    // As du's walk names it: two or more trailing slashes are one.
    if (dir.size() > 2 && dir.back() == '/')
        while (dir.size() > 1 && dir[dir.size() - 2] == '/') dir.remove_suffix(1);
    root_.assign(dir);
    rootExcluded_ = MatchesPath(names_, root_.c_str()) || MatchesPath(paths_, root_.c_str());
}

void Exclusions::FolderPath(std::string& relativeDir) const {
    if (!relativeDir.empty()) relativeDir += '/';
    if (root_.empty()) return;
    relativeDir.insert(0, root_);
    if (root_.back() != '/') relativeDir.insert(root_.size(), 1, '/');
}

bool Exclusions::MatchesName(const char* name) const {
    for (const auto& p : names_)
        if (fnmatch(p.c_str(), name, 0) == 0) return true;
    return false;
}

bool Exclusions::MatchesPath(const std::vector<std::string>& list, const char* path) {
    for (const auto& p : list) {
        if (fnmatch(p.c_str(), path, 0) == 0) return true;
        for (const char* s = path; *s; ++s)
            if (*s == '/' && s[1] != '/' && fnmatch(p.c_str(), s + 1, 0) == 0) return true;
    }
    return false;
}

bool Exclusions::MatchesIn(std::string& folderPath, const char* name) const {
    if (rootExcluded_ || MatchesName(name)) return true;
    if (paths_.empty()) return false;
    const size_t folder = folderPath.size();
    folderPath += name;
    const bool matched = MatchesPath(paths_, folderPath.c_str());
    folderPath.resize(folder);
    return matched;
}

bool Exclusions::Matches(std::string_view relativeDir, const char* name) const {
    std::string path(relativeDir);
    FolderPath(path);
    return MatchesIn(path, name);
}

}  // namespace ombrel
