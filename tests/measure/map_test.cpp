// The map's tiles: they cover each folder's rectangle, follow its bytes, keep the rows' order at
// the top, and come out the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "kept_trees.h"
#include "map_fixture.h"
#include "measure/kept/kept_build.h"
#include "measure/map/cushion.h"
#include "measure/map/layout.h"
#include "measure/map/palette.h"
#include "measure/order.h"
#include "measure/size_text.h"

namespace ombrel {
namespace {

using namespace maptest;

std::vector<MapTile> LayOut(const Tree& tree, MapRect area,
                            std::vector<MapRow>* rowsOut = nullptr) {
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

// The deepest tile holding a point, found the slow way.
int Deepest(const std::vector<MapTile>& tiles, float x, float y) {
    int best = -1;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapRect& r = tiles[i].rect;
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h &&
            (best < 0 || tiles[i].depth > tiles[best].depth))
            best = static_cast<int>(i);
    }
    return best;
}

bool SameTiles(const std::vector<MapTile>& a, const std::vector<MapTile>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const MapTile& x, const MapTile& y) {
               return x.rect.x == y.rect.x && x.rect.y == y.rect.y && x.rect.w == y.rect.w &&
                      x.rect.h == y.rect.h && x.bytes == y.bytes && x.folder == y.folder &&
                      x.row == y.row && x.depth == y.depth && x.flags == y.flags;
           });
}

// Checks a tree's map at a few sizes: the properties, the same tiles twice, the hit test.
void CheckTree(const Tree& tree, std::mt19937_64& random) {
    for (const MapRect area : {MapRect{0, 0, 1600, 1000}, MapRect{10, 20, 300, 200},
                               MapRect{0, 0, 7, 900}, MapRect{0, 0, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << area.w << "x" << area.h);
        std::vector<MapRow> rows;
        const auto tiles = LayOut(tree, area, &rows);
        CheckTiles(tree.get(), rows, area, tiles);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(SameTiles(tiles, LayOut(tree, area)));
        std::uniform_real_distribution<float> px(area.x - 2, area.x + area.w + 2),
            py(area.y - 2, area.y + area.h + 2);
        for (int k = 0; k < 300; ++k) {
            const float x = px(random), y = py(random);
            ASSERT_EQ(FindMapTile(tiles, x, y), Deepest(tiles, x, y)) << x << "," << y;
        }
    }
}

int64_t Hostile(std::mt19937_64& random) {
    switch (random() % 8) {
        case 0:
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return int64_t{1} << (40 + random() % 22);  // up to 4 EiB
        default:
            return static_cast<int64_t>(random() % 100000000);
    }
}

TEST(MapLayout, RandomTreesWithHostileSizes) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        Builder b;
        std::vector<KeptRec*> folders{b.root()};
        const int n = 1 + static_cast<int>(random() % 600);
        for (int i = 0; i < n; ++i) {
            // Deep and bushy: a parent among the last few made, or any.
            const size_t at =
                random() % 2 ? folders.size() - 1 - random() % std::min<size_t>(folders.size(), 4)
                             : random() % folders.size();
            folders.push_back(b.Add(folders[at],
                                    "d" + std::to_string(random() % 50) + "_" + std::to_string(i),
                                    Hostile(random)));
        }
        b.root()->loose = Hostile(random);
        CheckTree(b.Build(), random);
        if (HasFatalFailure()) return;
    }
}

TEST(MapLayout, HostileShapes) {
    std::mt19937_64 random(7);
    {
        SCOPED_TRACE("one huge sibling among small ones, below and at the top");
        Builder b;
        KeptRec* a = b.Add(b.root(), "a", 0);
        b.Add(a, "huge", INT64_MAX / 4);
        for (int i = 0; i < 50; ++i) b.Add(a, "s" + std::to_string(i), 1000 + i);
        b.Add(b.root(), "z", 5);
        CheckTree(b.Build(), random);
    }
    {
        SCOPED_TRACE("sums that saturate");
        Builder b;
        KeptRec* a = b.Add(b.root(), "a", INT64_MAX / 2);
        b.Add(a, "x", INT64_MAX / 2);
        b.Add(a, "y", INT64_MAX / 2);
        CheckTree(b.Build(), random);
    }
    {
        SCOPED_TRACE("1-byte folders and empty ones");
        Builder b;
        for (int i = 0; i < 300; ++i) {
            KeptRec* f = b.Add(b.root(), "f" + std::to_string(i), i % 3 ? 1 : 0);
            b.Add(f, "g", i % 2);
        }
        CheckTree(b.Build(), random);
    }
    {
        SCOPED_TRACE("100000 siblings at the top and below a row");
        Builder b;
        KeptRec* a = b.Add(b.root(), "a", 0);
        for (int i = 0; i < 100000; ++i) {
            b.Add(b.root(), "t" + std::to_string(i), 1 + i % 997);
            b.Add(a, "s" + std::to_string(i), 1 + i % 1009);
        }
        CheckTree(b.Build(), random);
    }
    {
        SCOPED_TRACE("a chain deeper than a tile's depth can say");
        Builder b;
        KeptRec* f = b.root();
        for (int i = 0; i < 300; ++i) f = b.Add(f, "c", i == 299 ? 100 : 0);
        const Tree tree = b.Build();
        CheckTree(tree, random);
        const auto tiles = LayOut(tree, {0, 0, 100, 100});
        EXPECT_EQ(tiles.back().depth, 255);
    }
}

TEST(MapLayout, EmptyRowsAndNoTree) {
    EXPECT_TRUE(LayOutMap(nullptr, {}, {0, 0, 100, 100}).empty());
    const std::vector<MapRow> rows{{0, kMapNoFolder, false},
                                   {300, kMapNoFolder, false},
                                   {100, kMapNoFolder, true},
                                   {0, kMapNoFolder, true}};
    const auto tiles = LayOutMap(nullptr, rows, {0, 0, 40, 10});
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].row, 1);
    EXPECT_EQ(tiles[1].row, 2);
    EXPECT_TRUE(tiles[1].flags & MapTile::kFiles);
    EXPECT_FLOAT_EQ(tiles[0].rect.w, 30);
    EXPECT_TRUE(LayOutMap(nullptr, rows, {0, 0, 0, 10}).empty());
}

// Past 65,535 rows each tile still carries its own row: the tiles of a folder at row 70,000
// are divided, found and coloured as that row's, and the small rows around it keep theirs.
TEST(MapLayout, TilesPastRow65535CarryTheirOwnRow) {
    Builder b;
    KeptRec* big = b.Add(b.root(), "big", 0);
    b.Add(big, "x", 600'000);
    b.Add(big, "y", 400'000);
    const Tree tree = b.Build();
    constexpr size_t kRows = 70'002, kBig = 70'000;
    std::vector<MapRow> rows(kRows, MapRow{1, kMapNoFolder, false});
    rows[kBig] = {1'000'000, tree->child(0, "big"), false};
    const MapRect area{0, 0, 1600, 1000};
    const auto tiles = LayOutMap(tree.get(), rows, area);
    CheckTiles(tree.get(), rows, area, tiles);
    ASSERT_EQ(tiles[kBig].row, kBig);
    EXPECT_EQ(tiles[kBig + 1].row, kBig + 1);
    EXPECT_FALSE(tiles[kBig].flags & MapTile::kWhole);
    const MapRect& r = tiles[kBig].rect;
    const int inner = FindMapTile(tiles, r.x + r.w / 4, r.y + r.h / 4);
    ASSERT_GE(inner, static_cast<int>(kRows));
    EXPECT_EQ(tiles[size_t(inner)].row, kBig);
    EXPECT_EQ(tiles[size_t(inner)].depth, 1u);
    const MapRect& next = tiles[kBig + 1].rect;
    EXPECT_EQ(FindMapTile(tiles, next.x + next.w / 2, next.y + next.h / 2), int(kBig + 1));
    const std::vector<uint8_t> colours = MapRowColours(tiles);
    ASSERT_GT(colours.size(), kBig + 1);
    EXPECT_EQ(colours[tiles[size_t(inner)].row], colours[kBig]);
}

// Many rows find their folders by a table of names: the same folders as one by one, the first
// of two of one name too, none for a name the tree lacks or the files row.
TEST(MapLayout, ManyRowsFindTheirFoldersAsFewDo) {
    Builder b;
    for (int i = 0; i < 300; ++i) b.Add(b.root(), "n" + std::to_string(i % 250), 10 + i);
    const Tree tree = b.Build();
    DirRecList rows;
    for (int i = 0; i < 320; ++i)
        rows.push_back({"n" + std::to_string(i), "", int64_t{10 + i}, true});
    rows.push_back({kFilesRowName, "", 5, false});
    const std::vector<MapRow> many = MapRowsFor(tree.get(), 0, rows);
    ASSERT_EQ(many.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const std::vector<MapRow> one = MapRowsFor(tree.get(), 0, {rows[i]});
        EXPECT_EQ(many[i].folder, one[0].folder);
        EXPECT_EQ(many[i].folder == kMapNoFolder, i >= 250);
    }
}

TEST(MapCushions, PaintedPixelsFollowTheLightOfEachTilesCushion) {
    Builder b;
    KeptRec* a = b.Add(b.root(), "a", 4000);
    b.Add(a, "in", 3000);
    b.Add(b.root(), "b", 2000);
    const Tree tree = b.Build();
    const int w = 120, h = 80;
    const auto tiles = LayOut(tree, {0, 0, float(w), float(h)});
    const auto parents = MapParents(tiles);
    const auto cushions = MapCushions(tiles);
    std::vector<uint32_t> px(w * h, 0);
    PaintMap(tiles, px.data(), w, h, w);
    const std::vector<uint8_t> colours = MapRowColours(tiles);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& t = tiles[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(parents[i] < 0, t.depth == 0);
        if (parents[i] >= 0) {
            EXPECT_EQ(tiles[parents[i]].depth + 1, t.depth);
        }
        if (!(t.flags & MapTile::kWhole)) continue;
        // Its middle pixel is its row's colour in the light there, and brighter than its
        // corner, away from the light.
        const int x = int(t.rect.x + t.rect.w / 2), y = int(t.rect.y + t.rect.h / 2);
        const float light = MapLight(cushions[i], x + 0.5f, y + 0.5f);
        const MapColour c = kMapPalette[colours[t.row]];
        const uint32_t p = px[y * w + x];
        EXPECT_NEAR(float((p >> 16) & 255), c.r * light, 1.0f);
        EXPECT_NEAR(float((p >> 8) & 255), c.g * light, 1.0f);
        EXPECT_NEAR(float(p & 255), c.b * light, 1.0f);
        const float corner =
            MapLight(cushions[i], t.rect.x + t.rect.w - 0.5f, t.rect.y + t.rect.h - 0.5f);
        EXPECT_GT(light, corner);
        EXPECT_GE(corner, kCushionAmbient);
    }
}

// Every pixel, not only the middle ones: tiles of every width from 1 to 13 pixels (whole and
// partial groups of four, odd starts) and stripes of the background between them.
TEST(MapCushions, EveryPaintedPixelIsItsTilesColourInItsLight) {
    const int w = 130, h = 37, stride = 133;
    std::vector<MapTile> tiles;
    float x = 0.3f;
    for (int width = 1; width <= 13; ++width) {
        MapTile t;
        t.rect = {x, 1.6f, float(width) - 0.2f, float(h - 3)};
        t.row = static_cast<uint16_t>(width);
        t.flags = MapTile::kWhole;
        tiles.push_back(t);
        x += float(width) + 0.5f;  // past a gap of the background, now and then
    }
    const auto cushions = MapCushions(tiles);
    std::vector<uint32_t> px(size_t(stride) * h, 0x12345678u);
    PaintMap(tiles, px.data(), w, h, stride);
    const std::vector<uint8_t> colours = MapRowColours(tiles);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(px[size_t(y) * stride + w], 0x12345678u);  // past the width: untouched
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const int tile = FindMapTile(tiles, x + 0.5f, y + 0.5f);
            const uint32_t p = px[size_t(y) * stride + x];
            if (tile < 0) {
                EXPECT_EQ(p, 0xff1e1e1eu);
                continue;
            }
            const float light = MapLight(cushions[size_t(tile)], x + 0.5f, y + 0.5f);
            const MapColour c = kMapPalette[colours[tiles[size_t(tile)].row]];
            ASSERT_EQ(p >> 24, 0xffu);
            ASSERT_NEAR(float((p >> 16) & 255), c.r * light, 1.0f);
            ASSERT_NEAR(float((p >> 8) & 255), c.g * light, 1.0f);
            ASSERT_NEAR(float(p & 255), c.b * light, 1.0f);
        }
    }
}

// The arrow keys' steps over a small map: four top tiles, three tiles inside the first and two
// inside the last.
//   +--------+-----------+
//   |   4    |     1     |
//   +---+----+-----------+
//   | 5 | 6  |     2     |
//   +---+----+--+--------+
//   |     7     |    8   |
//   +-----------+--------+
TEST(MapSteps, TheNearestTileThatWay) {
    const MapRect rects[] = {{0, 0, 40, 50},   {40, 0, 60, 20}, {40, 20, 60, 30},
                             {0, 50, 100, 50}, {0, 0, 40, 25},  {0, 25, 20, 25},
                             {20, 25, 20, 25}, {0, 50, 50, 50}, {50, 50, 50, 50}};
    std::vector<MapTile> tiles;
    for (size_t i = 0; i < std::size(rects); ++i) {
        MapTile t;
        t.rect = rects[i];
        t.depth = i < 4 ? 0 : 1;
        t.row = static_cast<uint16_t>(i < 4 ? i : i < 7 ? 0 : 3);
        tiles.push_back(t);
    }
    using S = MapStep;
    const struct {
        int from;
        S step;
        int to;
    } cases[] = {
        {-1, S::kRight, 0},  // none highlighted: the first
        {0, S::kRight, 2},   // of two facing it at no distance, the more nearly in line
        {1, S::kDown, 2},   {2, S::kDown, 3},  {3, S::kUp, 2},    {1, S::kLeft, 0},
        {1, S::kRight, -1}, {1, S::kUp, -1},   {0, S::kLeft, -1}, {5, S::kRight, 6},
        {4, S::kDown, 5},   {7, S::kUp, 6},    {7, S::kRight, 8}, {8, S::kLeft, 7},
        {6, S::kRight, 2},  // none of its depth faces it that way: the top tile that does
        {8, S::kUp, 2},     // not 6, aside of it, nor 4 or 5
        {6, S::kDown, 7},   {4, S::kRight, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << int(c.step));
        EXPECT_EQ(NextMapTile(tiles, c.from, c.step), c.to);
    }
    EXPECT_EQ(NextMapTile({}, -1, S::kDown), -1);

    // On a laid-out map, every step from every tile lands on a tile wholly that way, and at
    // most as deep.
    Builder b;
    std::mt19937_64 random(3);
    std::vector<KeptRec*> folders{b.root()};
    for (int i = 0; i < 300; ++i)
        folders.push_back(b.Add(folders[random() % folders.size()], "f" + std::to_string(i),
                                int64_t(1 + random() % 100000)));
    const auto laid = LayOut(b.Build(), {0, 0, 400, 300});
    for (int from = 0; from < int(laid.size()); ++from) {
        for (S step : {S::kLeft, S::kRight, S::kUp, S::kDown}) {
            const int to = NextMapTile(laid, from, step);
            if (to < 0) continue;
            const MapRect& a = laid[size_t(from)].rect;
            const MapRect& t = laid[size_t(to)].rect;
            SCOPED_TRACE(testing::Message() << from << " " << int(step) << " " << to);
            EXPECT_LE(laid[size_t(to)].depth, laid[size_t(from)].depth);
            const float beyond = step == S::kLeft    ? a.x - (t.x + t.w)
                                 : step == S::kRight ? t.x - (a.x + a.w)
                                 : step == S::kUp    ? a.y - (t.y + t.h)
                                                     : t.y - (a.y + a.h);
            EXPECT_GE(beyond, -0.5f);
        }
    }
}

}  // namespace
}  // namespace ombrel
