// The names on the map in the window: whatever the names, each label's pixels stay in its
// room inside its tile, and the largest files are tiles that act as the files they are.
#include "window/map/map_labels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../measure/map_fixture.h"
#include "measure/map/cushion.h"
#include "navigation_fixture.h"
#include "window/actions/action_target.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

using namespace maptest;

// Names no label may let out of its room: very long, right-to-left, stacked combining marks,
// glyphs no font has, an override of the text's direction, line breaks and bytes that are no
// UTF-8, markup.
const std::vector<std::string> kHostile = {
    std::string(250, 'W'),
    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
    "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x88\xcd\xa3\xcd\xa3x",
    "\xf4\x8f\xbf\xbd\xee\x80\x80\xf3\xa0\x80\x81missing",
    "\xef\xb7\xbd\xef\xb7\xbd\xef\xb7\xbd",
    "\xe2\x80\xaegnp.exe",
    "two\nlines\r\x01",
    "bad\xff\xfe",
    "<b>bold</b>&amp;",
};

TEST(MapLabelPainter, LabelsKeepToTheirRoomsWhateverTheNames) {
    for (const qreal dpr : {1.0, 2.0}) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "dpr " << dpr << " seed " << seed);
            std::mt19937_64 random(seed);
            Builder b;
            std::vector<KeptRec*> folders{b.root()};
            for (int i = 0; i < 60; ++i)
                folders.push_back(b.Add(folders[random() % folders.size()],
                                        kHostile[random() % kHostile.size()] + std::to_string(i),
                                        static_cast<int64_t>(1 + random() % 5'000'000)));
            const Tree tree = b.Build();
            std::vector<MapFile> files;
            for (uint32_t f = 0; f < tree->folders(); f += 3)
                files.push_back({tree->loose(f) / 2, f, kHostile[f % kHostile.size()]});
            const QFont font = QApplication::font();
            const MapLabelMetrics metrics = MapLabelPainter::Metrics(font, dpr);
            const int w = static_cast<int>(640 * dpr), h = static_cast<int>(400 * dpr);
            const auto tiles = LayOutMap(tree.get(), MapRowsFor(tree.get(), 0, RootRows(*tree)),
                                         {0, 0, float(w), float(h)}, float(3 * dpr), false,
                                         MapDetail{metrics.Strip(), &files, 0});
            QImage before(w, h, QImage::Format_RGB32);
            PaintMap(tiles, reinterpret_cast<uint32_t*>(before.bits()), w, h,
                     static_cast<int>(before.bytesPerLine() / 4));
            before.setDevicePixelRatio(dpr);
            const auto name = [&](const MapTile& t) -> std::string_view {
                if (t.flags & MapTile::kFile) return files[t.folder].name;
                if (t.flags & MapTile::kFiles) return kFilesRowName;
                return tree->name(t.folder);
            };
            MapLabelPainter painter;
            painter.SetFont(font);
            QImage after = before.copy();
            std::vector<MapRect> drawn;
            painter.Paint(after, tiles, name, &drawn);
            ASSERT_GT(drawn.size(), 5u);
            // The pixels a label may touch: its room, to the whole pixel.
            std::vector<bool> room(size_t(w) * h);
            for (const MapRect& r : drawn)
                for (int y = int(r.y); y < std::min(h, int(std::ceil(r.y + r.h))); ++y)
                    for (int x = int(r.x); x < std::min(w, int(std::ceil(r.x + r.w))); ++x)
                        room[size_t(y) * w + x] = true;
            int outside = 0, changed = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (before.pixel(x, y) != after.pixel(x, y)) {
                        ++changed;
                        outside += !room[size_t(y) * w + x];
                    }
            EXPECT_GT(changed, 0);
            EXPECT_EQ(outside, 0);
            // Drawn again from what it kept, the same picture.
            QImage again = before.copy();
            painter.Paint(again, tiles, name);
            EXPECT_EQ(again, after);
        }
    }
}

class MapFilesTest : public NavigationTest {
protected:
    MapView* Map() const { return form->MapView1; }
    int TileAt(const std::string& relative) const {
        const auto& tiles = Map()->Tiles();
        for (size_t i = 0; i < tiles.size(); ++i)
            if ((tiles[i].flags & MapTile::kFile) && Map()->TilePath(int(i)) == tree.Path(relative))
                return int(i);
        return -1;
    }
    QPoint Centre(int tile) const {
        const MapRect& r = Map()->Tiles()[size_t(tile)].rect;
        return QPointF(r.x + r.w / 2, r.y + r.h / 2).toPoint();
    }
};

TEST_F(MapFilesTest, TheLargestFilesAreTilesThatActAsFiles) {
    Press(tree.root());
    Key(view, Qt::Key_F6);
    ASSERT_TRUE(Map()->isVisible());
    // Every file of the tree, those of the folder shown inside its "Files" row.
    const int deep = TileAt("big/deep/a.bin"), loose = TileAt("loose.txt");
    ASSERT_GE(deep, 0);
    ASSERT_GE(loose, 0);
    EXPECT_GE(TileAt("big/b.bin"), 0);
    EXPECT_GE(TileAt("caf\xe9/inner/c.bin"), 0);
    const MapTile& l = Map()->Tiles()[size_t(loose)];
    EXPECT_EQ(l.depth, 1u);
    EXPECT_EQ(l.bytes, 100'000);
    EXPECT_EQ(Map()->TileAt(Centre(loose)), loose);
    EXPECT_EQ(Map()->TipText(deep), GridPanel::ToolTip(tree.Path("big/deep/a.bin"), 500'000));

    // The menu and the trash take it as the file it is.
    const ActionTarget target = form->TileTarget(deep);
    EXPECT_EQ(target.kind, ActionTarget::Kind::kFile);
    EXPECT_EQ(target.Path(), tree.Path("big/deep/a.bin"));
    EXPECT_EQ(target.size, 500'000);
    ASSERT_TRUE(target.kept);
    EXPECT_EQ(target.keptFolder, MapFolderAt(*target.kept, tree.Path("big/deep")));

    // A click makes its row current; a double click opens its folder.
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(deep));
    EXPECT_EQ(Map()->Highlighted(), deep);
    EXPECT_EQ(Current(), "big");
    QTest::mouseDClick(Map(), Qt::LeftButton, {}, Centre(deep));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("big/deep"));
    // Below the folder walked, the files below it stay tiles.
    EXPECT_GE(TileAt("big/deep/a.bin"), 0);
}

}  // namespace
}  // namespace ombrel
