#include "measure/map/layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include "measure/kept/kept_build.h"

namespace ombrel {
namespace {

// Below a pixel a tile cannot be seen: such folders give their room to their parent's files.
constexpr double kMinArea = 1.0;
// Past it a tile's depth would not fit its field: it is drawn whole.
constexpr uint32_t kDeepest = UINT8_MAX;

struct Rect {
    double x, y, w, h;
};

struct Item {
    enum Kind : uint8_t { kFolder, kFile, kFiles };  // in the order of equal sizes
    int64_t bytes;
    uint32_t folder;  // for a file, its place in the files given
    uint32_t row;     // the top level's: which row
    Kind kind;
};

int64_t Add(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}

// Squarified: items in the order given, rows of them along the shorter side of what is left,
// each row taking items while its worst aspect ratio improves. place(k, rect) for each.
template <class Place>
void Squarify(const Item* items, size_t n, double total, Rect r, Place&& place) {
    if (n == 0 || total <= 0) return;
    const double scale = r.w * r.h / total;
    const auto area = [&](size_t k) { return static_cast<double>(items[k].bytes) * scale; };
    const auto worst = [](double sum, double most, double least, double side) {
        const double s2 = sum * sum, l2 = side * side;
        return std::max(l2 * most / s2, s2 / (l2 * least));
    };
    size_t i = 0;
    while (i < n) {
        if (i + 1 == n) {
            place(i, r);
            return;
        }
        const double side = std::min(r.w, r.h);
        double sum = area(i), most = sum, least = sum;
        double ratio = side > 0 && sum > 0 ? worst(sum, most, least, side) : 0;
        size_t j = i + 1;
        for (; j < n && side > 0; ++j) {
            const double a = area(j);
            const double nsum = sum + a, nmost = std::max(most, a), nleast = std::min(least, a);
            const double nratio = worst(nsum, nmost, nleast, side);
            if (nratio > ratio) break;
            sum = nsum;
            most = nmost;
            least = nleast;
            ratio = nratio;
        }
        const bool last = j == n;
        if (r.w >= r.h) {
            // A column at the left, top to bottom.
            const double t = last ? r.w : std::min(r.w, sum / r.h);
            double y = r.y;
            const double bottom = r.y + r.h;
            for (size_t k = i; k < j; ++k) {
                const double end = k + 1 == j ? bottom : std::min(bottom, y + area(k) / t);
                place(k, Rect{r.x, y, t, end - y});
                y = end;
            }
            r.x += t;
            r.w = last ? 0 : r.w - t;
        } else {
            // A row at the top, left to right.
            const double t = last ? r.h : std::min(r.h, sum / r.w);
            double x = r.x;
            const double right = r.x + r.w;
            for (size_t k = i; k < j; ++k) {
                const double end = k + 1 == j ? right : std::min(right, x + area(k) / t);
                place(k, Rect{x, r.y, end - x, t});
                x = end;
            }
            r.y += t;
            r.h = last ? 0 : r.h - t;
        }
        i = j;
    }
}

MapRect ToMap(const Rect& r) {
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
            static_cast<float>(r.h)};
}

class Layout {
public:
    Layout(const KeptTree* tree, float minSide, std::vector<MapTile>& out, bool allocated,
           const MapDetail& detail)
        : tree_(tree), minSide_(minSide), out_(out), allocated_(allocated), detail_(detail) {
        if (!tree || !detail.files) return;
        const std::vector<MapFile>& files = *detail.files;
        for (size_t i = 0; i < files.size() && i < kMapNoFolder; ++i)
            if (files[i].bytes > 0 && files[i].folder < tree->folders())
                byFolder_.push_back({files[i].folder, static_cast<uint32_t>(i)});
        std::sort(byFolder_.begin(), byFolder_.end());
    }

    // Lays out the children of the folder tile out_[t] inside it, each child's own right
    // behind it; or marks it whole. The "Files" row's tile holds the large files of the
    // folder shown, and what is left of its files.
    void Divide(size_t t, Rect r) {
        MapTile& tile = out_[t];
        const bool filesRow = tile.flags & MapTile::kFiles;
        const uint32_t f = filesRow ? detail_.shown : tile.folder;
        if (!Dividable(tile, f)) {
            tile.flags |= MapTile::kWhole;
            return;
        }
        const KeptTree& tree = *tree_;
        // What the folder's whole holds besides its kept subfolders is its files' tile: the
        // folders the tree left out below it count there, as they do in its sum.
        const size_t begin = items_.size();
        int64_t below = 0;
        for (uint32_t c = tree.firstChild(f), end = c + tree.childCount(f); c < end && !filesRow;
             ++c) {
            const int64_t w = tree.whole(c, allocated_);
            // Dot folders below the first level do not count in their parent's sum, unless
            // the walk entered them all.
            if (w <= 0 || c >= kMapNoFolder || (!tree.all() && tree.name(c).starts_with('.')))
                continue;
            items_.push_back({w, c, 0, Item::kFolder});
            below = Add(below, w);
        }
        const int64_t whole = filesRow ? tile.bytes : tree.whole(f, allocated_);
        int64_t files = whole > below ? whole - below : 0;
        const double total = static_cast<double>(below) + static_cast<double>(files);
        // The large files lying in it, cut out of its files while they fit there.
        const auto [first, last] = std::equal_range(
            byFolder_.begin(), byFolder_.end(), std::pair<uint32_t, uint32_t>{f, 0},
            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = first; it != last; ++it) {
            const int64_t bytes = (*detail_.files)[it->second].bytes;
            if (bytes > files) continue;
            items_.push_back({bytes, it->second, 0, Item::kFile});
            files -= bytes;
        }
        if (items_.size() == begin || whole <= 0) {
            tile.flags |= MapTile::kWhole;
            return;
        }
        // A strip along the top for its name, when its tiles keep two strips' room below.
        const float strip = detail_.strip;
        const bool named = strip > 0 && r.h >= 3 * strip && r.w >= 3 * strip;
        if (named) {
            r.y += strip;
            r.h -= strip;
        }
        const double area = r.w * r.h;
        if (total <= 0 || area <= 0) {
            items_.resize(begin);
            tile.flags |= MapTile::kWhole;
            return;
        }
        // Folders and files too small to be seen fill their room as part of the files' tile.
        const double least = kMinArea * total / area;
        size_t keep = begin;
        for (size_t k = begin; k < items_.size(); ++k) {
            if (static_cast<double>(items_[k].bytes) < least)
                files = Add(files, items_[k].bytes);
            else
                items_[keep++] = items_[k];
        }
        items_.resize(keep);
        if (keep == begin) {
            tile.flags |= MapTile::kWhole;
            return;
        }
        if (named) tile.flags |= MapTile::kNamed;
        if (filesRow) tile.flags &= ~MapTile::kWhole;
        if (files > 0) items_.push_back({files, f, 0, Item::kFiles});
        std::sort(items_.begin() + begin, items_.end(), [&](const Item& a, const Item& b) {
            if (a.bytes != b.bytes) return a.bytes > b.bytes;
            if (a.kind != b.kind) return a.kind < b.kind;
            if (a.kind == Item::kFolder) return tree.name(a.folder) < tree.name(b.folder);
            return a.folder < b.folder;
        });
        const size_t n = items_.size() - begin;
        double sum = 0;
        for (size_t k = begin; k < items_.size(); ++k) sum += static_cast<double>(items_[k].bytes);
        const size_t at = rects_.size();
        rects_.resize(at + n);
        Squarify(items_.data() + begin, n, sum, r,
                 [&](size_t k, const Rect& place) { rects_[at + k] = place; });
        const uint32_t row = tile.row;
        const uint32_t depth = tile.depth + 1;
        for (size_t k = 0; k < n; ++k) {
            const Item item = items_[begin + k];
            const Rect place = rects_[at + k];
            MapTile child;
            child.rect = ToMap(place);
            child.bytes = item.bytes;
            child.row = row;
            child.depth = depth;
            child.folder = item.folder;
            if (item.kind == Item::kFolder) {
                out_.push_back(child);
                Divide(out_.size() - 1, place);
            } else {
                child.flags = MapTile::kWhole |
                              (item.kind == Item::kFiles ? MapTile::kFiles : MapTile::kFile);
                out_.push_back(child);
            }
        }
        rects_.resize(at);
        items_.resize(begin);
    }

private:
    bool Dividable(const MapTile& tile, uint32_t f) const {
        const bool filesRow = tile.flags & MapTile::kFiles;
        return tree_ && f != kMapNoFolder && f < tree_->folders() &&
               (!filesRow || (tile.depth == 0 && !byFolder_.empty())) && tree_->read(f) &&
               tile.depth < kDeepest && std::min(tile.rect.w, tile.rect.h) >= minSide_;
    }

    const KeptTree* tree_;
    const float minSide_;
    std::vector<MapTile>& out_;
    const bool allocated_;
    const MapDetail& detail_;
    // The files given, by their folders: (folder, place in the list).
    std::vector<std::pair<uint32_t, uint32_t>> byFolder_;
    // Scratch shared by every level, each level working above the one that called it.
    std::vector<Item> items_;
    std::vector<Rect> rects_;
};

bool Holds(const MapRect& r, float x, float y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

}  // namespace

std::vector<MapTile> LayOutMap(const KeptTree* tree, const std::vector<MapRow>& rows, MapRect area,
                               float minSide, bool allocated, const MapDetail& detail) {
    std::vector<MapTile> tiles;
    if (!(area.w > 0) || !(area.h > 0)) return tiles;
    std::vector<Item> items;
    double total = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].bytes <= 0) continue;
        items.push_back({rows[i].bytes, rows[i].files ? kMapNoFolder : rows[i].folder,
                         static_cast<uint32_t>(std::min<size_t>(i, kMapLastRow)),
                         rows[i].files ? Item::kFiles : Item::kFolder});
        total += static_cast<double>(rows[i].bytes);
    }
    std::vector<Rect> rects(items.size());
    Squarify(items.data(), items.size(), total, Rect{area.x, area.y, area.w, area.h},
             [&](size_t k, const Rect& r) { rects[k] = r; });
    for (size_t k = 0; k < items.size(); ++k) {
        MapTile tile;
        tile.rect = ToMap(rects[k]);
        tile.bytes = items[k].bytes;
        tile.row = items[k].row;
        tile.folder = items[k].folder;
        tile.flags = items[k].kind == Item::kFiles ? MapTile::kFiles | MapTile::kWhole : 0;
        tiles.push_back(tile);
    }
    Layout layout(tree, minSide, tiles, allocated, detail);
    for (size_t k = 0; k < items.size(); ++k) layout.Divide(k, rects[k]);
    // The tiles are held while the map is shown: no room left over from growing.
    tiles.shrink_to_fit();
    return tiles;
}

uint32_t MapFolderAt(const KeptTree& tree, const std::string& dirname) {
    const uint32_t f = KeptAccess::Locate(tree, dirname);
    return f < kMapNoFolder ? f : kMapNoFolder;
}

uint32_t MapFolderAt(const KeptTree& tree, const std::vector<std::string>& names) {
    if (tree.folders() == 0) return kMapNoFolder;
    uint32_t f = 0;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        f = tree.child(f, name);
        if (f == KeptTree::kNone || !tree.read(f)) return kMapNoFolder;
    }
    return tree.read(f) && f < kMapNoFolder ? f : kMapNoFolder;
}

namespace {

// The children of a folder by name, for many rows at once: one open-addressed table, where a
// binary search of names a row would compare bytes some seventeen times for 100,000 rows.
class NameTable {
public:
    NameTable(const KeptTree* tree, uint32_t folder) : tree_(tree) {
        if (!tree) return;
        const uint32_t first = tree->firstChild(folder), count = tree->childCount(folder);
        size_t size = 16;
        while (size < 2 * size_t{count}) size *= 2;
        slots_.assign(size, KeptTree::kNone);
        // Backwards, so that of two children of one name the first met takes the slot.
        for (uint32_t c = first + count; c-- > first;) {
            size_t at = Slot(tree->name(c));
            while (slots_[at] != KeptTree::kNone && tree->name(slots_[at]) != tree->name(c))
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = c;
        }
    }
    bool Empty() const { return slots_.empty(); }
    uint32_t Find(std::string_view name) const {
        for (size_t at = Slot(name);; at = (at + 1) & (slots_.size() - 1)) {
            const uint32_t c = slots_[at];
            if (c == KeptTree::kNone || tree_->name(c) == name) return c;
        }
    }

private:
    size_t Slot(std::string_view name) const {
        return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
    }
    const KeptTree* tree_;
    std::vector<uint32_t> slots_;
};

}  // namespace

std::vector<MapRow> MapRowsFor(const KeptTree* tree, uint32_t shown, const DirRecList& rows,
                               bool allocated) {
    std::vector<MapRow> out;
    out.reserve(rows.size());
    const bool known = tree && shown < tree->folders() && tree->read(shown);
    const NameTable table(known && rows.size() > 64 ? tree : nullptr, shown);
    for (const TDSizeRec& r : rows) {
        MapRow row;
        row.bytes = allocated ? r.dsize : r.size;
        row.files = !r.isFolder;
        if (known && r.isFolder) {
            const uint32_t c = table.Empty() ? tree->child(shown, r.name) : table.Find(r.name);
            if (c < kMapNoFolder && tree->read(c)) row.folder = c;
        }
        out.push_back(row);
    }
    return out;
}

std::string MapTilePath(const KeptTree& tree, uint32_t shown, const MapTile& tile,
                        const std::vector<MapFile>& files) {
    const bool file = tile.flags & MapTile::kFile;
    if (file && tile.folder >= files.size()) return {};
    std::vector<std::string_view> names;
    if (file) names.push_back(files[tile.folder].name);
    for (uint32_t f = file ? files[tile.folder].folder : tile.folder;
         f != shown && f < tree.folders(); f = tree.parent(f))
        names.push_back(tree.name(f));
    std::string path;
    for (size_t k = names.size(); k-- > 0;) {
        path.append(names[k]);
        if (k) path += '/';
    }
    return path;
}

std::vector<MapFile> MapFilesFor(const KeptTree& tree, uint32_t shown,
                                 const std::vector<TopFiles::File>& largest,
                                 std::string_view prefix) {
    std::vector<MapFile> files;
    if (shown >= tree.folders() || !tree.read(shown)) return files;
    for (const TopFiles::File& file : largest) {
        if (files.size() == kMapFiles) break;
        std::string_view path = file.path;
        if (file.size <= 0 || !path.starts_with(prefix)) continue;
        path.remove_prefix(prefix.size());
        uint32_t f = shown;
        size_t slash;
        while (f != KeptTree::kNone && (slash = path.find('/')) != std::string_view::npos) {
            f = tree.child(f, path.substr(0, slash));
            if (f != KeptTree::kNone && !tree.read(f)) f = KeptTree::kNone;
            path.remove_prefix(slash + 1);
        }
        if (f == KeptTree::kNone || f >= kMapNoFolder || path.empty()) continue;
        files.push_back({file.size, f, std::string(path)});
    }
    return files;
}

int FindMapTile(const std::vector<MapTile>& tiles, float x, float y) {
    const size_t n = tiles.size();
    size_t top = 0;
    for (; top < n && tiles[top].depth == 0; ++top)
        if (Holds(tiles[top].rect, x, y)) break;
    if (top == n || tiles[top].depth != 0) return -1;
    if (tiles[top].flags & MapTile::kWhole) return static_cast<int>(top);
    // The rows' own tiles come first; then each one's tiles below it, in the rows' order, one
    // after the other: their rows rise.
    size_t begin = top + 1;
    while (begin < n && tiles[begin].depth == 0) ++begin;
    const uint32_t row = tiles[top].row;
    const auto first = std::partition_point(tiles.begin() + begin, tiles.end(),
                                            [&](const MapTile& t) { return t.row < row; });
    int best = static_cast<int>(top);
    unsigned depth = 1;
    for (auto it = first; it != tiles.end() && it->row == row; ++it) {
        if (it->depth < depth) break;     // past the children of best
        if (it->depth > depth) continue;  // inside a sibling that does not hold the point
        if (Holds(it->rect, x, y)) {
            best = static_cast<int>(it - tiles.begin());
            ++depth;
        }
    }
    return best;
}

int NextMapTile(const std::vector<MapTile>& tiles, int from, MapStep step) {
    if (tiles.empty()) return -1;
    if (from < 0 || static_cast<size_t>(from) >= tiles.size()) return 0;
    const MapTile& a = tiles[static_cast<size_t>(from)];
    const bool across = step == MapStep::kLeft || step == MapStep::kRight;
    // a's span and b's on the other axis than the step's.
    const float aLow = across ? a.rect.y : a.rect.x;
    const float aHigh = aLow + (across ? a.rect.h : a.rect.w);
    // Neighbours' edges meet up to the rounding of their sums.
    constexpr float kSlack = 0.5f;
    // Better: facing a, then nearer a's depth, then nearer, then more nearly in line.
    struct Key {
        bool aside;
        int up;
        float gap, off;
    };
    const auto before = [](const Key& x, const Key& y) {
        if (x.aside != y.aside) return !x.aside;
        if (x.up != y.up) return x.up < y.up;
        if (x.gap < y.gap - kSlack || x.gap > y.gap + kSlack) return x.gap < y.gap;
        return x.off < y.off;
    };
    int best = -1;
    Key bestKey{};
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        if (t.depth > a.depth || static_cast<int>(i) == from) continue;
        const MapRect& b = t.rect;
        float gap = 0;
        switch (step) {
            case MapStep::kLeft:
                gap = a.rect.x - (b.x + b.w);
                break;
            case MapStep::kRight:
                gap = b.x - (a.rect.x + a.rect.w);
                break;
            case MapStep::kUp:
                gap = a.rect.y - (b.y + b.h);
                break;
            case MapStep::kDown:
                gap = b.y - (a.rect.y + a.rect.h);
                break;
        }
        if (gap < -kSlack) continue;  // a's ancestors, and what is not wholly that way
        const float bLow = across ? b.y : b.x, bHigh = bLow + (across ? b.h : b.w);
        const bool aside = !(bLow < aHigh - kSlack && bHigh > aLow + kSlack);
        const Key key{aside, a.depth - t.depth,
                      std::max(gap, 0.0f) + (aside ? std::max(bLow - aHigh, aLow - bHigh) : 0),
                      std::fabs((bLow + bHigh) - (aLow + aHigh))};
        if (best < 0 || before(key, bestKey)) {
            best = static_cast<int>(i);
            bestKey = key;
        }
    }
    return best;
}

}  // namespace ombrel
