// The menu on rows and tiles, and moving to the trash from it, in a home of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "measure/export/export_write.h"
#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "measure/walk/scan.h"
#include "menu_fixture.h"
#include "window/actions/action_target.h"
#include "window/actions/item_actions.h"
#include "window/actions/visible_text.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {

namespace {

// Drives a real main window over a small tree: the window tests scan with Press, act on a row or
// tile, and compare the rows shown with the disk and with a new walk from Fresh. A hook counts the
// walks and, after Hold, stops them at a gate, so that figures can be read between a move and the
// walk that checks it. The confirm hook records questions in asked and answers with accept; real
// message boxes are answered by a timer instead. The hooks are static, so TearDown must end the
// workers before clearing them.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What a message box said; answered with the button of the given role (escape by default).
struct BoxAnswer {
    // Empty until a box has been seen, which is what the tests wait on.
    QString text;
    QString details;
    bool cancelIsDefault = false;
};

}  // namespace

// HOME is a folder of the test's own, holding the scanned folder data/: big (600,000 bytes:
// big/deep/a.bin and big/b.bin), small (50,000) and 1,000 bytes of loose files.
class ActionsTest : public testing::Test {
protected:
    void SetUp() override {
        ownHome.Enter(home.root());
        ScanController::Hooks() = {};
        // The gate is copied under the lock but waited on outside it: Release takes the same mutex
        // to reach the gate, so waiting with the lock held would deadlock.
        ScanController::Hooks().beforeMeasure = [this](const std::string&) {
            std::shared_ptr<test::Gate> gate;
            {
                std::lock_guard lock(mutex);
                ++walks;
                gate = hold;
            }
            if (gate) gate->Arrive();
        };
        ItemActions::Hooks() = {};
        // The entries offered differ for root, so this is fixed for the test to get the same menu
        // whoever runs it.
        ItemActions::Hooks().root = false;
        // Stands in for the message box, so a move needs no modal loop.
        ItemActions::Hooks().confirm = [this](const QString& text) {
            asked.push_back(text);
            return accept;
        };
        home.File("data/big/deep/a.bin", 500'000);
        home.File("data/big/b.bin", 100'000);
        home.File("data/small/s.bin", 50'000);
        home.File("data/loose.txt", 1'000);
        data = home.Path("data");
        form = std::make_unique<TForm1>();
        form->show();
        // The tests move the keyboard focus between widgets, which takes effect only in an active
        // window.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        view = form->ScrollBox1;
    }
    void TearDown() override {
        // Must come first: a walk still held at the gate would not end, and the wait for the
        // workers below would hang.
        Release();
        form.reset();
        ScanController::WaitForWorkers();
        // Cleared after the workers have ended, because the hook captures this test and runs on
        // their walks.
        ScanController::Hooks() = {};
        ItemActions::Hooks() = {};
        QCoreApplication::processEvents();
        ownHome.Leave();
    }
    // Takes a folder or an export file, and returns once the scan and its follow-up work have
    // finished.
    void Press(const std::string& path) {
        form->RzButtonEdit1->setText(QString::fromStdString(path));
        QTest::mouseClick(form->RzButtonEdit1->Button(), Qt::LeftButton);
        ASSERT_TRUE(Idle());
    }
    // Waits for the scans and the actions together, since a move to the trash is followed by a
    // check walk. False means the wait ran out.
    bool Idle() {
        return test::WaitFor(
            [this] { return !form->Scans().Running() && !form->Actions1->Busy(); });
    }
    // Stops the walks that start from now on; one already past the hook goes on.
    void Hold() {
        std::lock_guard lock(mutex);
        hold = std::make_shared<test::Gate>();
    }
    // Empties hold before opening the gate, so later walks pass freely. Without a gate it does
    // nothing, which lets TearDown call it after a test has already done so.
    void Release() {
        std::shared_ptr<test::Gate> gate;
        {
            std::lock_guard lock(mutex);
            gate = std::exchange(hold, nullptr);
        }
        if (gate) gate->Open();
    }
    // A walk is counted before it waits at the gate, so a held one is already included.
    int Walks() {
        std::lock_guard lock(mutex);
        return walks;
    }
    // Keyed by name, so comparing two of these ignores the order of the rows.
    std::map<std::string, int64_t> Shown() const {
        std::map<std::string, int64_t> rows;
        for (const auto& row : form->DirRec) rows[row.name] = row.size;
        return rows;
    }
    // Measures the folder again without the window, giving figures that owe nothing to what the
    // window has kept or adjusted.
    static std::map<std::string, int64_t> Fresh(const std::string& dir) {
        const ScanResult r = MeasureScan(dir, GetDirectories(dir));
        std::map<std::string, int64_t> rows;
        // A row of zero bytes is kept just for a folder: .local stays at 0, while an empty row of
        // loose files is left out.
        for (const auto& row : r.rows)
            if (row.size > 0 || row.isFolder) rows[row.name] = row.size;
        return rows;
    }
    // Makes the row current and gives the rows the focus, so that a key sent next acts on it.
    void Select(const std::string& name) {
        const int row = form->GridPanel1->RowOfFolder(name);
        ASSERT_GE(row, 0) << name;
        view->SetCurrentRow(row);
        view->setFocus();
    }
    // The menu a right click on the row opens, and its entries.
    QMenu* RightClick(const std::string& name) {
        const int row = form->GridPanel1->RowOfFolder(name);
        EXPECT_GE(row, 0) << name;
        const QPoint at = view->visualRect(form->GridPanel1->index(row)).center();
        // A scroll area gets its context menu events through the viewport, so both the position
        // and the receiver are the viewport's.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        // Null when no menu opened. The menu is still open here, as sendEvent returns without
        // waiting for a choice.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static std::vector<ItemAction> Entries(QMenu* menu) { return test::Entries(menu); }
    static void Choose(QMenu* menu, ItemAction entry) { test::Choose(menu, entry); }
    // Answers the next message box, from inside its modal loop, with the button of role.
    void AnswerBox(BoxAnswer& seen, QMessageBox::ButtonRole role) {
        // Returns at once, so call it before the step that opens the box. The box's modal loop
        // blocks its caller but still runs timers, which is how the poll gets in. The answer is
        // written through a reference, so seen must outlive the box.
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, [poll, &seen, role] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Stopped before the click, which closes the box, so that a later tick can't answer a
            // second one.
            poll->stop();
            poll->deleteLater();
            seen.text = box->text();
            seen.details = box->informativeText();
            seen.cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == role) return b->click();
            // With no button of that role the box is still closed, so the test fails on its checks
            // instead of hanging.
            box->reject();
        });
        poll->start(10);
    }
    // The name is the item's last part, as the trash keeps items side by side: big/deep arrives as
    // deep.
    std::string TrashFiles(const std::string& name) const {
        return home.Path(".local/share/Trash/files/" + name);
    }

    // Declared first and so destroyed last, after the window and ownHome.
    test::TempTree home;
    std::string data;
    test::OwnHome ownHome;
    std::unique_ptr<TForm1> form;
    ResultScrollBox* view = nullptr;
    // Guards walks and hold, which the hook and the test both use.
    std::mutex mutex;
    int walks = 0;
    // Null while walks may pass. Shared, so the hook's copy keeps the gate alive after Release has
    // emptied this one.
    std::shared_ptr<test::Gate> hold;
    bool accept = true;
    // Stays empty when a move was refused or ignored before the question was put.
    std::vector<QString> asked;
};

TEST_F(ActionsTest, AFolderRowGoesToTheTrashAndTheFiguresFollowAtOnce) {
    Press(data);
    const int64_t before = form->AllSize;
    ASSERT_EQ(Shown().at("big"), 600'000);
    // Set before the move, so the check walk can't finish and correct the figures before they are
    // read.
    Hold();
    const int walked = Walks();
    // What the window shows the moment the move is done, before any walk.
    std::map<std::string, int64_t> atOnce;
    // Marks that the signal has not come yet; 0 would be a possible total.
    int64_t totalAtOnce = -1;
    bool checking = false;
    QObject::connect(form->Actions1, &ItemActions::Trashed, form.get(), [&] {
        atOnce = Shown();
        totalAtOnce = form->AllSize;
        // The check walk is held: these figures came from no walk.
        checking = form->Scans().Running();
    });
    QMenu* menu = RightClick("big");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), (std::vector<ItemAction>{ItemAction::kOpen, ItemAction::kCopyPath,
                                                      ItemAction::kTrash}));
    Choose(menu, ItemAction::kTrash);
    ASSERT_TRUE(test::WaitFor([&] { return totalAtOnce >= 0; }));
    EXPECT_TRUE(checking);
    EXPECT_EQ(atOnce.count("big"), 0u);
    // The tree holds 600,000 + 50,000 + 1,000 = 651,000 bytes, so 51,000 remain.
    EXPECT_EQ(totalAtOnce, before - 600'000);
    EXPECT_TRUE(
        form->Label1->text().endsWith(QString::fromStdString(FormatSize(before - 600'000))));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains(QString::fromStdString(data + "/big"))) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QString::fromStdString(FormatSize(600'000))));
    EXPECT_TRUE(asked[0].contains("emptied"));

    EXPECT_FALSE(Exists(data + "/big"));
    EXPECT_TRUE(Exists(TrashFiles("big/deep/a.bin")));
    EXPECT_TRUE(Exists(home.Path(".local/share/Trash/info/big.trashinfo")));
    // The check walk agrees.
    Release();
    ASSERT_TRUE(Idle());
    EXPECT_GT(Walks(), walked);
    EXPECT_EQ(Shown(), Fresh(data));
    EXPECT_EQ(form->AllSize, before - 600'000);
}

TEST_F(ActionsTest, AFolderShownThatHoldsTheTrashGrowsByTheItem) {
    // Made before the scan, so that .local already has a row, at 0 bytes, for the moved item to be
    // added to.
    for (const char* d :
         {".local/share/Trash", ".local/share/Trash/files", ".local/share/Trash/info"})
        home.Dir(d, 0700);
    Press(home.root());
    const int64_t before = form->AllSize;
    ASSERT_EQ(Shown().at(".local"), 0);
    Hold();
    std::map<std::string, int64_t> atOnce;
    int64_t totalAtOnce = -1;
    QObject::connect(form->Actions1, &ItemActions::Trashed, form.get(), [&] {
        atOnce = Shown();
        totalAtOnce = form->AllSize;
    });
    Select("data");
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(test::WaitFor([&] { return totalAtOnce >= 0; }));
    EXPECT_EQ(atOnce.count("data"), 0u);
    // 500,000 + 100,000 + 50,000 + 1,000, the whole of data. The total below stays as it was,
    // because the item moved within the folder shown.
    EXPECT_EQ(atOnce[".local"], 651'000);
    EXPECT_EQ(totalAtOnce, before);
    Release();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Exists(TrashFiles("data/loose.txt")));
    // Compared with a new walk and not with 651,000, since the trash's info file adds bytes of its
    // own.
    EXPECT_EQ(Shown(), Fresh(home.root()));
}

TEST_F(ActionsTest, ATileBelowARowGoesAndItsRowAndTheMapDrop) {
    Press(data);
    QTest::keyClick(view, Qt::Key_F6);
    MapView* map = form->MapView1;
    ASSERT_TRUE(map->Showing());
    int deep = -1;
    for (size_t i = 0; i < map->Tiles().size(); ++i)
        if (map->TilePath(static_cast<int>(i)) == data + "/big/deep") deep = static_cast<int>(i);
    ASSERT_GE(deep, 0);
    // Delete in the map acts on the highlighted tile, as it acts on the current row in the rows.
    map->Highlight(deep);
    Hold();
    bool seen = false;
    QObject::connect(form->Actions1, &ItemActions::Trashed, form.get(), [&] {
        seen = true;
        EXPECT_TRUE(form->Scans().Running());  // the check walk, held
        // 600,000 less the 500,000 of deep/a.bin leaves b.bin. The row stays, because only a
        // folder below it went.
        EXPECT_EQ(Shown().at("big"), 100'000);
        for (size_t i = 0; i < map->Tiles().size(); ++i)
            EXPECT_NE(map->TilePath(static_cast<int>(i)), data + "/big/deep");
    });
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Delete);
    ASSERT_TRUE(test::WaitFor([&] { return seen; }));
    EXPECT_FALSE(Exists(data + "/big/deep"));
    EXPECT_TRUE(Exists(TrashFiles("deep/a.bin")));
    Release();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Shown(), Fresh(data));
}

TEST_F(ActionsTest, CancelMovesNothing) {
    Press(data);
    const auto before = Shown();
    accept = false;
    Select("small");
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(Idle());
    // The question was put once and declined, so it was the answer that stopped the move.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(Exists(data + "/small/s.bin"));
    EXPECT_FALSE(Exists(TrashFiles("small")));
    EXPECT_EQ(Shown(), before);

    // The box itself: Cancel is the default, and Return takes it.
    ItemActions::Hooks().confirm = nullptr;
    BoxAnswer seen;
    // AnswerBox would click a button by its role; pressing Return shows which button the box takes
    // by default. Started before the key, as the box may block the call that opens it.
    auto* poll = new QTimer(form.get());
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll->stop();
        seen.text = box->text();
        seen.details = box->informativeText();
        seen.cancelIsDefault = box->defaultButton() == box->button(QMessageBox::Cancel);
        QTest::keyClick(box, Qt::Key_Return);
    });
    poll->start(10);
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(seen.cancelIsDefault);
    EXPECT_TRUE(seen.details.contains("emptied")) << seen.details.toStdString();
    EXPECT_TRUE(Exists(data + "/small/s.bin"));
    EXPECT_FALSE(Exists(TrashFiles("small")));
}

TEST_F(ActionsTest, AFolderReplacedSinceTheScanIsRefusedAndOffersANewScan) {
    Press(data);
    // The path stays the same but now leads to another folder, so a check by name alone would move
    // the wrong one.
    ASSERT_EQ(rename((data + "/small").c_str(), (data + "/old").c_str()), 0);
    home.File("data/small/new.bin", 7);
    BoxAnswer seen;
    // The accept button is the one that scans again.
    AnswerBox(seen, QMessageBox::AcceptRole);
    Select("small");
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(test::WaitFor([&] { return !seen.text.isEmpty(); }));
    EXPECT_TRUE(seen.text.contains("changed since the scan")) << seen.text.toStdString();
    EXPECT_TRUE(seen.details.contains("Nothing was moved"));
    // The folder is compared with the scan before the question, so the user isn't asked about an
    // item that can't be moved.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Exists(data + "/small/new.bin"));
    EXPECT_FALSE(Exists(TrashFiles("small")));
    // Scan Again: the new folder's figures.
    ASSERT_TRUE(test::WaitFor([&] { return Shown().count("old") == 1; }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Shown(), Fresh(data));
}

TEST_F(ActionsTest, TheHomeFolderIsRefusedWithNothingMoved) {
    // The parent of the test's home: /tmp/x gives /tmp, while /x gives an empty string, for which
    // / is scanned.
    const std::string above = home.root().substr(0, home.root().rfind('/'));
    Press(above.empty() ? "/" : above);
    const std::string name = home.root().substr(home.root().rfind('/') + 1);
    BoxAnswer seen;
    AnswerBox(seen, QMessageBox::AcceptRole);
    Select(name);
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(test::WaitFor([&] { return !seen.text.isEmpty(); }));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(seen.text.contains("home folder")) << seen.text.toStdString();
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Exists(data + "/big/b.bin"));
    // The refusal must leave the row in place as well as the files.
    EXPECT_GE(form->GridPanel1->RowOfFolder(name), 0);
}

TEST_F(ActionsTest, TheKeysActOnlyInTheRowsAndTheMap) {
    Press(data);
    Select("small");
    ButtonEdit* box = form->RzButtonEdit1;
    box->setFocus();
    box->setText("abc");
    box->setCursorPosition(0);
    // With the cursor at 0, Delete takes the a from abc: the key edits the text and starts no
    // move.
    QTest::keyClick(box, Qt::Key_Delete);
    EXPECT_EQ(box->text(), "bc");
    QTest::keyClick(box, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    form->RzDirectoryTree1->setFocus();
    QTest::keyClick(form->RzDirectoryTree1, Qt::Key_Delete);
    QTest::keyClick(form->RzDirectoryTree1, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Waits first, so that a move started by mistake would have been noticed by the checks that
    // follow.
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Exists(data + "/small/s.bin"));

    // In the rows and the map, Shift+F10 and the Menu key open the menu on the current row.
    for (const bool map : {false, true}) {
        form->MapView1->SetShowing(map);
        QWidget* on = map ? static_cast<QWidget*>(form->MapView1) : view;
        on->setFocus();
        QTest::keyClick(on, Qt::Key_F10, Qt::ShiftModifier);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << map;
        EXPECT_EQ(Entries(menu).size(), 3u);
        // Closed before the next key, or the old menu would be found again as the active popup.
        menu->close();
        // The event the Menu key causes. Its position is empty, so the menu has to find the
        // current row or tile by itself.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, {}, on->mapToGlobal(QPoint()));
        QCoreApplication::sendEvent(map ? on : view->viewport(), &key);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << map;
        EXPECT_EQ(Entries(menu).size(), 3u);
        menu->close();
    }
}

TEST_F(ActionsTest, WhatTheMenuOffers) {
    Press(data);
    // The row of loose files, found as the first one that isn't a folder; -1 if there is none.
    const int files = [&] {
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            if (!form->GridPanel1->Row(i).isFolder) return i;
        return -1;
    }();
    ASSERT_GE(files, 0);
    const ActionTarget folder = form->RowTarget(form->GridPanel1->RowOfFolder("big"));
    EXPECT_NE(folder.ino, 0u);  // as the scan saw it
    const ActionTarget loose = form->RowTarget(files);
    // Differs from the folder in this flag alone, so the shorter menu can come from nothing else.
    ActionTarget exported = folder;
    exported.exported = true;
    using A = ItemAction;
    const struct {
        const ActionTarget& target;
        bool root;
        std::vector<A> offered;
    } cases[] = {
        {folder, false, {A::kOpen, A::kCopyPath, A::kTrash}},
        {folder, true, {A::kCopyPath, A::kTrash}},
        {loose, false, {A::kOpen, A::kCopyPath}},
        {loose, true, {A::kCopyPath}},
        {exported, false, {A::kCopyPath}},
    };
    for (const auto& c : cases) {
        // Read again at each call to Offered. As root, Open goes; loose files have no trash entry;
        // an exported row keeps just its path, though its inode is known.
        ItemActions::Hooks().root = c.root;
        EXPECT_EQ(ItemActions::Offered(c.target), c.offered);
    }
}

TEST_F(ActionsTest, AnExportsRowsOfferOnlyTheirPath) {
    // A tree apart from data, so that writing the export doesn't change the folder being exported.
    test::TempTree out;
    const std::string file = out.Path("scan.json");
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    WriteExport(data, fd, out.root(), "test");
    close(fd);
    Press(file);
    ASSERT_GE(form->GridPanel1->RowOfFolder("big"), 0);
    QMenu* menu = RightClick("big");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), std::vector<ItemAction>{ItemAction::kCopyPath});
    Choose(menu, ItemAction::kCopyPath);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("/big"));
    Select("big");
    // The folder named by the row still exists on disk, so Delete must be ignored because the row
    // comes from an export.
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(Exists(data + "/big"));
}

TEST(VisibleText, HidesNothing) {
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb\tc", QString::fromUtf8("a\u240Ab\u2409c")},
        {"caf\xe9", "caf\\xE9"},
        {"\xe2\x80\xaetxt.exe", "\\u{202E}txt.exe"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u{2066}x\\u{2069}"},
        {"\xc2\x85", "\\u{0085}"},
        {"\xc0\xaf", "\\xC0\\xAF"},  // an overlong '/'
        {"\xe6\x97\xa5\xe6\x9c\xac", QString::fromUtf8("\u65e5\u672c")},
    };
    for (const auto& c : cases) EXPECT_EQ(VisibleText(c.bytes), c.shown) << c.bytes;
}

}  // namespace ombrel
