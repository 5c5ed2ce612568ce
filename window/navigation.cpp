/*
 * Turns paths into one normal form and answers questions about place by comparing those forms as
 * text. NormalPath is the base: ParentFolder, NamesBelow, EntryToward and the duplicate check in
 * History::Visit all pass their paths through it, so "/a/b/" and "/a/./b" count as the same
 * folder. ShownPath stands apart and only prepares a path for display.
 */
#include "window/navigation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace ombrel {

namespace {

std::string WorkingDirectory() {
    // The buffer doubles while getcwd reports ERANGE, so a long directory still fits; any other
    // failure falls back to the root.
    for (size_t size = 256;; size *= 2) {
        std::unique_ptr<char[]> buf(new char[size]);
        if (getcwd(buf.get(), size)) return buf.get();
        if (errno != ERANGE) return "/";
    }
}

}  // namespace

void History::Visit(const std::string& folder) {
    if (!entries_.empty()) {
        // Only the comparison uses normal forms; the entry is stored as given. A repeat visit
        // returns before the resize, so the entries ahead survive it.
        if (NormalPath(entries_[current_]) == NormalPath(folder)) return;
        entries_.resize(current_ + 1);
    }
    entries_.push_back(folder);
    current_ = entries_.size() - 1;
}

const std::string* History::Back() {
    if (entries_.empty() || current_ == 0) return nullptr;
    return &entries_[--current_];
}

const std::string* History::Forward() {
    if (current_ + 1 >= entries_.size()) return nullptr;
    return &entries_[++current_];
}

std::string NormalPath(const std::string& path) {
    const std::string full =
        !path.empty() && path[0] == '/' ? path : WorkingDirectory() + '/' + path;
    std::vector<std::string> steps;
    size_t pos = 0;
    while (pos <= full.size()) {
        size_t end = full.find('/', pos);
        if (end == std::string::npos) end = full.size();
        const std::string step = full.substr(pos, end - pos);
        if (step == "..") {
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        pos = end + 1;
    }
    std::string normal;
    for (const std::string& step : steps) normal.append("/").append(step);
    return normal.empty() ? "/" : normal;
}

std::optional<std::string> ParentFolder(const std::string& path) {
    const std::string normal = NormalPath(path);
    if (normal == "/") return std::nullopt;
    const size_t slash = normal.rfind('/');
    return slash == 0 ? "/" : normal.substr(0, slash);
}

std::optional<std::vector<std::string>> NamesBelow(const std::string& folder,
                                                   const std::string& inner) {
    const std::string base = NormalPath(folder);
    const std::string target = NormalPath(inner);
    if (target == base) return std::vector<std::string>{};
    // The index just past the separator. Base "/a" gives 3, and target "/ab/c" then fails because
    // target[2] is 'b', not a slash. The root already ends in its slash, hence 1.
    const size_t from = base == "/" ? 1 : base.size() + 1;
    if (target.size() <= from || target.compare(0, base.size(), base) != 0 ||
        target[from - 1] != '/')
        return std::nullopt;
    std::vector<std::string> names;
    for (size_t at = from; at <= target.size();) {
        const size_t end = std::min(target.find('/', at), target.size());
        names.push_back(target.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string ShownPath(const std::string& path) {
    std::string shown;
    shown.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\0') {
            shown += path[i];
            continue;
        }
        while (i + 1 < path.size() && path[i + 1] >= '0' && path[i + 1] <= '9') ++i;
    }
    return shown;
}

std::string EntryToward(const std::string& folder, const std::string& inner) {
    std::string base = NormalPath(folder);
    const std::string target = NormalPath(inner);
    if (base != "/") base += '/';
    if (target.size() <= base.size() || target.compare(0, base.size(), base) != 0) return {};
    return target.substr(base.size(), target.find('/', base.size()) - base.size());
}

}  // namespace ombrel
