// The menu and the trash on the lists of files: a folder's own files and the largest files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <string>
#include <vector>

#include "measure/size_text.h"
#include "menu_fixture.h"
#include "navigation_fixture.h"
#include "window/actions/item_actions.h"
#include "window/views/file_views.h"

namespace ombrel {
namespace {

using test::WaitFor;
using Mode = FileViews::Mode;

// Asks lstat, not stat, so a symbolic link counts as present even when its target is gone. A
// failing lstat, whatever the cause, reads as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The trash is in a home of the test's own, beside the tree (on its file system), so that
// the tree's figures do not hold it.
class FileActionsTest : public NavigationTest {
protected:
    void SetUp() override {
        // The home must be in place before the base fixture sets up, and TearDown leaves it only
        // after the base has torn down, so the fixture runs inside it from start to end.
        ownHome.Enter(home.root());
        // The hooks are shared by the tests of this program, so they start here from their
        // defaults and not from what a test before left.
        ItemActions::Hooks() = {};
        ItemActions::Hooks().root = false;
        // Answers yes to each question and keeps its text, so that a test can read what the user
        // would have been asked.
        ItemActions::Hooks().confirm = [this](const QString& text) {
            asked.push_back(text);
            return true;
        };
        NavigationTest::SetUp();
    }
    void TearDown() override {
        NavigationTest::TearDown();
        // The confirm hook holds this fixture's address and must not outlive it.
        ItemActions::Hooks() = {};
        ownHome.Leave();
    }
    FileViews* Views() const { return form->Views(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            names.push_back(form->GridPanel1->Row(i).name);
        return names;
    }
    // Gives the first row of that name, or -1. The index holds only until the rows change, so it
    // is looked up again after each step.
    int RowNamed(const std::string& name) const {
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            if (form->GridPanel1->Row(i).name == name) return i;
        return -1;
    }
    // The event is delivered before sendEvent returns, so the menu is already the active popup.
    // The result is null when no popup came up or it is not a QMenu; callers assert on it before
    // use.
    QMenu* RightClick(int row) {
        const QPoint at = RowCentre(row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static std::vector<ItemAction> Entries(QMenu* menu) { return test::Entries(menu); }
    static void Choose(QMenu* menu, ItemAction entry) { test::Choose(menu, entry); }

    test::TempTree home;
    test::OwnHome ownHome;
    std::vector<QString> asked;
};

TEST_F(FileActionsTest, AFileGoesToTheTrashFromTheListsAndTheFiguresFollowAtOnce) {
    const struct {
        Mode list;
        const char* file;
        bool menu;  // else the Delete key
        const char* row;
        // The bytes the row holds afterwards, or -1 where the row itself must go. A folder left
        // with 0 bytes keeps its row; "Files" does not.
        int64_t rowAfter;
        const char* trashed;
    } cases[] = {
        {Mode::kFiles, "loose.txt", true, "Files", -1, "loose.txt"},
        {Mode::kLargest, "big/deep/a.bin", false, "big", 100'000, "a.bin"},
        {Mode::kLargest, "big/b.bin", true, "big", 0, "b.bin"},
    };
    const std::string root = tree.root();
    for (const auto& c : cases) {
        Press(root);
        // The files list is reached through its row. The largest files may still be up from the
        // case before, and toggling them again would close them.
        if (c.list == Mode::kFiles) {
            const int files = RowNamed("Files");
            ASSERT_GE(files, 0);
            view->SetCurrentRow(files);
            Key(view, Qt::Key_Return);
        } else if (Views()->Shown() != Mode::kLargest) {
            // As F8 does: after a menu, the offscreen window may not be the active one that
            // takes the window's own keys.
            Views()->ToggleLargest();
        }
        ASSERT_TRUE(WaitFor([&] { return Views()->Shown() == c.list; })) << c.file;
        const int row = RowNamed(c.file);
        ASSERT_GE(row, 0) << c.file;
        const int64_t size = form->GridPanel1->Row(row).size;
        const int64_t before = form->AllSize;
        // Held before the file goes, so the figures seen in the slot below come from taking the
        // file off the rows, not from a new walk.
        Hold();
        bool seen = false;
        const auto connection =
            QObject::connect(form->Actions1, &ItemActions::Trashed, form.get(), [&] {
                seen = true;
                EXPECT_TRUE(form->Scans().Running());  // the check walk, held
                EXPECT_EQ(Views()->Shown(), c.list);
                EXPECT_EQ(RowNamed(c.file), -1) << c.file;
                EXPECT_EQ(form->AllSize, before - size) << c.file;
                const auto rows = Shown();
                if (c.rowAfter < 0)
                    EXPECT_EQ(rows.count(c.row), 0u) << c.file;
                else
                    EXPECT_EQ(rows.at(c.row), c.rowAfter) << c.file;
            });
        view->SetCurrentRow(row);
        view->setFocus();
        if (c.menu) {
            QMenu* menu = RightClick(row);
            ASSERT_NE(menu, nullptr) << c.file;
            EXPECT_EQ(Entries(menu),
                      (std::vector<ItemAction>{ItemAction::kOpen, ItemAction::kCopyPath,
                                               ItemAction::kTrash}));
            Choose(menu, ItemAction::kTrash);
        } else {
            Key(view, Qt::Key_Delete);
        }
        ASSERT_TRUE(WaitFor([&] { return seen; })) << c.file;
        // The slot refers to locals of this turn, so it must not live on into the next.
        QObject::disconnect(connection);
        ASSERT_FALSE(asked.empty());
        // The question has to name the full path and the size, which was read while the row still
        // existed.
        EXPECT_TRUE(asked.back().contains(QString::fromStdString(tree.Path(c.file))));
        EXPECT_TRUE(asked.back().contains(QString::fromStdString(FormatSize(size))));
        EXPECT_FALSE(Exists(tree.Path(c.file)));
        // The trash keeps the file under its base name: big/deep/a.bin becomes files/a.bin.
        EXPECT_TRUE(Exists(home.Path(".local/share/Trash/files/") + c.trashed)) << c.file;
        // The check walk agrees, and the list stays without it.
        Release();
        ASSERT_TRUE(Finished());
        ASSERT_TRUE(WaitFor([this] { return !form->Actions1->Busy(); }));
        EXPECT_EQ(Views()->Shown(), c.list);
        EXPECT_EQ(RowNamed(c.file), -1) << c.file;
        auto fresh = Fresh(root);
        // Indexing adds a zero entry where there was none, so a missing "Files" and an empty one
        // both end up erased, as the window shows no such row.
        if (fresh["Files"] == 0) fresh.erase("Files");
        EXPECT_EQ(Shown(), fresh) << c.file;
        EXPECT_EQ(form->AllSize, before - size) << c.file;
    }
}

// A folder whose files hold no bytes has no "Files" row; its menu lists them.
TEST_F(FileActionsTest, TheMenuOfAFolderWithEmptyFilesListsThem) {
    tree.File("empty/e1", 0);
    tree.File("empty/e2", 0);
    tree.File("empty/sub/x", 10);
    Press(tree.root());
    // The contrast: big has a file with bytes in it, so its menu has no entry for listing files.
    QMenu* menu = RightClick(form->GridPanel1->RowOfFolder("big"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), (std::vector<ItemAction>{ItemAction::kOpen, ItemAction::kCopyPath,
                                                      ItemAction::kTrash}));
    // Closed first, so that the popup found next can only be the new menu.
    menu->close();
    menu = RightClick(form->GridPanel1->RowOfFolder("empty"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Entries(menu), (std::vector<ItemAction>{ItemAction::kOpen, ItemAction::kListFiles,
                                                      ItemAction::kCopyPath, ItemAction::kTrash}));
    Choose(menu, ItemAction::kListFiles);
    ASSERT_TRUE(WaitFor([this] { return Views()->Shown() == Mode::kFiles; }));
    EXPECT_EQ(QString::fromStdString(tree.Path("empty")), form->RzButtonEdit1->text());
    EXPECT_EQ(Names(), (std::vector<std::string>{"e1", "e2"}));
    Key(view, Qt::Key_Backspace);  // to that folder's rows
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    EXPECT_GE(form->GridPanel1->RowOfFolder("sub"), 0);
}

}  // namespace
}  // namespace ombrel
