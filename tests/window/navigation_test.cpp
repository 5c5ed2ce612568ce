/*
 * Checks how a user moves between scanned folders: first the path helpers and the visit history by
 * themselves, then the whole window driven by keys, clicks and side buttons. The window tests
 * share one fixture, whose hook runs on the scan's worker and records each folder before it is
 * walked, so a step is judged by the bytes that reached the walk as well as by the screen. A scan
 * ends asynchronously, so each step that starts one must be waited for before its rows, heading or
 * current row are read. Several tests put their own hook in place of the fixture's, to hold a walk
 * or make it fail.
 */
#include "window/navigation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <map>
#include <mutex>

#include "measure/fs/listing.h"
#include "measure/order.h"
#include "measure/walk/scan.h"
#include "navigation_fixture.h"
#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

using test::WaitFor;

TEST(Navigation, PathsAreWalkedAsBytes) {
    struct Case {
        std::string path, normal, parent;
    };
    // In "//home//./alex/../bob" the repeated slashes and the "." vanish and ".." takes "alex"
    // away, leaving "/home/bob", while "/.." cannot climb above "/". An empty parent stands for no
    // parent at all, which is how the loop below reads the missing value for "/". The lone byte
    // \xe9 is not valid UTF-8, so a round trip through text could change that name.
    const Case cases[] = {
        {"/", "/", ""},
        {"/home", "/home", "/"},
        {"/home/alex/", "/home/alex", "/home"},
        {"//home//./alex/../bob", "/home/bob", "/home"},
        {"/..", "/", ""},
        {"/srv/caf\xe9", "/srv/caf\xe9", "/srv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalPath(c.path), c.normal) << c.path;
        EXPECT_EQ(ParentFolder(c.path).value_or(""), c.parent) << c.path;
    }
    // A relative path stands below the working directory.
    EXPECT_EQ(NormalPath("a/b"), NormalPath(".") + (NormalPath(".") == "/" ? "a/b" : "/a/b"));

    // The result is the first name on the way down from the first path to the second: "alex" here,
    // not "Videos". It is empty when the second path is the same folder, lies above, or merely
    // begins with the same letters, as "/homes" does with "/home".
    EXPECT_EQ(EntryToward("/home", "/home/alex/Videos"), "alex");
    EXPECT_EQ(EntryToward("/", "/home/alex"), "home");
    EXPECT_EQ(EntryToward("/home/", "/home/caf\xe9"), "caf\xe9");
    EXPECT_EQ(EntryToward("/home", "/home"), "");
    EXPECT_EQ(EntryToward("/home", "/homes/alex"), "");
    EXPECT_EQ(EntryToward("/home/alex", "/home"), "");
}

TEST(Navigation, HistoryStepsAsABrowser) {
    // Four visits leave three entries, since a folder equal to the current one after normalising
    // is not added again. A step past either end gives null and leaves the position alone: after
    // the failed Back at "/a", Forward still yields "/a/b". Visiting "/x" from there cuts off what
    // lay ahead before adding the new entry.
    History h;
    EXPECT_EQ(h.Back(), nullptr);
    EXPECT_EQ(h.Forward(), nullptr);
    for (const char* f : {"/a", "/a/", "/a/b", "/a/b/c"}) h.Visit(f);  // "/a/" repeats "/a"
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"/a", "/a/b", "/a/b/c"}));
    EXPECT_EQ(*h.Back(), "/a/b");
    EXPECT_EQ(*h.Back(), "/a");
    EXPECT_EQ(h.Back(), nullptr);
    EXPECT_EQ(*h.Forward(), "/a/b");
    h.Visit("/x");  // drops "/a/b/c"
    EXPECT_EQ(h.Entries(), (std::vector<std::string>{"/a", "/a/b", "/x"}));
    EXPECT_EQ(h.Forward(), nullptr);
    EXPECT_EQ(*h.Back(), "/a/b");
}

TEST_F(NavigationTest, DoubleClickAndReturnScanTheRowsFolderByItsBytes) {
    Press(tree.root());
    ASSERT_EQ(form->GridPanel1->RowCount(), 3);
    EXPECT_EQ(Current(), "big");  // the first row is current after a scan

    const std::string cafe = tree.Path("caf\xe9");
    DoubleClick("caf\xe9");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), cafe);  // the exact bytes, not the text shown
    EXPECT_EQ(form->RzButtonEdit1->text(), QFile::decodeName(QByteArray::fromStdString(cafe)));
    // The heading counts in units of 1024 bytes: 300,000 / 1024 is 292.97, shown as 293 KB.
    EXPECT_EQ(form->Label1->text(), "Ombrel 293 KB");
    ASSERT_EQ(form->GridPanel1->RowCount(), 1);
    EXPECT_EQ(Current(), "inner");
    EXPECT_TRUE(boxes.Seen().empty());

    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), cafe + "/inner");
    ASSERT_EQ(form->GridPanel1->RowCount(), 1);
    EXPECT_EQ(Current(), "Files");

    // "Files" opens nothing, by Return (or Enter) or by a double click.
    Key(view, Qt::Key_Return);
    Key(view, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowCentre(0));
    EXPECT_FALSE(form->Scans().Running());
    // The three entries are the root, caf\xe9 and inner, so the attempts on "Files" added nothing
    // to the history.
    EXPECT_EQ(form->Visited().Entries().size(), 3u);

    // Return in the box, which still shows the folder, scans the same bytes again.
    measured.clear();
    // The box's text is a decoded form of the path, so this step shows that the scan still gets
    // the original bytes from it. The record was emptied first, so a match can come only from a
    // new walk.
    Key(form->RzButtonEdit1, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), cafe + "/inner");

    // A folder gone since its row was shown is refused as a typed one would be.
    Press(tree.root());
    // The row is still on screen when its folder disappears, so the refusal has to come from the
    // new scan. The rows are cleared then, but the heading keeps the last good total: 1,000,000 /
    // 1024 is 976.6, shown as 977 KB.
    test::RemoveTree(tree.Path("big"));
    DoubleClick("big");
    ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == 1; }));
    EXPECT_EQ(boxes.Seen().back().text.toStdString(), std::string(kMsgNotFound) + ".");
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
}

TEST_F(NavigationTest, UpGoesToTheParentWithTheFolderLeftCurrent) {
    Press(tree.root());
    DoubleClick("caf\xe9");  // a name that cannot be typed
    ASSERT_TRUE(Finished());
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    ASSERT_EQ(LastMeasured(), tree.Path("caf\xe9/inner"));
    // Alt+Up from anywhere in the window: here the folder tree.
    Key(form->RzDirectoryTree1, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("caf\xe9"));
    EXPECT_EQ(Current(), "inner");

    // Backspace in the results; then Return goes straight back in.
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.root());
    EXPECT_EQ(form->RzButtonEdit1->text().toStdString(), tree.root());
    // A plain scan of the root makes its first row, "big", current. Finding the second row current
    // here shows that the step up picked the folder it came from.
    EXPECT_EQ(Current(), "caf\xe9");
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("caf\xe9"));
    // Backspace elsewhere is text editing, not a step up.
    Key(form->RzButtonEdit1, Qt::Key_Backspace);
    EXPECT_FALSE(form->Scans().Running());

    // At "/" nothing happens. The walk of "/" is cut short by a failure.
    ScanController::Hooks().beforeMeasure = [](const std::string&) {
        // Throwing before the walk starts makes "/" the current folder without reading the whole
        // disk. The failure brings up one error box, so the count of one further down also proves
        // that neither key began another scan, which would have failed in the same way and added a
        // second.
        throw std::runtime_error("stopped");
    };
    Press("/");
    ASSERT_EQ(boxes.Seen().size(), 1u);
    Key(form->RzButtonEdit1, Qt::Key_Up, Qt::AltModifier);
    Key(view, Qt::Key_Backspace);
    EXPECT_FALSE(form->Scans().Running());
    EXPECT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(form->RzButtonEdit1->text(), "/");
}

TEST_F(NavigationTest, BackAndForwardStepThroughTheFoldersScanned) {
    const std::string root = tree.root(), big = tree.Path("big"), deep = tree.Path("big/deep");
    Press(root);
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    Key(view, Qt::Key_Return);  // "deep", the largest
    ASSERT_TRUE(Finished());
    ASSERT_EQ(LastMeasured(), deep);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string folder, current;
    };
    // The steps depend on their order, each starting from the folder where the one before ended.
    // The side buttons are pressed over the heading and the folder tree to show that they work
    // outside the results too. "back at the start" begins no walk, so the last folder recorded is
    // still the root from the step before.
    const Step steps[] = {
        {"Alt+Left", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, big, "deep"},
        {"back button", [&] { QTest::mouseClick(form->Label1, Qt::BackButton); }, root, "big"},
        {"back at the start", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, root, "big"},
        {"Alt+Right", [&] { Key(form->RzButtonEdit1, Qt::Key_Right, Qt::AltModifier); }, big,
         "deep"},
        {"forward button",
         [&] { QTest::mouseClick(form->RzDirectoryTree1->viewport(), Qt::ForwardButton); }, deep,
         "Files"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(LastMeasured(), s.folder);
        EXPECT_EQ(Current(), s.current);
    }
    // Moving back and forward changes the position in the history but not its entries.
    EXPECT_EQ(form->Visited().Entries(), (std::vector<std::string>{root, big, deep}));

    // Back twice, then a new folder: the folders ahead are dropped.
    Key(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    Key(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    DoubleClick("caf\xe9");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(form->Visited().Entries(), (std::vector<std::string>{root, tree.Path("caf\xe9")}));
    measured.clear();
    Key(view, Qt::Key_Right, Qt::AltModifier);
    EXPECT_FALSE(form->Scans().Running());
    EXPECT_TRUE(measured.empty());
}

TEST_F(NavigationTest, StepsDuringARunningScanSupersedeIt) {
    Press(tree.root());
    // The hook holds this gate by reference and runs on worker threads, so the gate must outlive
    // each walk that entered it. That is why the test waits for the workers before it returns: the
    // superseded walk may still be leaving the gate when the newer scan has finished.
    test::Gate gate;
    ScanController::Hooks().beforeMeasure = [&](const std::string& dirname) {
        {
            // The lock ends before the gate is entered. A walk blocked at the gate with the mutex
            // held would leave LastMeasured, called below while both walks wait, stuck for good.
            std::lock_guard lock(mutex);
            measured.push_back(dirname);
        }
        gate.Arrive();
    };
    DoubleClick("big");
    gate.WaitArrived();
    QCoreApplication::processEvents();  // the listing's word that big is the folder scanned
    EXPECT_TRUE(form->Scans().Running());
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    // No rows while it runs: nothing to open.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowCentre(0));
    Key(view, Qt::Key_Return);
    // The walk of big is still held at the gate, so a scan started by either attempt would show as
    // a second worker.
    EXPECT_EQ(ScanController::WorkersRunning(), 1);

    // Going up supersedes the running scan; its result never shows.
    Key(view, Qt::Key_Backspace);
    gate.WaitArrived(2);
    EXPECT_EQ(LastMeasured(), tree.root());
    gate.Open();
    ASSERT_TRUE(Finished());
    // Finished speaks for the current scan alone. Waiting for the superseded worker too, and then
    // handling the queued events, gives a late result of big the chance to appear, so the checks
    // below would notice it: big has two rows, the root three.
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->GridPanel1->RowCount(), 3);
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
    EXPECT_EQ(Current(), "big");
    EXPECT_TRUE(boxes.Seen().empty());
}

TEST_F(NavigationTest, CopyAndTooltipGiveTheFullPath) {
    // The byte counts are grouped by the default locale, so it is fixed for the commas in
    // "600,000" and put back at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Press(tree.root() + "/");  // the scan's joining: no doubled slash
    struct Row {
        Qt::Key key;
        std::string path;
        const char* bytes;
    };
    const Row rows[] = {{Qt::Key_Home, tree.Path("big"), "600,000"},
                        {Qt::Key_Down, tree.Path("caf\xe9"), "300,000"},
                        {Qt::Key_End, tree.root() + "/", "100,000"}};  // "Files": the folder
    for (const Row& r : rows) {
        Key(view, r.key);
        const QString path = QFile::decodeName(QByteArray::fromStdString(r.path));
        // Emptied for each row, so that a copy that did nothing cannot pass on older text.
        QGuiApplication::clipboard()->clear();
        Key(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

        const QModelIndex index = form->GridPanel1->index(view->CurrentRow());
        const QString tip = index.data(Qt::ToolTipRole).toString();
        // The tooltip's parts are divided by line separators; the first part holds the path and
        // the bytes, themselves split by a plain newline.
        EXPECT_EQ(tip.section(QChar::LineSeparator, 0, 0), path + "\n" + r.bytes + " Bytes");
        QHelpEvent help(QEvent::ToolTip, RowCentre(index.row()),
                        view->viewport()->mapToGlobal(RowCentre(index.row())));
        QCoreApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), GridPanel::ShownToolTip(tip));
    }
    QToolTip::hideText();
    QLocale::setDefault(QLocale::system());
}

// Each row tells how many entries it holds, itself included, and when the newest of them was
// changed; so does the "Files" row for the loose files alone.
TEST_F(NavigationTest, TooltipAndDescriptionGiveTheCountAndTheNewestChange) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDate old(2001, 2, 3), newer(2004, 5, 6), loose(2002, 3, 4);
    // Sets both the access and the modification time. Noon local time keeps the instant well
    // inside the intended day.
    const auto date = [&](const std::string& name, QDate day) {
        const timespec t{QDateTime(day, QTime(12, 0)).toSecsSinceEpoch(), 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    date("big/b.bin", old);
    date("big/deep/a.bin", newer);
    // The folders need dates as well, because they count as entries of their row and were changed
    // just now, when the tree was made; left alone, they would be the newest.
    for (const char* name : {"big/deep", "big", "caf\xe9/inner/c.bin", "caf\xe9/inner", "caf\xe9"})
        date(name, old);
    date("loose.txt", loose);
    Press(tree.root());
    const auto shortDate = [](QDate day) { return QLocale().toString(day, QLocale::ShortFormat); };
    // big counts itself, deep, a.bin and b.bin, which makes 4, and its newest change is that of
    // a.bin, two levels down. caf\xe9 counts itself, inner and c.bin, which makes 3.
    const QString rows[][2] = {{"4 items", "Last modified " + shortDate(newer)},
                               {"3 items", "Last modified " + shortDate(old)},
                               {"1 item", "Last modified " + shortDate(loose)}};
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString tip = form->GridPanel1->index(i).data(Qt::ToolTipRole).toString();
        EXPECT_EQ(tip.section(QChar::LineSeparator, 1),
                  rows[i][0] + QChar::LineSeparator + rows[i][1]);
        EXPECT_TRUE(GridPanel::ShownToolTip(tip).endsWith("<br>" + rows[i][0] + "<br>" +
                                                          rows[i][1] + "</p>"));
        EXPECT_EQ(list->child(i)->text(QAccessible::Description), rows[i][0] + ". " + rows[i][1]);
        // One percent sign means that the name is the row's text once, with the count and the date
        // left to the description.
        EXPECT_EQ(list->child(i)->text(QAccessible::Name).count(QLatin1Char('%')), 1)
            << "the row's text";
    }
    QLocale::setDefault(QLocale::system());
}

TEST_F(NavigationTest, TreeFollowsTheScannedFolderWithoutCopyingIt) {
    DirectoryTree* dirs = form->RzDirectoryTree1;
    QSignalSpy clicks(dirs, &DirectoryTree::Click);
    Press(tree.Path("big/deep"));
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(WaitFor([&] { return dirs->Directory().toStdString() == tree.Path("big"); }))
        << dirs->Directory().toStdString();
    EXPECT_EQ(form->RzButtonEdit1->text().toStdString(), tree.Path("big"));
    // The tree was moved by the program, not by the user, so it must not report a click.
    EXPECT_EQ(clicks.count(), 0);
    const QModelIndex index = dirs->currentIndex();
    EXPECT_TRUE(dirs->isExpanded(index.parent()));
    EXPECT_TRUE(WaitFor([&] {
        const QRect rect = dirs->visualRect(index);
        return rect.top() >= 0 && rect.bottom() < dirs->viewport()->height();
    }));
}

// What a screen reader is given: a list whose items read as the rows do, and the current row
// announced as it moves.
TEST_F(NavigationTest, RowsAreReadAsShownAndTheCurrentOneIsAnnounced) {
    Press(tree.root());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_NE(list->tableInterface(), nullptr);
    EXPECT_EQ(list->tableInterface()->rowCount(), 3);
    ASSERT_EQ(list->childCount(), 3);
    const QString cafe = QFile::decodeName("caf\xe9");
    // The shares are of the 1,000,000 bytes in all, and sizes keep three digits: 100,000 / 1024 is
    // 97.66, read as 97.7 KB.
    const QString rows[] = {"big 586 KB 60%", cafe + " 293 KB 30%", "Files 97.7 KB 10%"};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), rows[i]);
        EXPECT_EQ(item->rect().center(), view->viewport()->mapToGlobal(RowCentre(i)));
    }

    // The current row is the list's focused and selected item. (Qt sends the announcement of
    // a change only to a platform that reads it, which the offscreen one does not.)
    const auto focused = [&] {
        // Collects every row that is both focused and selected, so comparing with a single index
        // also proves that the row left behind has lost that state.
        std::vector<int> rows;
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->state().focused && list->child(i)->state().selected)
                rows.push_back(i);
        return rows;
    };
    EXPECT_EQ(focused(), std::vector<int>{0});
    Key(view, Qt::Key_Down);
    EXPECT_EQ(focused(), std::vector<int>{1});
    Key(view, Qt::Key_End);
    EXPECT_EQ(focused(), std::vector<int>{2});

    // The heading, the path box and the status pane stay readable.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->Label1)->text(QAccessible::Name),
              "Ombrel 977 KB");
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form->RzButtonEdit1);
    EXPECT_EQ(box->role(), QAccessible::EditableText);
    EXPECT_EQ(box->text(QAccessible::Value).toStdString(), tree.root());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form->RzStatusPane1)->text(QAccessible::Name),
              "Ver1.0 Tessivar");
}

}  // namespace
}  // namespace ombrel
