#pragma once
// The regular files an export records, kept beside its folders (export_kept.h) so that a
// folder's own files and the largest files below it come from memory, as a walk gives them
// from the disk.
//
// One arena of bytes, each folder's files next to each other in it: per file the name's length
// (a varint, its low bit set for a file of a folder the tree left out), the name, "asize" and
// "dsize" as varints. About the name and 6 bytes a file, and 8 bytes a folder of the tree. A
// folder the tree's ceiling left out gives its files to its nearest kept folder, named by their
// path below it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "measure/fs/folder_files.h"
#include "measure/walk/top_files.h"

namespace ombrel {

struct ExportTree;

// The most the files may take while an export is read; past it none are kept.
inline constexpr size_t kExportFilesCeiling = size_t{512} << 20;

// Bytes grown by realloc: a large block grows by remapping, not by copying, and what is not
// written yet takes no memory.
class GrowBytes {
public:
    GrowBytes() = default;
    GrowBytes(GrowBytes&& o) noexcept : p_(o.p_), size_(o.size_), cap_(o.cap_) { o.p_ = nullptr; }
    GrowBytes& operator=(GrowBytes&& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
        return *this;
    }
    ~GrowBytes() { std::free(p_); }

    // Room for n bytes at the end; Used(k) then keeps k of them.
    char* Room(size_t n) { return cap_ - size_ >= n ? p_ + size_ : Grow(n); }
    void Used(size_t n) { size_ += n; }
    void Clear() { size_ = 0; }
    void Free() { *this = GrowBytes(); }
    void Fit();  // capacity down to the size
    const char* data() const { return p_; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }

private:
    char* Grow(size_t n);
    char* p_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

class ExportFiles {
public:
    struct File {
        std::string_view name;  // a path below the folder when deeper
        int64_t asize;
        int64_t dsize;
        bool deeper;
    };
    // A folder's files in the arena.
    struct Range {
        uint32_t at = 0, end = 0;
    };

    // Whether the files were kept: none when their ceiling was passed.
    bool held() const { return held_; }
    size_t count() const { return count_; }
    size_t bytes() const { return data_.capacity() + ranges_.capacity() * sizeof(Range); }
    ExportFiles() = default;
    ExportFiles(ExportFiles&&) = default;
    ExportFiles& operator=(ExportFiles&&) = default;

    // The files kept in folder of the tree, in the export's order.
    template <class F>
    void ForEach(uint32_t folder, F&& f) const {
        if (folder >= ranges_.size()) return;
        const char* p = data_.data() + ranges_[folder].at;
        const char* const end = data_.data() + ranges_[folder].end;
        while (p < end) {
            const uint64_t head = Get(p);
            const std::string_view name(p, head >> 1);
            p += head >> 1;
            const auto asize = static_cast<int64_t>(Get(p));
            const auto dsize = static_cast<int64_t>(Get(p));
            f(File{name, asize, dsize, (head & 1) != 0});
        }
    }

private:
    friend class ExportFilesBuilder;
    static uint64_t Get(const char*& p) {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<uint8_t>(*p++);
            v |= uint64_t{b & 0x7Fu} << shift;
            if (b < 0x80) return v;
        }
    }

    GrowBytes data_;
    std::vector<Range> ranges_;  // per folder of the tree
    size_t count_ = 0;
    bool held_ = false;
};

// Made while the export is read, in step with its folders: Enter and Leave for each one,
// File for each regular file of the folder last entered.
class ExportFilesBuilder {
public:
    // A ceiling of 0 keeps none.
    explicit ExportFilesBuilder(size_t ceiling) : ceiling_(ceiling), over_(ceiling == 0) {}
    // kept: the folder has a record of its own; otherwise its files go to its nearest kept
    // folder's.
    void Enter(std::string_view name, bool kept);
    void File(std::string_view name, uint64_t asize, uint64_t dsize);
    // For a kept folder, its files' place in the arena.
    ExportFiles::Range Leave();
    // The files, by the folders of a tree of that many: each of where a folder and its range.
    ExportFiles Build(size_t folders,
                      const std::vector<std::pair<uint32_t, ExportFiles::Range>>& where);

private:
    struct Level {
        bool kept;
        size_t pathLen;  // of path_ before this folder's name was added
    };

    const size_t ceiling_;
    size_t pending_ = 0;  // bytes in the open folders' buffers
    size_t count_ = 0;
    bool over_ = false;
    std::vector<Level> open_;
    std::vector<GrowBytes> buffers_;  // by depth of the kept folders open, reused
    size_t keptOpen_ = 0;
    std::string path_;  // of the folder last entered below its nearest kept one
    GrowBytes data_;
};

// The regular files lying directly in the folder at names (steps, as RowsInExport takes them),
// in the export's order; dev and ino 0. error ENOENT when the export holds no such folder (where
// the ceiling left folders out, one of them without files lists empty instead), EFBIG when it
// held too many files to keep.
FolderFiles FilesInExport(const ExportTree& tree, const std::vector<std::string>& names);

// Offers the regular files below the folder at names to lengths and allocated (slot 0), paths
// below the folder, as the walk does: dot folders entered only right below it. False when the
// export holds no such folder or its files were not kept.
bool OfferLargestInExport(const ExportTree& tree, const std::vector<std::string>& names,
                          TopFiles& lengths, TopFiles& allocated);

}  // namespace ombrel
