// The map over the rows: F6 shows it in place of the rows and back, and it stays so across
// scans and steps; a click makes a tile's row the current one, a double click or Return on the
// highlighted tile is the rows' own step down, and a tile's tooltip is the rows' tooltip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "measure/export/export_write.h"
#include "navigation_fixture.h"
#include "window/activity_indicator.h"
#include "window/map_view.h"
#include "window/scan_controller.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

using test::WaitFor;

class MapViewTest : public NavigationTest {
protected:
    // The folders' own tiles, under the pointer where the files' would be (map_labels_test.cpp
    // has those).
    void SetUp() override {
        NavigationTest::SetUp();
        QObject::disconnect(&form->Scans(), &ScanController::LargestFound, Map(), nullptr);
    }
    MapView* Map() const { return form->MapView1; }
    void F6(QWidget* on) { Key(on, Qt::Key_F6); }
    // The tile of the folder at relative (not its loose files), or -1.
    int TileOf(const std::string& relative, bool files = false) const {
        const std::string path = tree.Path(relative);
        const auto& tiles = Map()->Tiles();
        for (size_t i = 0; i < tiles.size(); ++i)
            if (bool(tiles[i].flags & MapTile::kFiles) == files && Map()->TilePath(int(i)) == path)
                return int(i);
        return -1;
    }
    QPoint Centre(int tile) const {
        const MapRect& r = Map()->Tiles()[size_t(tile)].rect;
        return QPointF(r.x + r.w / 2, r.y + r.h / 2).toPoint();
    }
    // What a step left on screen and in the history.
    struct Seen {
        std::vector<std::pair<std::string, int64_t>> rows;
        QString heading, box;
        std::vector<std::string> history;
        bool operator==(const Seen&) const = default;
        friend void PrintTo(const Seen& s, std::ostream* os) {
            *os << s.heading.toStdString() << " | " << s.box.toStdString() << " |";
            for (const auto& [name, size] : s.rows) *os << ' ' << name << '=' << size;
            for (const auto& h : s.history) *os << " <" << h << '>';
        }
    };
    Seen OnScreen() const {
        // The history as far as the step goes: where it came from, and where it is.
        const auto& entries = form->Visited().Entries();
        const size_t at = form->Visited().Current();
        Seen s{{}, form->Label1->text(), form->RzButtonEdit1->text(), {}};
        if (at >= 1) s.history = {entries[at - 1], entries[at]};
        for (const TDSizeRec& r : form->DirRec) s.rows.emplace_back(r.name, r.size);
        return s;
    }
};

TEST_F(MapViewTest, F6ShowsTheMapInPlaceOfTheRowsAndItStaysAcrossScansAndSteps) {
    Press(tree.root());
    EXPECT_FALSE(Map()->isVisible());
    EXPECT_TRUE(Map()->Tiles().empty());

    // From the path box too, where F6 types nothing.
    const QString box = form->RzButtonEdit1->text();
    F6(form->RzButtonEdit1);
    EXPECT_EQ(form->RzButtonEdit1->text(), box);
    ASSERT_TRUE(Map()->isVisible());
    EXPECT_EQ(Map()->geometry(), view->viewport()->rect());
    // The rows' tiles first, in their order: big, caf\xe9, then the loose files.
    const auto& tiles = Map()->Tiles();
    ASSERT_GE(tiles.size(), 3u);
    EXPECT_EQ(Map()->TilePath(0), tree.Path("big"));
    EXPECT_EQ(Map()->TilePath(1), tree.Path("caf\xe9"));
    EXPECT_EQ(tiles[2].flags & MapTile::kFiles, MapTile::kFiles);
    EXPECT_GE(TileOf("big/deep"), 0);
    EXPECT_GE(TileOf("caf\xe9/inner"), 0);

    // A scan asked for: the ring turns over the map while it runs.
    Hold();
    form->RzButtonEdit1->setText(QString::fromStdString(tree.root()));
    QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
    hold->WaitArrived();
    EXPECT_TRUE(Map()->isVisible());
    EXPECT_TRUE(form->ActivityIndicator1->isVisible());
    const QObjectList stacked = view->viewport()->children();  // bottom first
    EXPECT_LT(stacked.indexOf(Map()), stacked.indexOf(form->ActivityIndicator1));
    Release();
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(Map()->isVisible());
    EXPECT_GE(TileOf("big/deep"), 0);
    Key(view, Qt::Key_Down);  // a step from the rows' keys
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("caf\xe9"));
    EXPECT_TRUE(Map()->isVisible());
    EXPECT_GE(TileOf("caf\xe9/inner"), 0);

    // Back to the rows: the tiles and their picture are let go.
    F6(view);
    EXPECT_FALSE(Map()->isVisible());
    EXPECT_TRUE(Map()->Tiles().empty());
    EXPECT_EQ(Current(), "inner");
}

TEST_F(MapViewTest, AClickHighlightsTheTileAndMakesItsRowCurrent) {
    Press(tree.root());
    F6(view);
    EXPECT_EQ(Current(), "big");
    const int inner = TileOf("caf\xe9/inner");
    ASSERT_GE(inner, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(inner));
    EXPECT_EQ(Map()->Highlighted(), inner);
    EXPECT_EQ(Current(), "caf\xe9");
    EXPECT_TRUE(view->hasFocus());
    // What assistive technology hears of the map: the highlighted tile, as its tooltip.
    EXPECT_EQ(Map()->accessibleDescription(), Map()->TipText(inner));
    EXPECT_EQ(view->accessibleDescription(), Map()->TipText(inner));

    // Moving the current row moves the highlight to that row's tile.
    Key(view, Qt::Key_Up);
    EXPECT_EQ(Current(), "big");
    EXPECT_EQ(Map()->Highlighted(), 0);

    // The rows keep the place the map gave them.
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(inner));
    F6(view);
    EXPECT_EQ(Current(), "caf\xe9");
}

// A step from the map is the rows' own: the same rows, heading, path box and history.
TEST_F(MapViewTest, ADoubleClickOrReturnStepsDownAsTheRowsDo) {
    Press(tree.root());
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    const Seen fromRows = OnScreen();
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(Finished());

    Press(tree.root());
    F6(view);
    // big's own tile is covered by its folders' and its files' tiles; its files lie in it.
    ASSERT_GE(TileOf("big", true), 0);
    QTest::mouseDClick(Map(), Qt::LeftButton, {}, Centre(TileOf("big", true)));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("big"));
    EXPECT_EQ(OnScreen(), fromRows);

    // Return on a tile deeper than the rows: into that folder, and back and up from there.
    Key(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    const int deep = TileOf("big/deep");
    ASSERT_GE(deep, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(deep));
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("big/deep"));
    EXPECT_EQ(form->RzButtonEdit1->text(), test::QPath(tree, "big/deep"));
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("big"));
    EXPECT_TRUE(Map()->isVisible());

    // The loose files of the folder shown lead nowhere, as their row does.
    Press(tree.root());
    const auto& tiles = Map()->Tiles();
    const MapRect files = tiles[2].rect;
    measured.clear();
    QTest::mouseDClick(Map(), Qt::LeftButton, {},
                       QPointF(files.x + files.w / 2, files.y + files.h / 2).toPoint());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(measured.empty());
}

// The keyboard on the map: Tab reaches it in the rows' place, the arrow keys move the highlight
// to the neighbouring tile and its row with it, and the rows' keys and the mouse's side buttons
// step as they do over the rows.
TEST_F(MapViewTest, TheKeysMoveOverTheMapAndStepFromIt) {
    Press(tree.root());
    form->RzButtonEdit1->setFocus();
    F6(form->RzButtonEdit1);
    QTest::keyClick(form->RzButtonEdit1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Map());
    EXPECT_TRUE(view->hasFocus());  // the rows' focus, as the window asks it
    QTest::keyClick(Map(), Qt::Key_Tab);  // and on past it, not back to it through the rows
    EXPECT_NE(QApplication::focusWidget(), Map());
    EXPECT_NE(QApplication::focusWidget(), view);
    form->RzButtonEdit1->setFocus();
    QTest::keyClick(form->RzButtonEdit1, Qt::Key_Tab);
    QTest::keyClick(Map(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form->RzButtonEdit1);
    view->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), Map());
    F6(Map());  // the rows take the focus back, and give it again
    EXPECT_EQ(QApplication::focusWidget(), view);
    F6(view);
    EXPECT_EQ(QApplication::focusWidget(), Map());

    // From big's tile towards caf\xe9's, from deeper inside big too.
    const auto& tiles = Map()->Tiles();
    const MapRect big = tiles[0].rect, cafe = tiles[1].rect;
    const bool right = cafe.x >= big.x + big.w - 0.5f;
    const Qt::Key towards = right ? Qt::Key_Right : Qt::Key_Down;
    const Qt::Key away = right ? Qt::Key_Left : Qt::Key_Up;
    EXPECT_EQ(Map()->Highlighted(), 0);
    QTest::keyClick(Map(), towards);
    EXPECT_EQ(Map()->Highlighted(), 1);
    EXPECT_EQ(Current(), "caf\xe9");
    QTest::keyClick(Map(), away);
    EXPECT_EQ(Map()->Highlighted(), 0);
    EXPECT_EQ(Current(), "big");
    QTest::keyClick(Map(), away);  // nothing that way: it stays
    EXPECT_EQ(Map()->Highlighted(), 0);

    const int deep = TileOf("big/deep");
    ASSERT_GE(deep, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(deep));
    EXPECT_EQ(QApplication::focusWidget(), Map());
    const int next = NextMapTile(tiles, deep, right ? MapStep::kRight : MapStep::kDown);
    ASSERT_GE(next, 0);
    QTest::keyClick(Map(), towards);
    ASSERT_EQ(Map()->Highlighted(), next);
    EXPECT_EQ(Current(), "caf\xe9");
    EXPECT_EQ(Map()->accessibleDescription(), Map()->TipText(next));

    // Return on it, Backspace, Alt+Left, Alt+Right and Alt+Up, the side buttons, from the map.
    const std::string into = Map()->TilePath(next);
    QTest::keyClick(Map(), Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), into);
    const std::string up = into.substr(0, into.rfind('/'));
    const struct {
        std::function<void()> press;
        std::string to;
    } steps[] = {
        {[&] { QTest::keyClick(Map(), Qt::Key_Backspace); }, up},
        {[&] { QTest::keyClick(Map(), Qt::Key_Left, Qt::AltModifier); }, into},
        {[&] { QTest::keyClick(Map(), Qt::Key_Right, Qt::AltModifier); }, up},
        {[&] { QTest::mouseClick(Map(), Qt::BackButton); }, into},
        {[&] { QTest::mouseClick(Map(), Qt::ForwardButton); }, up},
        {[&] { QTest::mouseClick(Map(), Qt::BackButton); }, into},
        {[&] { QTest::keyClick(Map(), Qt::Key_Up, Qt::AltModifier); }, up},
    };
    for (const auto& step : steps) {
        measured.clear();
        step.press();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(LastMeasured(), step.to);
        EXPECT_TRUE(Map()->isVisible());
    }
}

// A screen reader finds the map below the window as a chart of its own, focusable, named, and
// reading the highlighted tile's path and size; the rows' list, which it lies over, lists rows.
TEST_F(MapViewTest, TheMapIsAnObjectOfItsOwnForAssistiveTechnology) {
    Press(tree.root());
    F6(view);
    view->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Map());

    QAccessibleInterface* map = QAccessible::queryAccessibleInterface(Map());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->role(), QAccessible::Chart);
    EXPECT_FALSE(map->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(map->state().focusable);
    EXPECT_TRUE(map->state().focused);
    EXPECT_FALSE(map->state().invisible);

    // Up to the window, each parent listing it where it says, and down from the window to it.
    QAccessibleInterface* const window = QAccessible::queryAccessibleInterface(form.get());
    int steps = 0;
    for (QAccessibleInterface* at = map; at->object() != form.get(); ++steps) {
        QAccessibleInterface* parent = at->parent();
        ASSERT_NE(parent, nullptr) << steps;
        const int index = parent->indexOfChild(at);
        ASSERT_GE(index, 0) << steps;
        ASSERT_EQ(parent->child(index)->object(), at->object()) << steps;
        at = parent;
        ASSERT_LT(steps, 8);
    }
    const std::function<bool(QAccessibleInterface*, int)> below = [&](QAccessibleInterface* a,
                                                                      int depth) {
        if (a->object() == Map()) return true;
        for (int i = 0; depth < 8 && i < a->childCount(); ++i)
            if (QAccessibleInterface* c = a->child(i); c && below(c, depth + 1)) return true;
        return false;
    };
    EXPECT_TRUE(below(window, 0));
    // A point on it, as a reader under the mouse asks.
    const QPoint middle = Map()->mapToGlobal(Map()->rect().center());
    QAccessibleInterface* const under = map->parent()->childAt(middle.x(), middle.y());
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->object(), Map());

    // The highlighted tile: its path and size.
    const int deep = TileOf("big/deep");
    ASSERT_GE(deep, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(deep));
    const QString description = map->text(QAccessible::Description);
    EXPECT_EQ(description, Map()->TipText(deep));
    EXPECT_TRUE(description.startsWith(QString::fromStdString(tree.Path("big/deep"))))
        << description.toStdString();
    F6(Map());
    EXPECT_TRUE(map->state().invisible);
}

// Rows answered from the kept folders are checked by a walk; when it finds the same figures,
// its newer tree takes the place of the old one under the map, and the highlight stays put.
TEST_F(MapViewTest, TheHighlightStaysWhenTheCheckFindsTheSameFigures) {
    ScanController::Hooks().answerFromKept = true;
    Press(tree.root());
    F6(view);
    Hold();
    QTest::mouseDClick(Map(), Qt::LeftButton, {}, Centre(TileOf("big", true)));
    ASSERT_TRUE(WaitFor([&] { return form->GridPanel1->RowCount() > 0; }));
    hold->WaitArrived();
    const int deep = TileOf("big/deep");
    ASSERT_GE(deep, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(deep));
    const TDSizeRec* first = form->DirRec.data();
    Release();
    ASSERT_TRUE(Finished());
    ASSERT_EQ(form->DirRec.data(), first);  // the same figures: the rows were left alone
    ASSERT_GE(Map()->Highlighted(), 0);
    EXPECT_EQ(Map()->TilePath(Map()->Highlighted()), tree.Path("big/deep"));
}

TEST_F(MapViewTest, ATilesTooltipIsTheRowsTooltipOfItsFolder) {
    Press(tree.root());
    F6(view);
    const QString rowTip = form->GridPanel1->index(0).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(Map()->TipText(0), rowTip);
    const int deep = TileOf("big/deep");
    ASSERT_GE(deep, 0);
    const QString deepTip = test::QPath(tree, "big/deep") + QLatin1Char('\n') +
                            QLocale().toString(qlonglong{500'000}) + QStringLiteral(" Bytes");
    EXPECT_EQ(Map()->TipText(deep), deepTip);

    QHelpEvent help(QEvent::ToolTip, Centre(deep), Map()->mapToGlobal(Centre(deep)));
    QCoreApplication::sendEvent(Map(), &help);
    EXPECT_EQ(QToolTip::text(), GridPanel::ShownToolTip(deepTip));
    QToolTip::hideText();

    // A files tile says whose files it holds; below the top, that it counts the folders too
    // small to draw as well, its bytes being neither the folder's nor its "Files" row's.
    const auto bytes = [&](int tile) {
        return QLocale().toString(qlonglong{Map()->Tiles()[size_t(tile)].bytes}) + " Bytes";
    };
    const int bigFiles = TileOf("big", true);
    ASSERT_GE(bigFiles, 0);
    EXPECT_EQ(Map()->TipText(bigFiles), "Files in " + test::QPath(tree, "big") + '\n' +
                                            bytes(bigFiles) +
                                            " (files and folders too small to draw)");
    int topFiles = -1;
    for (size_t i = 0; i < Map()->Tiles().size() && Map()->Tiles()[i].depth == 0; ++i)
        if (Map()->Tiles()[i].flags & MapTile::kFiles) topFiles = int(i);
    ASSERT_GE(topFiles, 0);
    EXPECT_EQ(Map()->TipText(topFiles), "Files in " + test::QPath(tree) + '\n' + bytes(topFiles));
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(bigFiles));
    EXPECT_EQ(Map()->accessibleDescription(), Map()->TipText(bigFiles));
}

TEST_F(MapViewTest, ResizingLaysTheMapOutAgain) {
    Press(tree.root());
    F6(view);
    const auto bounds = [this] {
        QRectF all;
        for (const MapTile& t : Map()->Tiles())
            if (t.depth == 0) all |= QRectF(t.rect.x, t.rect.y, t.rect.w, t.rect.h);
        return all.toRect();
    };
    EXPECT_EQ(bounds(), Map()->rect());
    form->resize(form->width() + 200, form->height() + 120);
    ASSERT_TRUE(test::WaitFor([&] { return Map()->size() == view->viewport()->size(); }));
    EXPECT_EQ(Map()->width(), view->viewport()->width());
    EXPECT_EQ(bounds(), Map()->rect());
    const int inner = TileOf("caf\xe9/inner");
    ASSERT_GE(inner, 0);
    QTest::mouseClick(Map(), Qt::LeftButton, {}, Centre(inner));
    form->resize(form->width() - 100, form->height());
    ASSERT_TRUE(test::WaitFor([&] { return Map()->size() == view->viewport()->size(); }));
    EXPECT_EQ(bounds(), Map()->rect());
    EXPECT_EQ(Map()->Highlighted(), TileOf("caf\xe9/inner"));  // the highlight stays on it
}

// An export opened in the window gets the map of its own folders, not of the disk.
TEST_F(MapViewTest, AnExportGetsTheMapOfItsFolders) {
    test::TempTree out;
    const std::string file = Export(out);
    test::RemoveTree(tree.Path("big/deep"));

    Press(file);
    F6(view);
    const auto& tiles = Map()->Tiles();
    int deep = -1;
    for (size_t i = 0; i < tiles.size(); ++i)
        if (Map()->TilePath(int(i)) == file + "/big/deep") deep = int(i);
    ASSERT_GE(deep, 0);
    EXPECT_EQ(tiles[size_t(deep)].bytes, 500'000);
    QTest::mouseDClick(Map(), Qt::LeftButton, {}, Centre(deep));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->RzButtonEdit1->text().toStdString(), file + "/big/deep");
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Ombrel 488 KB"));
}

}  // namespace
}  // namespace ombrel
