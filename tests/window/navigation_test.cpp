#include "window/navigation.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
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
#include <utility>
#include <cstdio>

#include "measure/listing.h"
#include "measure/order.h"
#include "measure/scan.h"
#include "measure/size_text.h"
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

    EXPECT_EQ(EntryToward("/home", "/home/alex/Videos"), "alex");
    EXPECT_EQ(EntryToward("/", "/home/alex"), "home");
    EXPECT_EQ(EntryToward("/home/", "/home/caf\xe9"), "caf\xe9");
    EXPECT_EQ(EntryToward("/home", "/home"), "");
    EXPECT_EQ(EntryToward("/home", "/homes/alex"), "");
    EXPECT_EQ(EntryToward("/home/alex", "/home"), "");
}

TEST(Navigation, HistoryStepsAsABrowser) {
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

// root: big (600,000 bytes: big/deep/a.bin and big/b.bin), "caf\xe9" (300,000 in
// caf\xe9/inner/c.bin), and 100,000 bytes of loose files.
class NavigationTest : public testing::Test {
protected:
    void SetUp() override {
        ScanController::Hooks() = {};
        // These steps are checked as walks; answers from the kept folders have a test of their own.
        ScanController::Hooks().answerFromKept = false;
        ScanController::Hooks().beforeMeasure = [this](const std::string& dirname) {
            std::shared_ptr<test::Gate> gate;
            {
                std::lock_guard lock(mutex);
                measured.push_back(dirname);
                gate = hold;
            }
            if (gate) gate->Arrive();
        };
        tree.File("big/deep/a.bin", 500'000);
        tree.File("big/b.bin", 100'000);
        tree.File("caf\xe9/inner/c.bin", 300'000);
        tree.File("loose.txt", 100'000);
        form = std::make_unique<TForm1>();
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        view = form->ScrollBox1;
    }
    void TearDown() override {
        Release();
        form.reset();
        ScanController::WaitForWorkers();
        ScanController::Hooks() = {};
        QCoreApplication::processEvents();
    }
    void Press(const std::string& path) {
        form->RzButtonEdit1->setText(QString::fromStdString(path));
        QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
        ASSERT_TRUE(Finished());
    }
    bool Finished() {
        return WaitFor([this] { return !form->Scans().Running(); });
    }
    // The name of the current row, and the folder measured last, as bytes.
    std::string Current() const {
        const int row = view->CurrentRow();
        return row < 0 ? "(none)" : form->GridPanel1->Row(row).name;
    }
    std::string LastMeasured() {
        std::lock_guard lock(mutex);
        return measured.empty() ? "" : measured.back();
    }
    // From now on each walk waits, once it is recorded, until Release.
    void Hold() {
        std::lock_guard lock(mutex);
        measured.clear();
        hold = std::make_shared<test::Gate>();
    }
    void Release() {
        std::shared_ptr<test::Gate> gate;
        {
            std::lock_guard lock(mutex);
            gate = std::exchange(hold, nullptr);
        }
        if (gate) gate->Open();
    }
    // Rows by name: as a fresh walk gives them, and as shown.
    static std::map<std::string, int64_t> Fresh(const std::string& dir) {
        const ScanResult r = MeasureScan(dir, GetDirectories(dir));
        std::map<std::string, int64_t> rows;
        for (const auto& row : r.rows) rows[row.name] = row.size;
        return rows;
    }
    std::map<std::string, int64_t> Shown() const {
        std::map<std::string, int64_t> rows;
        for (const auto& row : form->DirRec) rows[row.name] = row.size;
        return rows;
    }
    QPoint RowCentre(int row) const {
        return view->visualRect(form->GridPanel1->index(row)).center();
    }
    void DoubleClick(const std::string& name) {
        const int row = form->GridPanel1->RowOfFolder(name);
        ASSERT_GE(row, 0) << name;
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    void Key(QWidget* on, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        on->setFocus();
        QTest::keyClick(on, key, mods);
    }

    test::ErrorBoxCatcher boxes;
    test::TempTree tree;
    std::unique_ptr<TForm1> form;
    ResultScrollBox* view = nullptr;
    std::mutex mutex;
    std::vector<std::string> measured;
    std::shared_ptr<test::Gate> hold;
};

TEST_F(NavigationTest, DoubleClickAndReturnScanTheRowsFolderByItsBytes) {
    Press(tree.root());
    ASSERT_EQ(form->GridPanel1->RowCount(), 3);
    EXPECT_EQ(Current(), "big");  // the first row is current after a scan

    const std::string cafe = tree.Path("caf\xe9");
    DoubleClick("caf\xe9");
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), cafe);  // the exact bytes, not the text shown
    EXPECT_EQ(form->RzButtonEdit1->text(), QFile::decodeName(QByteArray::fromStdString(cafe)));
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
    EXPECT_EQ(form->Visited().Entries().size(), 3u);

    // Return in the box, which still shows the folder, scans the same bytes again.
    measured.clear();
    Key(form->RzButtonEdit1, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), cafe + "/inner");

    // A folder gone since its row was shown is refused as a typed one would be.
    Press(tree.root());
    test::RemoveTree(tree.Path("big"));
    DoubleClick("big");
    ASSERT_TRUE(WaitFor([&] { return boxes.Seen().size() == 1; }));
    EXPECT_EQ(boxes.Seen().back().text.toStdString(), std::string(kMsgNotFound) + ".");
    EXPECT_EQ(form->GridPanel1->RowCount(), 0);
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
}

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
    EXPECT_EQ(Current(), "caf\xe9");
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(LastMeasured(), tree.Path("caf\xe9"));
    // Backspace elsewhere is text editing, not a step up.
    Key(form->RzButtonEdit1, Qt::Key_Backspace);
    EXPECT_FALSE(form->Scans().Running());

    // At "/" nothing happens. The walk of "/" is cut short by a failure.
    ScanController::Hooks().beforeMeasure = [](const std::string&) {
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
    test::Gate gate;
    ScanController::Hooks().beforeMeasure = [&](const std::string& dirname) {
        {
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
    EXPECT_EQ(ScanController::WorkersRunning(), 1);

    // Going up supersedes the running scan; its result never shows.
    Key(view, Qt::Key_Backspace);
    gate.WaitArrived(2);
    EXPECT_EQ(LastMeasured(), tree.root());
    gate.Open();
    ASSERT_TRUE(Finished());
    ScanController::WaitForWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->GridPanel1->RowCount(), 3);
    EXPECT_EQ(form->Label1->text(), "Ombrel 977 KB");
    EXPECT_EQ(Current(), "big");
    EXPECT_TRUE(boxes.Seen().empty());
}

TEST_F(NavigationTest, CopyAndTooltipGiveTheFullPath) {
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
        QGuiApplication::clipboard()->clear();
        Key(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

        const QString tip = path + "\n" + r.bytes;
        const QModelIndex index = form->GridPanel1->index(view->CurrentRow());
        EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), tip);
        QHelpEvent help(QEvent::ToolTip, RowCentre(index.row()),
                        view->viewport()->mapToGlobal(RowCentre(index.row())));
        QCoreApplication::sendEvent(view->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNoWrap));
    }
    QToolTip::hideText();
    QLocale::setDefault(QLocale::system());
}

TEST_F(NavigationTest, TreeFollowsTheScannedFolderWithoutCopyingIt) {
    DirectoryTree* dirs = form->RzDirectoryTree1;
    QSignalSpy clicks(dirs, &DirectoryTree::Click);
    Press(tree.Path("big/deep"));
    Key(view, Qt::Key_Backspace);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(dirs->Directory().toStdString(), tree.Path("big"));
    EXPECT_EQ(form->RzButtonEdit1->text().toStdString(), tree.Path("big"));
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
