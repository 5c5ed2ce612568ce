#pragma once
// Folder trees made per test in a temporary folder, and child processes for tests that must
// change process-wide limits or drop root's right to read everything.
#include <cstdint>
#include <functional>
#include <string>

namespace ombrel::test {

class TempTree {
public:
    // In base, or without one in $TMPDIR or /tmp.
    explicit TempTree(const std::string& base = "");
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

    // Parents are made as needed. Files get their length with ftruncate: exact and sparse.
    void Dir(const std::string& rel, int mode = 0755);
    void File(const std::string& rel, int64_t size);
    void Link(const std::string& rel, const std::string& target);
    void HardLink(const std::string& rel, const std::string& existingRel);

private:
    std::string root_;
};

// One tree that touches every walk rule at once: rows a, .cache, empty, Files and link_to_a
// (a link to a); a/b, a/.git, a/x.y and .cache/.inner below them; files of 10 bytes loose.
void MakeRuleTree(TempTree& t);

// A chain of `depth` folders named `name` below `base`, made relative to each parent, so the
// path may be far longer than PATH_MAX; a file of fileSize bytes in each level, and an empty
// sibling folder "s" beside every level when withSiblings (so no level can close early).
void MakeDeepChain(const std::string& base, int depth, const std::string& name, int64_t fileSize,
                   bool withSiblings);

// "/dev/shm" when it is a tmpfs, which takes files of 2^63 - 1 bytes; else empty.
std::string TmpfsFolder();

// Removes a tree of any depth, also folders without read or execute permission.
void RemoveTree(const std::string& path);

// Runs fn in a forked child and returns its exit code (fn's result, or 128+signal).
int InChild(const std::function<int()>& fn);

// In a child: gives up root's rights to read and search everything (no-op when not root).
void DropPrivileges();

int CountOpenDescriptors();

// In a child: fills the descriptor table but for `spare` descriptors, runs fn, and returns 0
// when fn threw std::system_error with EMFILE (1 for another code, 2 for no error).
int ThrowsEmfileWhenTableFull(int spare, const std::function<void()>& fn);

}  // namespace ombrel::test
