/*
 * Checks the geometry and keyboard order of the main window by showing a real form and reading its
 * child widgets' rectangles, with no scan run. A new form is built and exposed for each test, so a
 * resize or a result fed in by one test cannot reach the next. The tests cover the starting
 * layout, how it follows a resize, the least size with the widest contents, and the Tab cycle.
 * Expected positions are exact pixels, while text widths are compared with font metrics taken at
 * run time.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTest>
#include <QToolButton>

#include "measure/size_text.h"
#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/status_bar.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

// A widget's geometry() is relative to its parent, so nested widgets are mapped to the form's
// coordinates before they are compared. mapTo needs the form to be an ancestor of the widget.
QRect InForm(const QWidget* w, const QWidget* form) {
    return QRect(w->mapTo(form, QPoint(0, 0)), w->size());
}

class LayoutTest : public testing::Test {
protected:
    void SetUp() override {
        form.show();
        // Sizes and visibility are settled only once the window is on screen. A failed assertion
        // here also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    TForm1 form;
};

// The numbers fit together: 161 + 322 = 483 across, 399 + 19 = 418 down, and inside the right
// panel a one-pixel edge, 64 for the top part and 333 for the scroll box, which ends at 398 of
// 399.
TEST_F(LayoutTest, StartsAtDesignedSizesAndState) {
    EXPECT_EQ(form.windowTitle(), "Ombrel");
    EXPECT_EQ(form.size(), QSize(483, 418));
    EXPECT_EQ(InForm(form.RzDirectoryTree1, &form), QRect(0, 0, 161, 399));
    EXPECT_EQ(InForm(form.Panel1, &form), QRect(161, 0, 322, 399));
    EXPECT_EQ(form.Panel2->geometry(), QRect(1, 1, 320, 64));
    EXPECT_EQ(form.RzButtonEdit1->geometry(), QRect(5, 10, 248, 21));
    EXPECT_EQ(form.ScrollBox1->geometry(), QRect(1, 65, 320, 333));
    EXPECT_EQ(form.ScrollBox1->viewport()->size(), QSize(316, 329));
    EXPECT_EQ(InForm(form.RzStatusBar1, &form), QRect(0, 399, 483, 19));
    EXPECT_EQ(form.RzStatusPane1->geometry(), QRect(357, 0, 126, 19));
    EXPECT_EQ(form.RzStatusPane1->text(), "Ver1.0 Tessivar");
    EXPECT_TRUE(form.RzStatusPane1->alignment() & Qt::AlignLeft);
    const auto* grip = form.RzStatusBar1->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(grip->isVisible());
    // QRect's bottomRight() is the last pixel inside, so a bar of 483 by 19 has its corner at 482,
    // 18.
    EXPECT_EQ(grip->geometry().bottomRight(), QPoint(482, 18));

    // The accept button: 15 wide at the right end of the box.
    const QToolButton* button = form.RzButtonEdit1->Button();
    EXPECT_EQ(button->width(), 15);
    // right() is also the last pixel inside: for a box 248 wide, 245 to 247 pass, which leaves
    // room for a thin frame.
    EXPECT_GE(button->geometry().right(), form.RzButtonEdit1->width() - 3);
    EXPECT_LT(button->geometry().right(), form.RzButtonEdit1->width());
    EXPECT_FALSE(button->icon().isNull());

    EXPECT_EQ(form.Label1->text(), "Ombrel");
    EXPECT_EQ(form.Label1->pos(), QPoint(10, 40));
    EXPECT_EQ(form.Label1->height(), 13);
    EXPECT_EQ(form.Label1->width(), form.Label1->fontMetrics().horizontalAdvance("Ombrel"));
    EXPECT_TRUE(form.Label1->font().bold());
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.font().family(), "Tahoma");

    EXPECT_TRUE(form.RzButtonEdit1->text().isEmpty());
    EXPECT_EQ(form.RzDirectoryTree1->Directory(), "/");
    EXPECT_EQ(form.RzDirectoryTree1->indentation(), 19);

    // The empty grid panel at start: 30 high, no rows, no scroll bar.
    EXPECT_EQ(form.GridPanel1->Height(), 30);
    EXPECT_EQ(form.GridPanel1->RowCount(), 0);
    EXPECT_FALSE(form.ScrollBox1->verticalScrollBar()->isVisible());
    EXPECT_TRUE(form.DirRec.empty());
    EXPECT_EQ(form.AllSize, 0);

    // Visible from the start, drawing nothing until animated; placed by the first resize.
    EXPECT_TRUE(form.ActivityIndicator1->isVisible());
    EXPECT_FALSE(form.ActivityIndicator1->Animate());
    EXPECT_EQ(form.ActivityIndicator1->size(), QSize(32, 32));
    EXPECT_EQ(form.ActivityIndicator1->pos(), QPoint(160, 166));
}

TEST_F(LayoutTest, ResizeKeepsFixedPartsAndPlacesIndicator) {
    struct Case {
        QSize client;
        QSize scrollBox;
        QPoint indicator;
    };
    // The scroll box is 163 narrower and 85 lower than the client area, and the indicator's corner
    // is half of that box, rounded down: 800 by 600 gives 637 by 515, then 318, 257.
    const Case cases[] = {
        {{483, 418}, {320, 333}, {160, 166}},
        {{484, 419}, {321, 334}, {160, 167}},  // the indicator's own size is not subtracted
        {{800, 600}, {637, 515}, {318, 257}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height());
        form.resize(c.client);
        // The figures below are derived from this size, so the test stops if the window did not
        // take it.
        ASSERT_EQ(form.size(), c.client);
        EXPECT_EQ(form.RzDirectoryTree1->size(), QSize(161, c.client.height() - 19));
        EXPECT_EQ(form.Panel2->height(), 64);
        EXPECT_EQ(form.ScrollBox1->size(), c.scrollBox);
        EXPECT_EQ(InForm(form.RzStatusBar1, &form),
                  QRect(0, c.client.height() - 19, c.client.width(), 19));
        EXPECT_EQ(form.RzStatusPane1->geometry(), QRect(c.client.width() - 126, 0, 126, 19));
        EXPECT_EQ(form.ActivityIndicator1->pos(), c.indicator);
    }
}

// The window goes no smaller than keeps every control whole: the path box and its button,
// the heading and the size column at their widest, a full bar's caption, the scroll bar, the
// turning ring and the version pane.
TEST_F(LayoutTest, TheLeastSizeKeepsEveryControlWhole) {
    // A request below the minimum is raised to it by Qt, which brings the form to its least size.
    form.resize(1, 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(form.size(), form.minimumSize());
    EXPECT_LE(form.minimumWidth(), 483);
    EXPECT_LE(form.minimumHeight(), 418);
    // Climbs from the widget to the form, because a widget that fits its parent can still be cut
    // off by one further up. It must be given a descendant of the form, or the loop would run past
    // the top.
    const auto whole = [&](const QWidget* w) {
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
        for (; w != &form; w = w->parentWidget())
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << w->objectName().toStdString() << " in " << w->parentWidget()->rect().width()
                << "x" << w->parentWidget()->rect().height();
    };
    const QFontMetrics rows = form.ScrollBox1->viewport()->fontMetrics();
    // Typed as int64_t so that the products are worked out in 64 bits; 1024 to the fourth power
    // does not fit an int.
    const int64_t kb = 1024, tb = kb * kb * kb * kb;
    const int64_t totals[] = {999, 1000 * kb - 1, 10 * kb, 1000 * tb - 1, 999 * tb, INT64_MAX};
    for (const int64_t total : totals) {
        SCOPED_TRACE(total);
        ScanResult result;
        // Every row is as large as the total set below, so its share is 100%, and thirty rows make
        // the scroll bar necessary. The total is set directly, since adding up thirty rows of
        // INT64_MAX would overflow.
        for (int i = 0; i < 30; ++i)
            result.rows.push_back({"f" + std::to_string(i), FormatSize(total), total, true});
        result.AllSize = total;
        form.ScanCompleted(result);
        // The check above fails a hidden widget, so the ring is shown by hand once the result is
        // in.
        form.ActivityIndicator1->setVisible(true);
        QCoreApplication::processEvents();
        ASSERT_EQ(form.size(), form.minimumSize());
        for (const QWidget* w : std::initializer_list<const QWidget*>{
                 form.RzDirectoryTree1, form.RzButtonEdit1, form.RzButtonEdit1->Button(),
                 form.Label1, form.ScrollBox1, form.ScrollBox1->verticalScrollBar(),
                 form.ActivityIndicator1, form.RzStatusPane1,
                 form.RzStatusBar1->findChild<QSizeGrip*>()})
            whole(w);
        EXPECT_EQ(form.Label1->width(), form.Label1->fontMetrics().horizontalAdvance(
                                            form.Label1->text()));  // not cut to its panel
        // Taken with the scroll bar showing, when the columns have the least room. Row 0 stands
        // for the rest, as all rows carry the same size.
        const int width = form.ScrollBox1->PanelWidth();
        const QString size = form.GridPanel1->SizeText(0);
        EXPECT_LE(GridPanel::LabelSize(rows, size).width(),
                  form.GridPanel1->CellRect(0, 1, width).width());
        EXPECT_LE(rows.horizontalAdvance(QStringLiteral("100%")),
                  GridPanel::BarArea(form.GridPanel1->CellRect(0, 2, width)).width());
    }
}

TEST_F(LayoutTest, TabGoesTreePathBoxResultArea) {
    // A widget has focus only while its window is the active one, so this must succeed before any
    // key is sent.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.RzDirectoryTree1->setFocus();
    ASSERT_TRUE(form.RzDirectoryTree1->hasFocus());
    QTest::keyClick(form.RzDirectoryTree1, Qt::Key_Tab);
    EXPECT_TRUE(form.RzButtonEdit1->hasFocus());
    QTest::keyClick(form.RzButtonEdit1, Qt::Key_Tab);
    EXPECT_TRUE(form.ScrollBox1->hasFocus());
    // The third Tab returns to the tree, which shows that the cycle has no further stop, such as
    // the button in the path box.
    QTest::keyClick(form.ScrollBox1, Qt::Key_Tab);
    EXPECT_TRUE(form.RzDirectoryTree1->hasFocus());
}

}  // namespace
}  // namespace ombrel
