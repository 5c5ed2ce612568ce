/*
 * Drives the main window's scans from end to end on real temporary folders. A press hands a path
 * to a worker, and the tests check the rows, DirRec, AllSize, the heading and the indicator before
 * and after the answer comes back through the UI's event queue. They therefore wait with WaitFor,
 * or call WaitForWorkers and then processEvents, before they look. A Gate placed in
 * ScanController::Hooks() holds a worker at a known point, so superseding and closing happen in a
 * fixed order instead of by timing. Hooks() is static, so a hook stays in force for later presses
 * until it is replaced.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <new>
#include <system_error>

#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "window/activity_indicator.h"
#include "window/application_title.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "stopped_mount.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

using test::ErrorBoxCatcher;
using test::Gate;
using test::TempTree;
using test::WaitFor;

// The two folders differ in total and in row count (977 KB with three rows against 8 bytes with
// two), so a test can tell from the window alone which scan's result it shows. Keep them apart
// when changing the files in SetUp.
class ScanControlTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // 600,000 and 300,000 bytes in two folders (one nested), 100,000 in loose files: far
        // enough apart to have an order, 60/30/10 percent of the total.
        tree.File("big/deep/a.bin", 500'000);
        tree.File("big/b.bin", 100'000);
        tree.File("mid/c.bin", 300'000);
        tree.File("loose.txt", 60'000);
        tree.File("more.txt", 40'000);
        other.File("five/x", 5);
        other.File("three/y", 3);
    }
    // Yields false when the wait runs out, so callers wrap it in ASSERT_TRUE: the checks that
    // follow would otherwise read a window still in the middle of a scan. It also ends after a
    // scan that failed, so it says nothing about success.
    bool Finished() {
        return WaitFor([this] { return !form->Scans().Running(); });
    }
    std::vector<QString> Names() const {
        std::vector<QString> names;
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            names.push_back(form->GridPanel1->NameText(i));
        return names;
    }
    // Holds only once a scan has ended. Before the first press the indicator stands still but is
    // visible, so this is false on a fresh window, as EmptyBoxChangesNothing shows.
    bool Idle() const {
        return !form->Scans().Running() && !form->ActivityIndicator1->Animate() &&
               !form->ActivityIndicator1->isVisible();
    }

    ErrorBoxCatcher boxes;
    TempTree tree;
    TempTree other;
};

TEST_F(ScanControlTest, FullScanShowsTotalAndRowsLargestFirst) {
    Press(test::QPath(tree));
    EXPECT_TRUE(form->ActivityIndicator1->isVisible());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_TRUE(Idle());
    // 1,000,000 / 1024 = 976.56, shown with three significant digits as 977. The same rule gives
    // 97.7 for the 100,000 loose bytes further down (97.66).
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
    EXPECT_EQ(form->Label1->width(),
              form->Label1->fontMetrics().horizontalAdvance("Ombrel 977 KB"));
    EXPECT_EQ(form->AllSize, 1'000'000);
    ASSERT_EQ(form->DirRec.size(), 3u);
    // The loose files share one row: 60,000 + 40,000 = 100,000 bytes under "Files", which places
    // it after "mid" with 300,000.
    EXPECT_EQ(Names(), (std::vector<QString>{"big", "mid", "Files"}));
    const GridPanel& grid = *form->GridPanel1;
    EXPECT_EQ(grid.SizeText(0), "586 KB");
    EXPECT_EQ(grid.SizeText(1), "293 KB");
    EXPECT_EQ(grid.SizeText(2), "97.7 KB");
    EXPECT_EQ(grid.Percent(0), 60);
    EXPECT_EQ(grid.Percent(1), 30);
    EXPECT_EQ(grid.Percent(2), 10);
    EXPECT_EQ(grid.Height(), 72);
    EXPECT_EQ(GridPanel::ColumnWidths(form->ScrollBox1->PanelWidth() - 2),
              (std::array<int, 3>{115, 54, 145}));

    // A second scan in a row: rows and panel go at the press, only the new rows come back.
    Gate gate;
    // The worker blocks in Arrive until Open, so everything checked between WaitArrived and Open
    // is the state left by the press itself, with no result of the new scan mixed in.
    ScanController::Hooks().beforeMeasure = [&gate](const std::string&) { gate.Arrive(); };
    Press(test::QPath(other));
    gate.WaitArrived();
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_EQ(form->GridPanel1->Height(), 0);
    EXPECT_TRUE(form->DirRec.empty());
    EXPECT_EQ(form->AllSize, 0);
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");  // kept during the scan
    EXPECT_TRUE(form->ActivityIndicator1->Animate());
    EXPECT_EQ(form->ActivityIndicator1->Frame(), 0);
    EXPECT_EQ(form->ActivityIndicator1->FrameInterval(), 50);
    gate.Open();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->Label1->text(), "Ombrel 8 Bytes");
    ASSERT_EQ(form->GridPanel1->RowCount(), 2);
    EXPECT_EQ(form->GridPanel1->Height(), 48);
    // Looked up by name, so the order of these two rows is not tested here. 5 of 8 is 62.5 and 3
    // of 8 is 37.5; the expected 62 and 38 are the even neighbours and add up to 100, where
    // rounding both halves up would give 63 and 38.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(form->GridPanel1->Percent(i), form->GridPanel1->NameText(i) == "five" ? 62 : 38);
}

TEST_F(ScanControlTest, EmptyFolderEndsWithZeroTotalAndNoRows) {
    tree.Dir("empty");
    Press(test::QPath(tree, "empty"));
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(form->Label1->text(), "Ombrel 0 Bytes");
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    // The panel starts at height 30 and takes 24 for each row of a result (72 for three, 48 for
    // two), so 0 shows that the scan did replace the starting state.
    EXPECT_EQ(form->GridPanel1->Height(), 0);
}

TEST_F(ScanControlTest, BadPathsShowTheListingMessageAndKeepHeading) {
    // A good scan comes first, to leave rows that a failing press must clear and a heading that it
    // must keep.
    Press(test::QPath(tree));
    ASSERT_TRUE(Finished());
    struct Case {
        QString path;
        std::string message;
    };
    const Case cases[] = {
        {test::QPath(tree, "missing"), kMsgNotFound},
        {test::QPath(tree, "loose.txt"), kMsgNotFound},
        {"   ", kMsgInvalidChars},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The catcher keeps the boxes of earlier cases, so each case waits for exactly one more
        // than it found.
        const size_t before = boxes.Seen().size();
        Press(c.path);
        // Rows and panel go at the press; the listing answers from the worker.
        EXPECT_EQ(form->GridPanel1->RowCount(), 0);
        ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == before + 1; }));
        const test::BoxSeen& box = boxes.Seen().back();
        EXPECT_EQ(box.text.toStdString(), c.message + ".");
        EXPECT_EQ(box.title, ApplicationTitle());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons.size(), 1u);
        EXPECT_EQ(form->GridPanel1->RowCount(), 0);
        EXPECT_EQ(form->GridPanel1->Height(), 0);
        EXPECT_TRUE(form->DirRec.empty());
        EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
        EXPECT_TRUE(Idle());
    }
}

TEST_F(ScanControlTest, EmptyBoxChangesNothing) {
    Press("");
    QTest::keyClick(form->RzButtonEdit1, Qt::Key_F4);
    EXPECT_TRUE(boxes.Seen().empty());
    // 30 is the height before any scan. A press that had started one would have set it to 0 at
    // once.
    EXPECT_EQ(form->GridPanel1->Height(), 30);
    EXPECT_FALSE(form->Scans().Running());
    EXPECT_TRUE(form->ActivityIndicator1->isVisible());
    EXPECT_FALSE(form->ActivityIndicator1->Animate());

    // Not even during a scan.
    Gate gate;
    ScanController::Hooks().beforeMeasure = [&gate](const std::string&) { gate.Arrive(); };
    Press(test::QPath(tree));
    gate.WaitArrived();
    Press("");
    // The empty press must not supersede the held scan either: once the gate opens, the three rows
    // of the first press still arrive.
    EXPECT_TRUE(form->Scans().Running());
    gate.Open();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->GridPanel1->RowCount(), 3);
}

TEST_F(ScanControlTest, F4ReturnAndEnterWithoutModifiersActAsTheButton) {
    QSignalSpy clicks(form->RzButtonEdit1, &ButtonEdit::ButtonClick);
    // The keypad modifier counts as none because Qt sets it on the Enter key of the number pad.
    // The box is empty during this loop, so the clicks are signalled without starting a scan.
    const std::pair<Qt::KeyboardModifiers, int> cases[] = {{Qt::NoModifier, 1},
                                                           {Qt::KeypadModifier, 1},
                                                           {Qt::ShiftModifier, 0},
                                                           {Qt::ControlModifier, 0},
                                                           {Qt::AltModifier, 0}};
    for (Qt::Key key : {Qt::Key_F4, Qt::Key_Return, Qt::Key_Enter}) {
        for (const auto& [modifiers, expected] : cases) {
            clicks.clear();
            QTest::keyClick(form->RzButtonEdit1, key, modifiers);
            EXPECT_EQ(clicks.count(), expected) << key << " " << modifiers.toInt();
        }
    }
    form->RzButtonEdit1->setText(test::QPath(tree));
    QTest::keyClick(form->RzButtonEdit1, Qt::Key_F4);
    EXPECT_TRUE(form->Scans().Running());
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->GridPanel1->RowCount(), 3);
}

TEST_F(ScanControlTest, TreeClickCopiesTheSelectedFolder) {
    tree.Dir("sub one");
    DirectoryTree* dirs = form->RzDirectoryTree1;
    const QString sub = test::QPath(tree, "sub one");
    // QFileSystemModel reads folders on its own thread, so the index becomes valid some time after
    // Follow. It gets a rectangle on screen only once its parents are open and laid out, hence the
    // second wait; a click before that would hit nothing.
    dirs->Follow(sub);
    ASSERT_TRUE(WaitFor([&] { return dirs->Model()->index(sub).isValid(); }));
    const QModelIndex index = dirs->Model()->index(sub);
    dirs->scrollTo(index);
    ASSERT_TRUE(WaitFor([&] { return dirs->visualRect(index).isValid(); }));
    EXPECT_TRUE(form->RzButtonEdit1->text().isEmpty());  // following copies nothing
    // The start of a row's name: a long name of another folder may widen the rows past the view.
    const auto on = [&](const QModelIndex& at) {
        const QRect r = dirs->visualRect(at);
        return QPoint(r.left() + 4, r.center().y());
    };

    // Moving the selection from the keyboard, or a right click, copies nothing.
    dirs->setFocus();
    QTest::keyClick(dirs, Qt::Key_Down);
    // The right click lands on the same row as the left click below, so the mouse button alone
    // decides whether the path is copied.
    QTest::mouseClick(dirs->viewport(), Qt::RightButton, {}, on(index));
    EXPECT_TRUE(form->RzButtonEdit1->text().isEmpty());

    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, on(index));
    EXPECT_EQ(form->RzButtonEdit1->text(), sub);
    EXPECT_FALSE(form->Scans().Running());  // a click never scans

    const QModelIndex root = dirs->Model()->index("/");
    // The view was scrolled to the deeper folder, so the root row has to be brought back before
    // its rectangle can be clicked.
    dirs->scrollTo(root);
    QTest::mouseClick(dirs->viewport(), Qt::LeftButton, {}, on(root));
    EXPECT_EQ(form->RzButtonEdit1->text(), "/");
}

TEST_F(ScanControlTest, PressDuringScanSupersedesIt) {
    Gate first;
    ScanController::Hooks().beforeMeasure = [&first](const std::string&) { first.Arrive(); };
    Press(test::QPath(tree));
    first.WaitArrived();
    // Without this the second worker would stop at the same closed gate and Finished() would time
    // out. The first worker is already inside Arrive and stays there.
    ScanController::Hooks() = {};
    Press(test::QPath(other));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Names().size(), 2u);
    // Only now may the superseded worker finish. WaitForWorkers lets it post whatever it has, and
    // processEvents delivers that, so the checks below would see the old 977 KB if it were not
    // dropped.
    first.Open();
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Label1->text(), "Ombrel 8 Bytes");
    EXPECT_EQ(form->GridPanel1->RowCount(), 2);
    EXPECT_EQ(form->DirRec.size(), 2u);
    EXPECT_TRUE(Idle());
}

TEST_F(ScanControlTest, LateResultOfASupersededScanIsDropped) {
    // The first scan finishes on its worker and posts, but the UI runs the next press first.
    Press(test::QPath(tree));
    // The wait ends with the first result still in the event queue, since no events have been run.
    // The second press then makes that result stale before it is delivered.
    ScanController::WaitForWorkers();
    Gate second;
    ScanController::Hooks().beforeMeasure = [&second](const std::string&) { second.Arrive(); };
    Press(test::QPath(other));
    second.WaitArrived();
    // Delivers the stale result while the second worker is held, so rows appearing here could only
    // have come from the first scan.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_TRUE(form->DirRec.empty());
    EXPECT_TRUE(form->ActivityIndicator1->Animate());
    second.Open();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->DirRec.size(), 2u);
}

TEST_F(ScanControlTest, FailedSupersedingPressStopsTheIndicator) {
    Gate first;
    ScanController::Hooks().beforeMeasure = [&first](const std::string&) { first.Arrive(); };
    Press(test::QPath(tree));
    first.WaitArrived();
    // The gate is still closed when the error box has to appear, so the failing press must report
    // without waiting for the scan it replaced.
    Press(test::QPath(tree, "missing"));
    ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == 1; }));
    EXPECT_TRUE(Idle());
    first.Open();
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_EQ(boxes.Seen().size(), 1u);
}

TEST_F(ScanControlTest, CloseDuringScanNeitherWaitsNorTouchesTheGoneWindow) {
    Gate gate;
    ScanController::Hooks().beforeMeasure = [&gate](const std::string&) { gate.Arrive(); };
    Press(test::QPath(tree));
    gate.WaitArrived();
    EXPECT_TRUE(form->close());  // returns with the worker still held
    EXPECT_EQ(ScanController::WorkersRunning(), 1);
    // The window is destroyed before the gate opens, so the worker finishes with nobody left to
    // receive its result. Opening first could deliver the result to a living window and test
    // nothing.
    form.reset();
    gate.Open();
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Seen().empty());
}

// A mount that no longer answers holds a worker, never the window: not when the listing meets
// it (a typed path inside it, a folder holding a link into it, a drill-down from memory into
// the folder holding it), nor when the window closes.
TEST_F(ScanControlTest, AMountThatDoesNotAnswerLeavesTheWindowAnsweringAndClosable) {
    tree.File("src/sub/f", 10);
    tree.Dir("holder/mnt");
    tree.Link("linked/into", "../holder/mnt/sub");
    // Mounted before the first scan, so that scan can read the folder normally and leave a row for
    // "holder" in memory. As a local it is also unmounted before the fixture's tree goes away.
    test::StoppedMount mount(tree.Path("src"), tree.Path("holder/mnt"));
    if (!mount.SkipReason().empty()) GTEST_SKIP() << mount.SkipReason();
    Press(test::QPath(tree));
    ASSERT_TRUE(Finished());
    const int holder = form->GridPanel1->RowOfFolder("holder");
    ASSERT_GE(holder, 0);
    mount.Stop();

    struct Case {
        const char* what;
        std::function<void()> act;
    };
    // The drill-down has to stay first: the row number in holder belongs to the scan above, and
    // the next press clears those rows.
    const Case cases[] = {
        {"drill-down into the folder holding it", [&] { form->OpenRow(holder); }},
        {"a path inside it", [&] { Press(test::QPath(tree, "holder/mnt/sub")); }},
        {"a folder holding a link into it", [&] { Press(test::QPath(tree, "linked")); }},
    };
    // A worker leaves just after it posts: count only the ones that wait on the mount.
    int waiting = 0;
    ASSERT_TRUE(WaitFor([] { return ScanController::WorkersRunning() == 0; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString heading = form->Label1->text();
        c.act();
        // Runs the event loop long enough for the worker to reach the stopped mount. A scan that
        // is still running afterwards is one that waits on it.
        QTest::qWait(150);
        EXPECT_TRUE(form->Scans().Running());
        EXPECT_TRUE(form->ActivityIndicator1->Animate());
        EXPECT_EQ(form->GridPanel1->RowCount(), 0);
        EXPECT_EQ(form->Label1->text(), heading);
        ++waiting;
        // Superseding does not free a blocked worker, so the count grows 1, 2, 3 over the cases.
        // It is polled because the worker of the preceding scan of the other folder may still be
        // leaving.
        EXPECT_TRUE(WaitFor([&] { return ScanController::WorkersRunning() == waiting; }));
        // Typing works, and a press elsewhere supersedes the waiting one.
        form->RzButtonEdit1->clear();
        QTest::keyClicks(form->RzButtonEdit1, test::QPath(other));
        QTest::keyClick(form->RzButtonEdit1, Qt::Key_Return);
        ASSERT_TRUE(Finished());
        EXPECT_EQ(form->GridPanel1->RowCount(), 2);
        EXPECT_EQ(form->Label1->text(), "Ombrel 8 Bytes");
    }
    EXPECT_TRUE(boxes.Seen().empty());

    Press(test::QPath(tree, "linked"));
    QTest::qWait(50);
    QElapsedTimer closing;
    closing.start();
    EXPECT_TRUE(form->close());
    EXPECT_LT(closing.elapsed(), 500);
    EXPECT_FALSE(form->Scans().Running());
    // Releases the blocked workers only after the closing time has been measured. They hold calls
    // into the mount and could not end while its daemon is stopped.
    mount.Resume();
}

TEST_F(ScanControlTest, WorkerFailuresAreShownAndEndTheScan) {
    Press(test::QPath(tree));
    ASSERT_TRUE(Finished());
    struct Case {
        const char* what;
        ScanHooks hooks;
        std::string message;
    };
    const std::system_error noThread(EAGAIN, std::generic_category());
    // The first hook throws on the worker and the second in place of starting a thread, so both
    // sides of the hand-over are covered. The expected texts differ: bad_alloc becomes the
    // system's text for ENOMEM, a system_error in the worker gives its what(), and a failed start
    // gets a prefix before the plain message.
    const Case cases[] = {
        {"memory",
         {[](const std::string&) { throw std::bad_alloc(); }, {}},
         std::strerror(ENOMEM) + std::string(".")},
        {"descriptors",
         {[](const std::string&) { throw std::system_error(EMFILE, std::generic_category()); }, {}},
         std::system_error(EMFILE, std::generic_category()).what() + std::string(".")},
        {"thread",
         {{}, [&noThread](std::function<void()>) { throw noThread; }},
         "スレッド作成エラー: " + noThread.code().message() + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanController::Hooks() = c.hooks;
        const size_t before = boxes.Seen().size();
        Press(test::QPath(tree));
        ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == before + 1; }));
        EXPECT_EQ(boxes.Seen().back().text.toStdString(), c.message);
        EXPECT_EQ(boxes.Seen().back().icon, QMessageBox::Critical);
        EXPECT_TRUE(Idle());
        EXPECT_EQ(form->GridPanel1->RowCount(), 0);
        EXPECT_EQ(form->GridPanel1->Height(), 0);
        EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
        // The worker leaves just after it posts, so the box may come first.
        EXPECT_TRUE(WaitFor([] { return ScanController::WorkersRunning() == 0; }));
    }
    // The window goes on working.
    ScanController::Hooks() = {};
    Press(test::QPath(tree));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->GridPanel1->RowCount(), 3);
}

TEST_F(ScanControlTest, LocaleChangeSwitchesTheDecimalSeparator) {
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup.sh makes it";
    QEvent change(QEvent::LocaleChange);
    // setlocale changes only the C library's state; the event is what tells the window about it,
    // as the desktop would.
    QCoreApplication::sendEvent(form.get(), &change);
    Press(test::QPath(tree));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
    // The heading has no decimals at this size, so the separator shows only in this row.
    EXPECT_EQ(form->GridPanel1->SizeText(2), "97,7 KB");

    // The locale belongs to the whole process, so it is put back for the tests that follow. 1536 /
    // 1024 = 1.5, padded to three digits with a point again.
    std::setlocale(LC_ALL, "C.UTF-8");
    QCoreApplication::sendEvent(form.get(), &change);
    EXPECT_EQ(FormatSize(1536), "1.50 KB");
}

}  // namespace
}  // namespace ombrel
