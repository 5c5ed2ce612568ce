#include "map_fixture.h"

#include <algorithm>
#include <cmath>

#include "measure/order.h"
#include "measure/size_text.h"

namespace ombrel::maptest {

// The rows of the tree's root as a scan gives them: every subfolder's whole, then the files.
DirRecList RootRows(const KeptTree& tree) {
    DirRecList rows;
    for (uint32_t c = tree.firstChild(0); c < tree.firstChild(0) + tree.childCount(0); ++c)
        rows.push_back(
            {std::string(tree.name(c)), FormatSize(tree.whole(c), "."), tree.whole(c), true});
    if (tree.loose(0) > 0)
        rows.push_back({kFilesRowName, FormatSize(tree.loose(0), "."), tree.loose(0), false});
    SortRec(rows);
    return rows;
}

double Area(const MapRect& r) { return static_cast<double>(r.w) * r.h; }

bool Inside(const MapRect& in, const MapRect& out, double slack) {
    return in.x >= out.x - slack && in.y >= out.y - slack && in.x + in.w <= out.x + out.w + slack &&
           in.y + in.h <= out.y + out.h + slack;
}

// How far two rectangles reach into each other: 0 when they only touch or lie apart.
double Overlap(const MapRect& a, const MapRect& b) {
    const double w = std::min<double>(a.x + a.w, b.x + b.w) - std::max<double>(a.x, b.x);
    const double h = std::min<double>(a.y + a.h, b.y + b.h) - std::max<double>(a.y, b.y);
    return w > 0 && h > 0 ? std::min(w, h) : 0;
}

// Each tile's children, from the order the tiles come in.
std::vector<std::vector<size_t>> Children(const std::vector<MapTile>& tiles) {
    std::vector<std::vector<size_t>> kids(tiles.size());
    size_t top = 0;
    while (top < tiles.size() && tiles[top].depth == 0) ++top;
    std::vector<size_t> chain;  // the open ancestors, one per depth
    size_t cursor = 0;          // the top tile whose tiles follow
    for (size_t i = top; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        if (t.depth == 1) {
            while (tiles[cursor].row != t.row) ++cursor;
            chain.assign(1, cursor);
        }
        chain.resize(t.depth);
        kids[chain.back()].push_back(i);
        chain.push_back(i);
    }
    return kids;
}

// The promise of squarifying, strip by strip: a strip took each of its tiles because it made
// its worst aspect ratio no worse, and stopped before the next because that would have.
static void CheckStrips(const MapRect& parent, const std::vector<MapTile>& tiles,
                        const std::vector<size_t>& group) {
    double rx = parent.x, ry = parent.y, rw = parent.w, rh = parent.h;
    const auto worst = [](double sum, double most, double least, double side) {
        return std::max(side * side * most / (sum * sum), sum * sum / (side * side * least));
    };
    size_t k = 0;
    while (k < group.size()) {
        const bool column = rw >= rh;
        const double side = std::min(rw, rh);
        const MapRect& first = tiles[group[k]].rect;
        size_t end = k + 1;
        while (end < group.size() &&
               (column ? tiles[group[end]].rect.x == first.x : tiles[group[end]].rect.y == first.y))
            ++end;
        double sum = 0, most = 0, least = INFINITY;
        std::vector<double> areas;
        for (size_t j = k; j < end; ++j) {
            const double a = Area(tiles[group[j]].rect);
            areas.push_back(a);
            sum += a;
            most = std::max(most, a);
            least = std::min(least, a);
        }
        if (end < group.size() && side > 1) {
            const double next = Area(tiles[group[end]].rect);
            const double with =
                worst(sum + next, std::max(most, next), std::min(least, next), side);
            EXPECT_GE(with * (1 + 1e-3), worst(sum, most, least, side)) << "strip at " << group[k];
        }
        if (end - k > 1 && side > 1) {
            const double last = areas.back();
            double most2 = 0, least2 = INFINITY;
            for (size_t j = 0; j + 1 < areas.size(); ++j) {
                most2 = std::max(most2, areas[j]);
                least2 = std::min(least2, areas[j]);
            }
            EXPECT_LE(worst(sum, most, least, side),
                      worst(sum - last, most2, least2, side) * (1 + 1e-3))
                << "strip at " << group[k];
        }
        const double thick = column ? first.w : first.h;
        if (column) {
            rx += thick;
            rw -= thick;
        } else {
            ry += thick;
            rh -= thick;
        }
        k = end;
    }
}

// Every property a layout must have, checked for tiles made from tree and rows in area.
void CheckTiles(const KeptTree* tree, const std::vector<MapRow>& rows, MapRect area,
                const std::vector<MapTile>& tiles, const MapDetail& detail) {
    const float minSide = 3;
    // The rows' tiles first, in their order, one for each row above 0 bytes.
    std::vector<size_t> shown;
    double total = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].bytes > 0) {
            shown.push_back(i);
            total += static_cast<double>(rows[i].bytes);
        }
    ASSERT_GE(tiles.size(), shown.size());
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tiles[k].depth, 0);
        EXPECT_EQ(tiles[k].row, std::min<size_t>(shown[k], kMapLastRow));
        EXPECT_EQ(tiles[k].bytes, rows[shown[k]].bytes);
        EXPECT_EQ(bool(tiles[k].flags & MapTile::kFiles), rows[shown[k]].files);
    }
    if (tiles.size() > shown.size()) {
        EXPECT_NE(tiles[shown.size()].depth, 0);
    }

    // A group of siblings fills its parent: no overlap, no gap, areas by bytes.
    const auto checkGroup = [&](const MapRect& parent, const std::vector<size_t>& group) {
        double bytes = 0, covered = 0;
        for (size_t i : group) bytes += static_cast<double>(tiles[i].bytes);
        for (size_t a = 0; a < group.size(); ++a) {
            const MapTile& t = tiles[group[a]];
            ASSERT_TRUE(Inside(t.rect, parent, 0.01)) << group[a];
            ASSERT_GT(t.bytes, 0);
            covered += Area(t.rect);
            // Within a pixel per side of what its bytes ask for.
            const double want = Area(parent) * static_cast<double>(t.bytes) / bytes;
            ASSERT_NEAR(Area(t.rect), want, t.rect.w + t.rect.h + 0.01) << group[a];
        }
        EXPECT_NEAR(covered, Area(parent), 0.01 + Area(parent) * 1e-5);
        CheckStrips(parent, tiles, group);
        // Overlaps: largest first makes neighbours near in the list; all pairs for small ones.
        if (group.size() <= 400)
            for (size_t a = 0; a < group.size(); ++a) {
                for (size_t b = a + 1; b < group.size(); ++b) {
                    ASSERT_LT(Overlap(tiles[group[a]].rect, tiles[group[b]].rect), 1e-3)
                        << group[a] << " " << group[b];
                }
            }
    };
    std::vector<size_t> top(shown.size());
    for (size_t k = 0; k < top.size(); ++k) top[k] = k;
    if (total > 0) checkGroup(area, top);
    const auto kids = Children(tiles);
    std::vector<int> fileTiles(detail.files ? detail.files->size() : 0);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        SCOPED_TRACE(i);
        if (kids[i].empty()) {
            // Undivided: said so, and either too small, files, or with nothing to show below.
            ASSERT_TRUE(t.flags & MapTile::kWhole);
            ASSERT_FALSE(t.flags & MapTile::kNamed);
            continue;
        }
        ASSERT_FALSE(t.flags & (MapTile::kWhole | MapTile::kFile));
        // Only the "Files" row holds files of its own: the large ones of the folder shown.
        const bool filesRow = t.flags & MapTile::kFiles;
        ASSERT_TRUE(!filesRow || t.depth == 0);
        const uint32_t folder = filesRow ? detail.shown : t.folder;
        ASSERT_GE(std::min(t.rect.w, t.rect.h), minSide);
        // A name's strip only on a tile three strips tall and wide.
        if (t.flags & MapTile::kNamed) {
            ASSERT_GT(detail.strip, 0);
            ASSERT_GE(t.rect.h, 3 * detail.strip - 0.01f);
            ASSERT_GE(t.rect.w, 3 * detail.strip - 0.01f);
        } else if (detail.strip > 0) {
            ASSERT_FALSE(t.rect.h > 3 * detail.strip + 0.01f &&
                         t.rect.w > 3 * detail.strip + 0.01f);
        }
        // The children's bytes are the folder's (saturated): its files, the ones too small to
        // see and its subfolders.
        int64_t sum = 0;
        for (size_t c : kids[i]) {
            EXPECT_EQ(tiles[c].depth, t.depth + 1);
            EXPECT_EQ(tiles[c].row, t.row);
            if (__builtin_add_overflow(sum, tiles[c].bytes, &sum)) sum = INT64_MAX;
            if (tiles[c].flags & MapTile::kFiles) {
                EXPECT_EQ(tiles[c].folder, folder);
            } else if (tiles[c].flags & MapTile::kFile) {
                // A file of the folder's own, once, of its own size.
                ASSERT_LT(tiles[c].folder, fileTiles.size());
                const MapFile& file = (*detail.files)[tiles[c].folder];
                EXPECT_EQ(file.folder, folder);
                EXPECT_EQ(tiles[c].bytes, file.bytes);
                EXPECT_EQ(++fileTiles[tiles[c].folder], 1);
            } else {
                ASSERT_FALSE(filesRow);
                EXPECT_EQ(tree->parent(tiles[c].folder), t.folder);
                EXPECT_EQ(tiles[c].bytes, tree->whole(tiles[c].folder));
            }
        }
        EXPECT_EQ(sum, filesRow ? t.bytes : tree->whole(t.folder));
        checkGroup(MapInner(t, detail.strip), kids[i]);
        // Largest first, ties by name.
        for (size_t k = 1; k < kids[i].size(); ++k)
            ASSERT_GE(tiles[kids[i][k - 1]].bytes, tiles[kids[i][k]].bytes);
    }
}

}  // namespace ombrel::maptest
