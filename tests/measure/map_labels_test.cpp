// The map's names and its large files: the strips along folders' tops and the files' own tiles
// keep every property of a layout, and each label's room lies inside its tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "map_fixture.h"
#include "measure/map/labels.h"
#include "measure/map/layout.h"

namespace ombrel {
namespace {

using namespace maptest;

// Relative luminance and contrast as WCAG 2 defines them.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Luminance(double r, double g, double b) {
    return 0.2126 * Linear(r) + 0.7152 * Linear(g) + 0.0722 * Linear(b);
}

TEST(MapLabels, TextKeepsItsContrastOnAnyShading) {
    // The backing over the brightest and the darkest tile it may lie on.
    for (const double under : {0.0, 1.0}) {
        const auto mix = [&](uint8_t c) {
            return kMapLabelOpacity * c / 255.0 + (1 - kMapLabelOpacity) * under;
        };
        const double back =
            Luminance(mix(kMapLabelBacking.r), mix(kMapLabelBacking.g), mix(kMapLabelBacking.b));
        const double text =
            Luminance(kMapLabelText.r / 255.0, kMapLabelText.g / 255.0, kMapLabelText.b / 255.0);
        const double contrast = (std::max(back, text) + 0.05) / (std::min(back, text) + 0.05);
        EXPECT_GE(contrast, 4.5) << "over " << under;
    }
}

// A tree of random shape and sizes, and large files in random folders of it (some larger than
// their folder's files, some in the folder shown).
struct RandomMap {
    Tree tree;
    std::vector<MapFile> files;
};

RandomMap MakeRandom(uint64_t seed) {
    std::mt19937_64 random(seed);
    Builder b;
    std::vector<KeptRec*> folders{b.root()};
    const int n = 1 + static_cast<int>(random() % 300);
    for (int i = 0; i < n; ++i)
        folders.push_back(b.Add(folders[random() % folders.size()], "d" + std::to_string(i),
                                random() % 4 ? static_cast<int64_t>(random() % 50'000'000) : 0));
    b.root()->loose = static_cast<int64_t>(random() % 80'000'000);
    RandomMap map{b.Build(), {}};
    const int files = static_cast<int>(random() % 200);
    for (int i = 0; i < files; ++i) {
        const auto f = static_cast<uint32_t>(random() % map.tree->folders());
        const int64_t loose = map.tree->loose(f);
        const int64_t bytes = loose > 0 && random() % 4
                                  ? 1 + static_cast<int64_t>(random() % loose)
                                  : static_cast<int64_t>(random() % 9'000'000);
        map.files.push_back({bytes, f, "f" + std::to_string(i)});
    }
    std::sort(map.files.begin(), map.files.end(),
              [](const MapFile& a, const MapFile& b) { return a.bytes > b.bytes; });
    return map;
}

bool Apart(const MapRect& a, const MapRect& b) { return Overlap(a, b) <= 1e-3; }

TEST(MapLabels, StripsAndFilesKeepTheLayoutAndLabelsKeepToTheirTiles) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const RandomMap m = MakeRandom(seed);
        const std::vector<MapRow> rows = MapRowsFor(m.tree.get(), 0, RootRows(*m.tree));
        for (const MapRect area : {MapRect{0, 0, 1600, 1000}, MapRect{5, 7, 333, 180}}) {
            for (const MapLabelMetrics metrics :
                 {MapLabelMetrics{15, 2, 24}, MapLabelMetrics{34, 4, 60}}) {
                const MapDetail detail{metrics.Strip(), &m.files, 0};
                const auto tiles = LayOutMap(m.tree.get(), rows, area, 3, false, detail);
                CheckTiles(m.tree.get(), rows, area, tiles, detail);
                if (HasFatalFailure()) return;
                const auto labels = MapLabels(tiles, metrics);
                const auto kids = Children(tiles);
                for (size_t k = 0; k < labels.size(); ++k) {
                    const MapLabel& l = labels[k];
                    const MapTile& t = tiles[l.tile];
                    SCOPED_TRACE(l.tile);
                    ASSERT_TRUE(Inside(l.box, t.rect, 1e-3));
                    ASSERT_GE(l.box.w, metrics.least);
                    ASSERT_NEAR(l.box.h, l.lines * metrics.line, 1e-3);
                    ASSERT_EQ(l.strip, !(t.flags & MapTile::kWhole));
                    // A strip's name lies above the folder's tiles; the others' in undivided
                    // tiles: no two labels meet.
                    for (size_t c : kids[l.tile]) ASSERT_TRUE(Apart(l.box, tiles[c].rect));
                    if (k > 0 && labels[k - 1].tile + 1 == l.tile) {
                        ASSERT_TRUE(Apart(l.box, labels[k - 1].box));
                    }
                }
                // Every undivided tile with room has its label.
                size_t roomy = 0;
                for (const MapTile& t : tiles)
                    roomy += (t.flags & MapTile::kNamed) ||
                             ((t.flags & MapTile::kWhole) &&
                              t.rect.w - 2 * metrics.pad >= metrics.least &&
                              t.rect.h >= metrics.Strip());
                EXPECT_EQ(labels.size(), roomy);
            }
        }
    }
}

TEST(MapFiles, LargeFilesAreTilesInTheirFolders) {
    Builder b;
    KeptRec* a = b.Add(b.root(), "a", 9000);
    b.Add(a, "sub", 3000);
    b.Add(b.root(), "b", 2000);
    b.root()->loose = 4000;
    const Tree tree = b.Build();
    const uint32_t fa = tree->child(0, "a");
    const std::vector<TopFiles::File> largest = {
        {5000, "a/disk.img"}, {3000, "top.iso"}, {2000, "a/sub/x"}, {1500, "a/sub/y"},
        {900, "gone/z"},      {800, "a/.hid/w"}, {500, "b/tiny"},   {100, "a/sub/"}};
    const std::vector<MapFile> files = MapFilesFor(*tree, 0, largest);
    // Only in folders the tree holds read; named.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0].folder, fa);
    EXPECT_EQ(files[0].name, "disk.img");
    EXPECT_EQ(files[1].folder, 0u);
    const std::vector<MapFile> below = MapFilesFor(*tree, fa, largest, "a/");
    ASSERT_EQ(below.size(), 3u);
    EXPECT_EQ(below[1].name, "x");
    EXPECT_EQ(below[1].folder, tree->child(fa, "sub"));

    const std::vector<MapRow> rows = MapRowsFor(tree.get(), 0, RootRows(*tree));
    const MapRect area{0, 0, 400, 300};
    const MapDetail detail{18, &files, 0};
    const auto tiles = LayOutMap(tree.get(), rows, area, 3, false, detail);
    CheckTiles(tree.get(), rows, area, tiles, detail);
    std::vector<std::string> paths;
    for (const MapTile& t : tiles) {
        if (!(t.flags & MapTile::kFile)) continue;
        paths.push_back(MapTilePath(*tree, 0, t, files));
        // Found where it lies, as the file it is.
        const int at = FindMapTile(tiles, t.rect.x + t.rect.w / 2, t.rect.y + t.rect.h / 2);
        EXPECT_EQ(at, &t - tiles.data());
    }
    std::sort(paths.begin(), paths.end());
    // "a/sub/y" does not fit in what is left of sub's files.
    EXPECT_EQ(paths, (std::vector<std::string>{"a/disk.img", "a/sub/x", "b/tiny", "top.iso"}));
    // The folders and the "Files" row below their names' strips.
    EXPECT_TRUE(tiles[0].flags & MapTile::kNamed);
    for (const MapTile& t : tiles) {
        if (t.depth == 0 && (t.flags & MapTile::kFiles)) {
            EXPECT_FALSE(t.flags & MapTile::kWhole);
        }
    }
}

}  // namespace
}  // namespace ombrel
