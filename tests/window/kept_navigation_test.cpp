#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "measure/size_text.h"
#include "navigation_fixture.h"
#include "window/activity_indicator.h"
#include "window/grid_panel.h"
#include "window/scan_controller.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

using test::WaitFor;

// Moving inside what the last scan walked shows what the folders it kept give at once, then
// checks it with a walk while the ring turns; the same figures stay on screen as they are. A
// scan asked for counts afresh.
TEST_F(NavigationTest, StepsInsideTheLastScanAreAnsweredAtOnceThenChecked) {
    ScanController::Hooks().answerFromKept = true;
    const std::string root = tree.root(), big = tree.Path("big");
    Press(root);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string folder;
        QString heading;
        std::string current;
    };
    const Step steps[] = {
        {"into big", [&] { DoubleClick("big"); }, big, "Ombrel 586 KB", "deep"},
        {"up to where the tree starts", [&] { Key(view, Qt::Key_Backspace); }, root,
         "Ombrel 977 KB", "big"},
        {"back", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, big, "Ombrel 586 KB",
         "deep"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Hold();
        s.act();
        // The rows come while the check is held before it reads anything.
        ASSERT_TRUE(WaitFor([&] { return form->GridPanel1->RowCount() > 0; }));
        hold->WaitArrived();
        EXPECT_TRUE(form->Scans().Running());
        EXPECT_TRUE(form->ActivityIndicator1->Animate());
        EXPECT_EQ(form->Label1->text(), s.heading);
        EXPECT_EQ(Shown(), Fresh(s.folder));
        EXPECT_EQ(Current(), s.current);
        const TDSizeRec* first = form->DirRec.data();
        Release();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(measured, std::vector<std::string>{s.folder});  // the check alone walked
        EXPECT_EQ(form->DirRec.data(), first);  // the same figures: the rows were left alone
        EXPECT_EQ(Current(), s.current);
        EXPECT_FALSE(form->ActivityIndicator1->isVisible());
    }

    measured.clear();
    Press(root);
    EXPECT_EQ(measured, std::vector<std::string>{root});
}

// The folders kept may be older than the disk. What a step shows from them is checked, and the
// rows, the heading and the folders kept take what the disk holds now, so that the next step
// from memory is exact at once.
TEST_F(NavigationTest, AnswersFromTheKeptFoldersFollowTheDiskWhenItChanged) {
    ScanController::Hooks().answerFromKept = true;
    struct Case {
        const char* what;
        std::function<void(test::TempTree&)> change;
    };
    const Case cases[] = {
        {"renamed, and an empty one made under the old name",
         [](test::TempTree& t) {
             ASSERT_EQ(rename(t.Path("caf\xe9").c_str(), t.Path("old").c_str()), 0);
             t.Dir("caf\xe9");
         }},
        {"replaced by a link",
         [](test::TempTree& t) {
             test::RemoveTree(t.Path("caf\xe9"));
             t.Link("caf\xe9", "big");
         }},
        {"a file deleted", [](test::TempTree& t) { test::RemoveTree(t.Path("big/deep/a.bin")); }},
        {"a file grown", [](test::TempTree& t) { t.File("big/b.bin", 123'456); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempTree t;
        t.File("big/deep/a.bin", 500'000);
        t.File("big/b.bin", 100'000);
        t.File("caf\xe9/inner/c.bin", 300'000);
        t.File("loose.txt", 100'000);
        Press(t.root());
        DoubleClick("big");
        ASSERT_TRUE(Finished());
        c.change(t);

        Key(view, Qt::Key_Backspace);
        ASSERT_TRUE(Finished());
        const auto now = Fresh(t.root());
        EXPECT_EQ(Shown(), now);
        int64_t total = 0;
        for (const auto& [name, size] : now) total += size;
        EXPECT_EQ(form->AllSize, total);
        EXPECT_EQ(form->Label1->text().toStdString(), "Ombrel " + FormatSize(total));
        EXPECT_EQ(Current(), "big");

        // The next step is answered from the folders the check kept.
        Hold();
        DoubleClick("big");
        ASSERT_TRUE(WaitFor([&] { return form->GridPanel1->RowCount() > 0; }));
        EXPECT_EQ(Shown(), Fresh(t.Path("big")));
        Release();
        ASSERT_TRUE(Finished());
    }
}

// A check inside the tree that finds other figures puts them into the folders kept: going up
// from there answers at once, and with the disk's figures.
TEST_F(NavigationTest, ACheckThatFoundOtherFiguresKeepsTheWholeTree) {
    ScanController::Hooks().answerFromKept = true;
    Press(tree.root());
    test::RemoveTree(tree.Path("big/deep"));
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Shown(), Fresh(tree.Path("big")));
    Hold();
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(WaitFor([&] { return form->GridPanel1->RowCount() > 0; }));
    EXPECT_EQ(Shown(), Fresh(tree.root()));
    Release();
    ASSERT_TRUE(Finished());
}

// A scan that keeps no folders (its path has a "." step) leaves no older ones to answer the
// next step from: going up from it walks.
TEST_F(NavigationTest, AScanThatKeepsNothingLeavesNoOlderFoldersToAnswerFrom) {
    ScanController::Hooks().answerFromKept = true;
    Press(tree.root());
    Press(tree.Path("big/."));
    tree.File("caf\xe9/new.bin", 1000);
    Hold();
    Key(view, Qt::Key_Backspace);
    hold->WaitArrived();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_EQ(LastMeasured(), tree.root());
    Release();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Shown(), Fresh(tree.root()));
}

}  // namespace
}  // namespace ombrel
