// An export's regular files, kept per folder of its tree.
#include "measure/export/export_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "measure/export/export_entry.h"
#include "measure/export/export_kept.h"
#include "measure/fs/listing.h"

namespace ombrel {
namespace {

char* PutVarint(char* p, uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

uint64_t Clamped(uint64_t v) { return std::min<uint64_t>(v, INT64_MAX); }

// Where the folder at names lies: a folder of the tree, and when the tree left it out, its
// path below that folder (plain names: the tree cannot tell entries of one name apart there).
struct Located {
    bool found = false;
    uint32_t folder = 0;
    std::string rest;
};

// The child of parent at step (ExportStep), kNone when none; children lie sorted by name,
// equal names in the order the export gave them.
uint32_t ChildAt(const KeptTree& tree, uint32_t parent, std::string_view step) {
    const auto [name, nth] = SplitExportStep(step);
    const uint32_t first = tree.firstChild(parent), last = first + tree.childCount(parent);
    uint32_t lo = first, hi = last;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (tree.name(mid) < name)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo + nth >= last || tree.name(lo + nth) != name) return KeptTree::kNone;
    return lo + nth;
}

Located Locate(const ExportTree& exported, const std::vector<std::string>& names) {
    Located at;
    const KeptTree* tree = exported.tree.get();
    if (!tree || tree->folders() == 0) return at;
    for (size_t depth = 0; depth < names.size(); ++depth) {
        if (!tree->read(at.folder)) return at;  // nothing below what was not read
        const uint32_t c = ChildAt(*tree, at.folder, names[depth]);
        if (c != KeptTree::kNone) {
            at.folder = c;
            continue;
        }
        // Left out by the ceiling: its files lie in this folder, under their path.
        if (depth < exported.fullDepth) return at;
        for (; depth < names.size(); ++depth) {
            const auto [name, nth] = SplitExportStep(names[depth]);
            if (nth != 0) return at;
            at.rest = at.rest.empty() ? std::string(name) : JoinPath(at.rest, name);
        }
        break;
    }
    at.found = true;
    return at;
}

// The part of name below prefix ("dir/"), or nullopt when it lies elsewhere.
std::optional<std::string_view> Below(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return name.substr(prefix.size());
}

// Whether the walk would not reach the file at path below the folder it walks: a dot folder
// past the first step.
bool Unwalked(std::string_view path) {
    for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
        const size_t next = at + 1;
        if (path.find('/', next) == std::string_view::npos) return false;  // the file's own name
        if (path[next] == '.') return true;
    }
    return false;
}

}  // namespace

char* GrowBytes::Grow(size_t n) {
    const size_t cap = std::max({size_ + n, cap_ + cap_ / 2, size_t{256}});
    void* p = std::realloc(p_, cap);
    if (!p) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    cap_ = cap;
    return p_ + size_;
}

void GrowBytes::Fit() {
    if (size_ == cap_) return;
    if (size_ == 0) return Free();
    if (void* p = std::realloc(p_, size_)) {
        p_ = static_cast<char*>(p);
        cap_ = size_;
    }
}

void ExportFilesBuilder::Enter(std::string_view name, bool kept) {
    open_.push_back({kept, path_.size()});
    if (kept) {
        if (buffers_.size() == keptOpen_) buffers_.emplace_back();
        buffers_[keptOpen_++].Clear();
    } else {
        if (!path_.empty()) path_ += '/';
        path_.append(name);
    }
}

void ExportFilesBuilder::File(std::string_view name, uint64_t asize, uint64_t dsize) {
    if (over_ || open_.empty() || keptOpen_ == 0 || name.empty()) return;
    const bool deeper = !open_.back().kept;
    const size_t length = deeper ? path_.size() + 1 + name.size() : name.size();
    GrowBytes& b = buffers_[keptOpen_ - 1];
    char* const start = b.Room(length + 30 + entry::kSlack);
    char* p = PutVarint(start, uint64_t{length} << 1 | deeper);
    if (deeper) {
        p = entry::PutBytes(p, path_.data(), path_.size());
        *p++ = '/';
    }
    p = entry::PutBytes(p, name.data(), name.size());
    p = PutVarint(p, Clamped(asize));
    p = PutVarint(p, Clamped(dsize));
    const auto used = static_cast<size_t>(p - start);
    b.Used(used);
    ++count_;
    pending_ += used;
    if (pending_ + data_.size() > ceiling_) {
        // Too many to keep: none are, and their memory goes at once.
        over_ = true;
        data_.Free();
        std::vector<GrowBytes>().swap(buffers_);
        keptOpen_ = 0;
    }
}

ExportFiles::Range ExportFilesBuilder::Leave() {
    const Level level = open_.back();
    open_.pop_back();
    path_.resize(level.pathLen);
    if (!level.kept || over_) return {};
    GrowBytes& b = buffers_[--keptOpen_];
    const ExportFiles::Range range{static_cast<uint32_t>(data_.size()),
                                   static_cast<uint32_t>(data_.size() + b.size())};
    if (b.size() > 0) {
        std::memcpy(data_.Room(b.size()), b.data(), b.size());
        data_.Used(b.size());
    }
    pending_ -= b.size();
    b.Clear();
    // A folder of many files leaves no large buffer behind for the rest of the read.
    if (b.capacity() > (size_t{1} << 20)) b.Free();
    return range;
}

ExportFiles ExportFilesBuilder::Build(
    size_t folders, const std::vector<std::pair<uint32_t, ExportFiles::Range>>& where) {
    ExportFiles files;
    if (over_) return files;
    files.ranges_.assign(folders, {});
    for (const auto& [folder, range] : where)
        if (folder < folders) files.ranges_[folder] = range;
    data_.Fit();
    files.data_ = std::move(data_);
    files.count_ = count_;
    files.held_ = true;
    return files;
}

FolderFiles FilesInExport(const ExportTree& tree, const std::vector<std::string>& names) {
    FolderFiles listed;
    if (!tree.files.held()) {
        listed.error = EFBIG;
        return listed;
    }
    const Located at = Locate(tree, names);
    if (!at.found) {
        listed.error = ENOENT;
        return listed;
    }
    const std::string prefix = at.rest.empty() ? std::string() : at.rest + '/';
    tree.files.ForEach(at.folder, [&](const ExportFiles::File& f) {
        std::string_view name = f.name;
        if (f.deeper != !prefix.empty()) return;
        if (f.deeper) {
            const auto below = Below(name, prefix);
            if (!below || below->find('/') != std::string_view::npos) return;
            name = *below;
        }
        listed.files.push_back({std::string(name), f.asize, f.dsize, 0, 0});
    });
    return listed;
}

bool OfferLargestInExport(const ExportTree& tree, const std::vector<std::string>& names,
                          TopFiles& lengths, TopFiles& allocated) {
    if (!tree.files.held()) return false;
    const Located at = Locate(tree, names);
    if (!at.found) return false;
    const auto offer = [&](std::string_view dir, std::string_view name,
                           const ExportFiles::File& f) {
        if (f.asize >= lengths.Floor(0)) lengths.Offer(0, f.asize, dir, name);
        // As the walk: a file of no blocks is among no largest by blocks.
        if (f.dsize > 0 && f.dsize >= allocated.Floor(0)) allocated.Offer(0, f.dsize, dir, name);
    };
    if (!at.rest.empty()) {
        const std::string prefix = at.rest + '/';
        tree.files.ForEach(at.folder, [&](const ExportFiles::File& f) {
            if (!f.deeper) return;
            if (const auto below = Below(f.name, prefix); below && !Unwalked(*below))
                offer({}, *below, f);
        });
        return true;
    }
    // Depth first below the folder, as the walk enters them: no dot folder, nothing unread.
    const KeptTree& kept = *tree.tree;
    std::vector<std::pair<uint32_t, std::string>> stack{{at.folder, {}}};
    while (!stack.empty()) {
        const auto [folder, dir] = std::move(stack.back());
        stack.pop_back();
        tree.files.ForEach(folder, [&](const ExportFiles::File& f) {
            if (!f.deeper || !Unwalked(dir.empty() ? f.name : JoinPath(dir, f.name)))
                offer(dir, f.name, f);
        });
        const uint32_t first = kept.firstChild(folder);
        uint32_t nth = 0;
        for (uint32_t c = first; c < first + kept.childCount(folder); ++c) {
            const std::string_view name = kept.name(c);
            nth = c > first && kept.name(c - 1) == name ? nth + 1 : 0;
            if (!kept.read(c) || (folder != at.folder && !name.empty() && name[0] == '.')) continue;
            const std::string step = ExportStep(name, nth);
            stack.emplace_back(c, dir.empty() ? step : JoinPath(dir, step));
        }
    }
    return true;
}

}  // namespace ombrel
