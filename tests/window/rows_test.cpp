#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "measure/size_text.h"
#include "window/grid_panel.h"
#include "window/percent.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

TEST(PercentOf, DivisionFirstTiesToEven) {
    struct Case {
        int64_t size, all;
        int percent;
    };
    const Case cases[] = {
        {600, 1000, 60},
        {300, 1000, 30},
        {100, 1000, 10},
        {5, 8, 62},
        {3, 8, 38},
        {1, 8, 12},
        {7, 8, 88},
        {59, 200, 29},  // 0.295 lies just below in binary, so 29.5 is not reached
        {1, 200, 0},
        {3, 200, 2},
        {199, 200, 100},
        {4, 1000, 0},
        {6, 1000, 1},
        {0, 1000, 0},
        {1000, 1000, 100},
        {0, 0, 0},  // an empty total gives empty bars
        {INT64_MAX, INT64_MAX, 100},
        {INT64_MAX / 2, INT64_MAX, 50},
        {3'000'000'000'000, 3'000'000'001'000, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentOf(c.size, c.all), c.percent) << c.size << " of " << c.all;
}

TEST(GridPanelGeometry, ColumnsRowsAndLabelPlacement) {
    struct Columns {
        int inner;
        std::array<int, 3> widths;
    };
    const Columns columns[] = {
        {314, {115, 54, 145}}, {300, {110, 51, 139}}, {0, {0, 0, 0}}, {483, {177, 83, 223}}};
    for (const Columns& c : columns)
        EXPECT_EQ(GridPanel::ColumnWidths(c.inner), c.widths) << "inner width " << c.inner;

    EXPECT_EQ(GridPanel::RowTop(0), 0);
    EXPECT_EQ(GridPanel::RowTop(1), 24);
    EXPECT_EQ(GridPanel::RowTop(2), 44);
    EXPECT_EQ(GridPanel::RowHeight(0), 24);
    EXPECT_EQ(GridPanel::RowHeight(5), 20);
    for (int y : {0, 23, 24, 43, 44, 1000, 20'000'000}) {
        const int row = GridPanel::RowAt(y);
        EXPECT_LE(GridPanel::RowTop(row), y);
        EXPECT_GT(GridPanel::RowTop(row) + GridPanel::RowHeight(row), y);
    }

    // Centred across and down; a label wider than its cell starts at the cell's left edge.
    const QRect cell(1, 1, 115, 24);
    EXPECT_EQ(GridPanel::LabelRect(cell, QSize(21, 13)), QRect(48, 6, 21, 13));
    EXPECT_EQ(GridPanel::LabelRect(cell, QSize(400, 13)), QRect(1, 6, 115, 13));
    EXPECT_EQ(GridPanel::LabelRect(QRect(1, 25, 115, 20), QSize(20, 13)), QRect(48, 28, 20, 13));
}

// The tooltip shows a path whole, breaking it only between names, its byte count with the size
// text's unit, and its lines apart.
TEST(GridPanelToolTip, BreaksOnlyAfterASlashWithRoomBetweenLines) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::string path = "/usr/lib/x86_64-linux-gnu/qt6/plugins/input-contexts/<i>R&D  x";
    const QString tip = GridPanel::ToolTip(path, 1'423'915'283);
    QLocale::setDefault(QLocale::system());
    EXPECT_EQ(tip, QString::fromStdString(path) + "\n1,423,915,283 Bytes");
    const QFontMetrics metrics(QApplication::font());
    const QRegularExpression lineBreak(QStringLiteral("[\n\u2028\u2029]"));
    for (const int width : {1, 150, 300, 10'000}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        const QString shown = GridPanel::ShownToolTip(tip, metrics, width);
        ASSERT_TRUE(Qt::mightBeRichText(shown));
        QTextDocument doc;
        doc.setDefaultFont(QApplication::font());
        doc.setHtml(shown);
        const QStringList lines = doc.toPlainText().split(lineBreak);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.back(), "1,423,915,283 Bytes");
        const QStringList pathLines = lines.mid(0, lines.size() - 1);
        EXPECT_EQ(pathLines.join(QString()).toStdString(), path);  // markup and blanks as they are
        for (qsizetype i = 0; i < pathLines.size(); ++i) {
            const QString& line = pathLines[i];
            if (i + 1 < pathLines.size()) {
                EXPECT_TRUE(line.endsWith('/')) << line.toStdString();
            }
            // Wider than asked only when one name alone is.
            if (line.count('/') > 1 || (line.count('/') == 1 && !line.endsWith('/'))) {
                EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
            }
        }
        EXPECT_EQ(pathLines.size(), width == 1 ? 8 : width == 10'000 ? 1 : pathLines.size());
        EXPECT_TRUE(pathLines.filter(QStringLiteral("x86_64-linux-gnu/")).size() == 1);

        // Each line lies below the one before by more than the font's height.
        doc.setTextWidth(width);  // wrapping is the tooltip's, and must not come back here
        const QTextLayout* layout = doc.firstBlock().layout();
        doc.documentLayout()->blockBoundingRect(doc.firstBlock());
        ASSERT_EQ(layout->lineCount(), lines.size());
        for (int i = 1; i < layout->lineCount(); ++i)
            EXPECT_GT(layout->lineAt(i).y() - layout->lineAt(i - 1).y(), metrics.height());
    }
}

DirRecList Rows(std::initializer_list<std::pair<const char*, int64_t>> rows) {
    DirRecList list;
    for (const auto& [name, size] : rows) list.push_back({name, FormatSize(size), size, true});
    return list;
}

class RowsTest : public testing::Test {
protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    // Shows the rows in the order given, as AddInfo does after the sort.
    void Show(DirRecList rows) {
        form.GridPanel1->Clear();
        form.GridPanel1->SetHeight(0);
        form.DirRec = std::move(rows);
        form.AllSize = 0;
        for (const auto& r : form.DirRec) form.AllSize += r.size;
        form.AddInfo();
        QCoreApplication::processEvents();  // the scroll bar comes and goes by a queued call
    }
    QImage Grab() { return form.ScrollBox1->viewport()->grab().toImage(); }
    TForm1 form;
};

TEST_F(RowsTest, RowsShowNameSizeAndShareInCells) {
    Show(Rows({{"big", 600}, {"mid", 300}, {"small", 100}}));
    const GridPanel& grid = *form.GridPanel1;
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.Height(), 72);
    const char* names[] = {"big", "mid", "small"};
    const char* sizes[] = {"600 Bytes", "300 Bytes", "100 Bytes"};
    const int percents[] = {60, 30, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(grid.NameText(i), names[i]);
        EXPECT_EQ(grid.SizeText(i), sizes[i]);
        EXPECT_EQ(grid.Percent(i), percents[i]);
    }
    const int width = form.ScrollBox1->PanelWidth();
    ASSERT_EQ(width, 316);
    EXPECT_EQ(grid.CellRect(0, 0, width), QRect(1, 1, 115, 24));
    EXPECT_EQ(grid.CellRect(0, 1, width), QRect(116, 1, 54, 24));
    EXPECT_EQ(grid.CellRect(0, 2, width), QRect(170, 1, 145, 24));
    EXPECT_EQ(grid.CellRect(1, 0, width), QRect(1, 25, 115, 20));
    EXPECT_EQ(grid.CellRect(2, 2, width), QRect(170, 45, 145, 20));
    // Rows take 24 + 20 + 20 inside the bevel; the panel is 72, so space remains below.
    EXPECT_LT(grid.CellRect(2, 2, width).bottom(), grid.Height() - 1);

    // The bars as painted: filled from the left by the share, the rest left as background.
    const QImage image = Grab();
    const QColor fill = form.palette().color(QPalette::Highlight);
    for (int i = 0; i < 3; ++i) {
        const QRect area = GridPanel::BarArea(grid.CellRect(i, 2, width));
        const int filled = GridPanel::FilledWidth(area, percents[i]);
        EXPECT_EQ(filled, area.width() * percents[i] / 100);
        const int y = area.top() + 2;  // above the centred caption
        EXPECT_EQ(image.pixelColor(area.left() + 1, y), fill) << "row " << i;
        EXPECT_EQ(image.pixelColor(area.left() + filled - 2, y), fill) << "row " << i;
        EXPECT_NE(image.pixelColor(area.left() + filled + 2, y), fill) << "row " << i;
    }
}

TEST_F(RowsTest, TiesZeroTotalAndOddNames) {
    Show(Rows({{"five", 5}, {"three", 3}}));
    ASSERT_EQ(form.GridPanel1->RowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const int expected = form.GridPanel1->NameText(i) == "five" ? 62 : 38;
        EXPECT_EQ(form.GridPanel1->Percent(i), expected);
    }

    // Every folder empty: rows all the same, each bar empty at 0%.
    Show(Rows({{"a", 0}, {"b", 0}}));
    ASSERT_EQ(form.GridPanel1->RowCount(), 2);
    EXPECT_EQ(form.GridPanel1->Height(), 48);
    EXPECT_EQ(form.GridPanel1->Percent(0), 0);
    EXPECT_EQ(form.GridPanel1->Percent(1), 0);
    const QRect area = GridPanel::BarArea(form.GridPanel1->CellRect(0, 2, 316));
    EXPECT_NE(Grab().pixelColor(area.left() + 1, area.top() + 2),
              form.palette().color(QPalette::Highlight));

    // Ampersands as they are; bytes that are no UTF-8 as replacement characters.
    Show(Rows({{"R&D", 2}, {"caf\xe9", 1}}));
    EXPECT_EQ(form.GridPanel1->NameText(0), "R&D");
    EXPECT_EQ(form.GridPanel1->NameText(1), QStringLiteral("caf\uFFFD"));
}

TEST_F(RowsTest, LongListScrollsAndNarrowsColumns) {
    DirRecList rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({std::string("f").append(std::to_string(i)), "1 Bytes", 1000 - i, true});
    Show(std::move(rows));
    QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 40 * 24 - form.ScrollBox1->viewport()->height());
    const int width = form.ScrollBox1->PanelWidth();
    EXPECT_EQ(width, 316 - bar->width());
    EXPECT_EQ(form.GridPanel1->CellRect(0, 2, width).right(), width - 2);

    // Ten rows after forty: the panel shrinks to 240 and the scroll bar goes.
    DirRecList ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"g", "1 Bytes", 1, true});
    Show(std::move(ten));
    EXPECT_EQ(form.GridPanel1->Height(), 240);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(RowsTest, KeysAndClicksMoveTheCurrentRowIntoView) {
    DirRecList rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({std::string("f").append(std::to_string(i)), "1 Bytes", 1000 - i, true});
    Show(std::move(rows));
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ResultScrollBox* box = form.ScrollBox1;
    box->setFocus();
    EXPECT_EQ(box->CurrentRow(), 0);  // taking the focus gives it a current row
    const int page = box->viewport()->height() / GridPanel::kRowHeight;  // 16 rows of 20
    struct Step {
        Qt::Key key;
        int row;
    };
    const Step steps[] = {{Qt::Key_Down, 1},           {Qt::Key_End, 39},       {Qt::Key_Down, 39},
                          {Qt::Key_PageUp, 39 - page}, {Qt::Key_Up, 38 - page}, {Qt::Key_Home, 0},
                          {Qt::Key_PageDown, page},    {Qt::Key_Right, page}};
    for (const Step& s : steps) {
        QTest::keyClick(box, s.key);
        ASSERT_EQ(box->CurrentRow(), s.row) << s.key;
        const QRect rect = box->visualRect(form.GridPanel1->index(s.row));
        EXPECT_GE(rect.top(), 0) << s.key;
        EXPECT_LE(rect.bottom(), box->viewport()->height() - 1) << s.key;
    }

    // A click makes the row under the mouse current; the current row is drawn in the
    // selection colour with a focus mark, the others as before.
    const QRect third = box->visualRect(form.GridPanel1->index(2));
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, third.center());
    ASSERT_EQ(box->CurrentRow(), 2);
    ASSERT_TRUE(box->hasFocus());
    const QImage image = Grab();
    const QColor highlight = form.palette().color(QPalette::Highlight);
    const QRect name = GridPanel::Cells(third)[0];
    EXPECT_EQ(image.pixelColor(name.left() + 3, name.top() + 2), highlight);
    EXPECT_EQ(image.pixelColor(name.topLeft()), form.palette().color(QPalette::HighlightedText));
    const QRect other = GridPanel::Cells(box->visualRect(form.GridPanel1->index(3)))[0];
    EXPECT_EQ(image.pixelColor(other.left() + 3, other.top() + 2),
              form.palette().color(QPalette::Window));
}

// Moving the current row repaints the two rows only; at a scale of 2 as at 1, the old row's
// focus mark must not lie outside them, or a dotted line stays behind.
TEST_F(RowsTest, MovingTheCurrentRowRepaintsAllOfItsMark) {
    Show(Rows({{"a", 600}, {"b", 300}, {"c", 100}, {"d", 50}}));
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ResultScrollBox* box = form.ScrollBox1;
    box->setFocus();
    QWidget* port = box->viewport();
    for (const qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        const auto render = [&](QImage* onto, const QRegion& part) {
            port->render(onto, part.boundingRect().topLeft(), part);
        };
        QImage image(port->size() * scale, QImage::Format_ARGB32);
        image.setDevicePixelRatio(scale);
        box->SetCurrentRow(1);
        render(&image, port->rect());
        QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->CurrentRow(), 2);
        render(&image, QRegion(box->visualRect(form.GridPanel1->index(1))) +
                           box->visualRect(form.GridPanel1->index(2)));
        QImage whole(image.size(), QImage::Format_ARGB32);
        whole.setDevicePixelRatio(scale);
        render(&whole, port->rect());
        EXPECT_TRUE(image == whole);
        // The mark is there to be left behind: dots along the new row's top edge.
        const QPoint corner = box->visualRect(form.GridPanel1->index(2)).topLeft() * scale;
        int dots = 0;
        for (int x = 0; x < 8; ++x)
            dots += whole.pixelColor(corner + QPoint(x, 0)) ==
                    form.palette().color(QPalette::HighlightedText);
        EXPECT_GE(dots, 2);
    }
}

TEST_F(RowsTest, AMillionRowsScrollToTheEnd) {
    DirRecList rows(1'000'000, TDSizeRec{"same", "1 Bytes", 1, true});
    rows.back().name = "last";
    rows.back().size = 0;
    form.DirRec = std::move(rows);
    form.AllSize = 999'999;
    form.GridPanel1->Clear();
    form.GridPanel1->SetHeight(0);
    form.AddInfo();
    EXPECT_EQ(form.GridPanel1->Height(), 24'000'000);
    QScrollBar* bar = form.ScrollBox1->verticalScrollBar();
    bar->setValue(bar->maximum());
    const QRect last = form.GridPanel1->CellRect(999'999, 0, form.ScrollBox1->PanelWidth());
    const int bottomInView =
        form.ScrollBox1->ScrollOffset() + form.ScrollBox1->viewport()->height();
    EXPECT_LT(last.bottom(), bottomInView);
    EXPECT_EQ(form.GridPanel1->NameText(999'999), "last");
    EXPECT_FALSE(Grab().isNull());
}

}  // namespace
}  // namespace ombrel
