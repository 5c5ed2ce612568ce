// F7: rows, heading and map by allocated bytes, from the figures the scan already holds.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cstdio>
#include <map>

#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "navigation_fixture.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

class AllocatedTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        // A sparse file that counts 1 GiB by length, a hard link across two rows and a dot
        // folder with data below a row.
        tree.File("sparse/image", int64_t{1} << 30);
        tree.File("pair/x", 40'000);
        tree.HardLink("big/x", "pair/x");
        tree.File("big/.git/objects", 90'000);
        for (const char* rel : {"pair/x", "big/.git/objects", "big/b.bin"}) {
            FILE* f = std::fopen(tree.Path(rel).c_str(), "r+");
            ASSERT_TRUE(f);
            std::fputs("data", f);
            std::fseek(f, 32768, SEEK_SET);
            std::fputs("more", f);
            std::fclose(f);
        }
        ScanController::Hooks().onFolder = [this](std::string_view) { ++folders; };
    }
    // Rows as shown, in their order: name and size text; and by name, the bytes shown.
    std::vector<std::string> Order() const {
        std::vector<std::string> out;
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            out.push_back(form->GridPanel1->Row(i).name);
        return out;
    }
    std::map<std::string, std::string> Texts() const {
        std::map<std::string, std::string> out;
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            out[form->GridPanel1->Row(i).name] = form->GridPanel1->SizeText(i).toStdString();
        return out;
    }
    static std::map<std::string, std::string> DiskUsageTexts(const std::string& dir, int64_t& all) {
        MeasureOptions du;
        du.diskUsage = true;
        const ScanResult r = MeasureScan(dir, GetDirectories(dir), du);
        all = r.AllSize;
        std::map<std::string, std::string> out;
        for (const auto& row : r.rows) out[row.name] = row.hsize;
        return out;
    }
    // The map's tiles as paths below base and their bytes.
    std::map<std::string, int64_t> Tiles(const std::string& base) const {
        std::map<std::string, int64_t> out;
        for (size_t i = 0; i < form->MapView1->Tiles().size(); ++i) {
            // The undivided tiles, which hold all the bytes; a large file's counts with its
            // folder's files, of which it is cut.
            const MapTile& t = form->MapView1->Tiles()[i];
            if (!(t.flags & MapTile::kWhole)) continue;
            std::string path = form->MapView1->TilePath(int(i));
            if (t.flags & MapTile::kFile) path.resize(path.rfind('/'));
            out[path.substr(std::min(path.size(), base.size()))] +=
                form->MapView1->Tiles()[i].bytes;
        }
        return out;
    }
    std::atomic<int> folders{0};
};

TEST_F(AllocatedTest, F7ShowsTheDiskUsageRowsWithoutAWalkAndHoldsAcrossScans) {
    Press(tree.root());
    const auto lengths = Texts();
    EXPECT_EQ(Order().front(), "sparse");  // 1 GiB long
    const QString lengthHeading = form->Label1->text();
    EXPECT_FALSE(form->DiskButton1->isChecked());

    // From the path box too, where F7 types nothing.
    const int walked = folders.load();
    const QString box = form->RzButtonEdit1->text();
    Key(form->RzButtonEdit1, Qt::Key_F7);
    EXPECT_FALSE(form->Scans().Running());
    EXPECT_EQ(folders.load(), walked);  // nothing read from the disk
    EXPECT_EQ(form->RzButtonEdit1->text(), box);
    EXPECT_TRUE(form->DiskButton1->isChecked());
    int64_t all = 0;
    EXPECT_EQ(Texts(), DiskUsageTexts(tree.root(), all));
    EXPECT_EQ(form->Label1->text(),
              QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(all)));
    EXPECT_NE(Order().front(), "sparse");  // a few blocks on disk
    for (int i = 1; i < form->GridPanel1->RowCount(); ++i)
        EXPECT_GE(form->GridPanel1->Row(i - 1).dsize + 500, form->GridPanel1->Row(i).dsize);

    // It holds across a scan and a step down, which the kept folders answer.
    Press(tree.root());
    EXPECT_TRUE(form->Allocated());
    EXPECT_EQ(Texts(), DiskUsageTexts(tree.root(), all));
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Texts(), DiskUsageTexts(tree.Path("big"), all));

    // The button is the same switch; back to lengths.
    form->GoBack();
    ASSERT_TRUE(Finished());
    QTest::mouseClick(form->DiskButton1, Qt::LeftButton);
    EXPECT_FALSE(form->Allocated());
    EXPECT_EQ(Texts(), lengths);
    EXPECT_EQ(form->Label1->text(), lengthHeading);
}

TEST_F(AllocatedTest, TheMapFollowsTheFigureShown) {
    Press(tree.root());
    Key(view, Qt::Key_F6);
    const auto& tiles = form->MapView1->Tiles();
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(form->MapView1->TilePath(0), tree.Path("sparse"));
    Key(view, Qt::Key_F7);
    const auto& allocated = form->MapView1->Tiles();
    ASSERT_FALSE(allocated.empty());
    EXPECT_NE(form->MapView1->TilePath(0), tree.Path("sparse"));
    // Nested tiles too: big's own tile holds its subfolder by allocated bytes.
    bool nested = false;
    for (size_t i = 0; i < allocated.size(); ++i)
        nested |= allocated[i].depth > 0 && form->MapView1->TilePath(int(i)) == tree.Path("big/deep");
    EXPECT_TRUE(nested);
}

// An export holds each entry's allocated bytes: the rows, heading and map switch as for a scan
// of the same tree, from memory, hard links and dot folders counted as the walk counts them.
TEST_F(AllocatedTest, AnOpenedExportSwitchesAsAScanDoes) {
    test::TempTree out;
    const std::string file = Export(out);

    Press(tree.root());
    Key(view, Qt::Key_F6);
    Key(view, Qt::Key_F7);
    const auto scanned = Tiles(tree.root());
    int64_t all = 0;
    const auto rootRows = DiskUsageTexts(tree.root(), all);
    const QString heading = QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(all));
    Key(view, Qt::Key_F7);

    Press(file);
    ASSERT_TRUE(Finished());
    const int walked = folders.load();
    form->ScrollBox1->SetCurrentRow(form->GridPanel1->RowOfFolder("sparse"));
    Key(view, Qt::Key_F7);
    EXPECT_TRUE(form->Allocated());
    EXPECT_EQ(Current(), "sparse");  // moved down, still current
    EXPECT_EQ(Texts(), rootRows);
    EXPECT_EQ(form->Label1->text(), heading);
    EXPECT_EQ(Tiles(file), scanned);
    EXPECT_GT(Tiles(file).count("/big/deep"), 0u);

    // A step down, from the export's kept folders: the dot folder is a row of its own now.
    Key(view, Qt::Key_F6);
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Texts(), DiskUsageTexts(tree.Path("big"), all));
    EXPECT_EQ(form->Label1->text(),
              QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(all)));
    EXPECT_EQ(folders.load(), walked);
}

}  // namespace
}  // namespace ombrel
