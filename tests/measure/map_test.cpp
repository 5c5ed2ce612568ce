// The map's tiles: they cover each folder's rectangle, follow its bytes, keep the rows' order at
// the top, and come out the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "kept_trees.h"
#include "measure/kept/kept_build.h"
#include "measure/map/layout.h"
#include "measure/order.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

using Tree = std::shared_ptr<const KeptTree>;

// A kept tree made in memory, with any sizes: each folder's loose bytes, and its parent.
class Builder {
public:
    Builder() : budget_(size_t{1} << 40, 1, 1), arena_(budget_) {
        root_ = arena_.Add(nullptr, "", 0, 0);
        depth_[root_] = 0;
    }
    KeptRec* root() { return root_; }
    KeptRec* Add(KeptRec* parent, const std::string& name, int64_t loose, uint8_t flags = 0) {
        KeptRec* r = arena_.Add(parent, name, flags, depth_[parent] + 1);
        r->loose = loose;
        depth_[r] = depth_[parent] + 1;
        return r;
    }
    Tree Build(std::string root = "/r") {
        return KeptAccess::Build(std::move(root), 1, 1, {&arena_}, nullptr, false, false);
    }

private:
    KeptBudget budget_;
    KeptArena arena_;
    KeptRec* root_;
    std::map<KeptRec*, uint32_t> depth_;
};

// The rows of the tree's root as a scan gives them: every subfolder's whole, then the files.
DirRecList RootRows(const KeptTree& tree) {
    DirRecList rows;
    for (uint32_t c = tree.firstChild(0); c < tree.firstChild(0) + tree.childCount(0); ++c)
        rows.push_back({std::string(tree.name(c)), FormatSize(tree.whole(c), "."), tree.whole(c),
                        true});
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

double Overlap(const MapRect& a, const MapRect& b) {
    const double w = std::min<double>(a.x + a.w, b.x + b.w) - std::max<double>(a.x, b.x);
    const double h = std::min<double>(a.y + a.h, b.y + b.h) - std::max<double>(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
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

// Every property a layout must have, checked for tiles made from tree and rows in area.
void CheckTiles(const KeptTree* tree, const std::vector<MapRow>& rows, MapRect area,
                const std::vector<MapTile>& tiles) {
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
        EXPECT_EQ(tiles[k].row, std::min<size_t>(shown[k], UINT16_MAX));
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
        // Overlaps: largest first makes neighbours near in the list; all pairs for small ones.
        if (group.size() <= 400)
            for (size_t a = 0; a < group.size(); ++a) {
                for (size_t b = a + 1; b < group.size(); ++b) {
                    ASSERT_LT(Overlap(tiles[group[a]].rect, tiles[group[b]].rect), 0.01)
                        << group[a] << " " << group[b];
                }
            }
    };
    std::vector<size_t> top(shown.size());
    for (size_t k = 0; k < top.size(); ++k) top[k] = k;
    if (total > 0) checkGroup(area, top);
    const auto kids = Children(tiles);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        SCOPED_TRACE(i);
        if (kids[i].empty()) {
            // Undivided: said so, and either too small, files, or with nothing to show below.
            ASSERT_TRUE(t.flags & MapTile::kWhole);
            continue;
        }
        ASSERT_FALSE(t.flags & (MapTile::kWhole | MapTile::kFiles));
        ASSERT_GE(std::min(t.rect.w, t.rect.h), minSide);
        // The children's bytes are the folder's: its files, the ones too small to see and
        // its subfolders.
        int64_t sum = 0;
        for (size_t c : kids[i]) {
            EXPECT_EQ(tiles[c].depth, t.depth + 1);
            EXPECT_EQ(tiles[c].row, t.row);
            sum += tiles[c].bytes;
            if (tiles[c].flags & MapTile::kFiles) {
                EXPECT_EQ(tiles[c].folder, t.folder);
            } else {
                EXPECT_EQ(tree->parent(tiles[c].folder), t.folder);
                EXPECT_EQ(tiles[c].bytes, tree->whole(tiles[c].folder));
            }
        }
        EXPECT_EQ(sum, tree->whole(t.folder));
        checkGroup(t.rect, kids[i]);
        // Largest first, ties by name.
        for (size_t k = 1; k < kids[i].size(); ++k)
            ASSERT_GE(tiles[kids[i][k - 1]].bytes, tiles[kids[i][k]].bytes);
    }
}

std::vector<MapTile> LayOut(const Tree& tree, MapRect area, std::vector<MapRow>* rowsOut = nullptr) {
    const auto rows = MapRowsFor(tree.get(), 0, RootRows(*tree));
    if (rowsOut) *rowsOut = rows;
    return LayOutMap(tree.get(), rows, area);
}

TEST(MapLayout, SmallTreeTilesAndPaths) {
    Builder b;
    KeptRec* a = b.Add(b.root(), "a", 6000);
    KeptRec* a1 = b.Add(a, "a1", 3000);
    b.Add(a1, "deep", 1000);
    b.Add(a, ".dot", 0, KeptAccess::kNameOnly);  // not entered below the first level
    b.Add(b.root(), "b", 3000);
    b.Add(b.root(), "empty", 0);
    b.root()->loose = 1000;
    const Tree tree = b.Build();
    const MapRect area{0, 0, 160, 100};
    std::vector<MapRow> rows;
    const auto tiles = LayOut(tree, area, &rows);
    CheckTiles(tree.get(), rows, area, tiles);
    // a (10000), b (3000), Files (1000); "empty" has no tile.
    ASSERT_GE(tiles.size(), 3u);
    EXPECT_EQ(tiles[0].bytes, 10000);
    EXPECT_EQ(tiles[0].rect.x, 0);
    EXPECT_EQ(tiles[0].rect.y, 0);
    EXPECT_EQ(MapTilePath(*tree, 0, tiles[0]), "a");
    int deep = -1;
    for (size_t i = 0; i < tiles.size(); ++i)
        if (MapTilePath(*tree, 0, tiles[i]) == "a/a1/deep") deep = static_cast<int>(i);
    ASSERT_GE(deep, 0);
    const MapRect& r = tiles[deep].rect;
    EXPECT_EQ(FindMapTile(tiles, r.x + r.w / 2, r.y + r.h / 2), deep);
    EXPECT_EQ(FindMapTile(tiles, -1, 5), -1);
    EXPECT_EQ(FindMapTile(tiles, 160, 5), -1);
    // The folder shown and one below it, by path and by names.
    EXPECT_EQ(MapFolderAt(*tree, "/r"), 0u);
    EXPECT_EQ(MapFolderAt(*tree, "/r/a/a1/"), tree->child(tree->child(0, "a"), "a1"));
    EXPECT_EQ(MapFolderAt(*tree, std::vector<std::string>{"a", "a1"}),
              tree->child(tree->child(0, "a"), "a1"));
    EXPECT_EQ(MapFolderAt(*tree, "/r/nothere"), kMapNoFolder);
    EXPECT_EQ(MapFolderAt(*tree, "/r/a/.dot"), kMapNoFolder);
}

}  // namespace
}  // namespace ombrel
