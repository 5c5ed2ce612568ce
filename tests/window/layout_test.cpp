#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTest>
#include <QToolButton>

#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/status_bar.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

QRect InForm(const QWidget* w, const QWidget* form) {
    return QRect(w->mapTo(form, QPoint(0, 0)), w->size());
}

class LayoutTest : public testing::Test {
protected:
    void SetUp() override {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    TForm1 form;
};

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
    EXPECT_EQ(grip->geometry().bottomRight(), QPoint(482, 18));

    // The accept button: 15 wide at the right end of the box.
    const QToolButton* button = form.RzButtonEdit1->Button();
    EXPECT_EQ(button->width(), 15);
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
    const Case cases[] = {
        {{483, 418}, {320, 333}, {160, 166}},
        {{484, 419}, {321, 334}, {160, 167}},
        {{227, 149}, {64, 64}, {32, 32}},  // the indicator's own size is not subtracted
        {{800, 600}, {637, 515}, {318, 257}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height());
        form.resize(c.client);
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

TEST_F(LayoutTest, TabGoesTreePathBoxResultArea) {
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.RzDirectoryTree1->setFocus();
    ASSERT_TRUE(form.RzDirectoryTree1->hasFocus());
    QTest::keyClick(form.RzDirectoryTree1, Qt::Key_Tab);
    EXPECT_TRUE(form.RzButtonEdit1->hasFocus());
    QTest::keyClick(form.RzButtonEdit1, Qt::Key_Tab);
    EXPECT_TRUE(form.ScrollBox1->hasFocus());
    QTest::keyClick(form.ScrollBox1, Qt::Key_Tab);
    EXPECT_TRUE(form.RzDirectoryTree1->hasFocus());
}

}  // namespace
}  // namespace ombrel
