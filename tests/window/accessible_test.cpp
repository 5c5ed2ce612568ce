// What assistive technology reads of the main window.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/map_view.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {

namespace {

// Reads a control's name through Qt's accessibility interface, the same way a screen reader gets
// it, and checks that the names and states follow what the window shows. NameOf gives an empty
// string for a widget without an interface, so the test fails there with the widget's object name
// instead of crashing.
QString NameOf(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

}  // namespace

using AccessibleTest = test::WindowTest;

TEST_F(AccessibleTest, EveryControlHasANameAndTheSwitchesTellTheirState) {
    QWidget* const controls[] = {form->RzButtonEdit1,    form->RzButtonEdit1->Button(),
                                 form->RzDirectoryTree1, form->ScrollBox1,
                                 form->MapView1,         form->DiskButton1};
    for (QWidget* w : controls) EXPECT_FALSE(NameOf(w).isEmpty()) << w->objectName().toStdString();

    // The name is kept to compare with later: it must change while the map is showing and come
    // back exactly afterwards.
    const QString rows = NameOf(form->ScrollBox1);
    form->MapView1->SetShowing(true);
    EXPECT_NE(NameOf(form->ScrollBox1), rows);
    form->MapView1->SetShowing(false);
    EXPECT_EQ(NameOf(form->ScrollBox1), rows);

    // Fetched once and read again after SetAllocated, so the state must be live and not a copy
    // taken at the query.
    QAccessibleInterface* f7 = QAccessible::queryAccessibleInterface(form->DiskButton1);
    ASSERT_NE(f7, nullptr);
    EXPECT_TRUE(f7->state().checkable);
    EXPECT_FALSE(f7->state().checked);
    const QString tip = form->DiskButton1->toolTip();
    form->SetAllocated(true);
    EXPECT_TRUE(f7->state().checked);
    EXPECT_NE(form->DiskButton1->toolTip(), tip);
    EXPECT_TRUE(form->DiskButton1->toolTip().contains("F7"));
}

}  // namespace ombrel
