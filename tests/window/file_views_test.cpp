// The files of a folder ("Files" opened) and the largest files below it (F8), in place of the
// rows: against find, with the steps back to the rows, F7's figure and the map.
#include "window/views/file_views.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "measure/fs/listing.h"
#include "navigation_fixture.h"
#include "window/actions/item_actions.h"
#include "window/map_view.h"

namespace ombrel {
namespace {

using test::WaitFor;
using Mode = FileViews::Mode;
using Listed = std::vector<std::pair<int64_t, std::string>>;

// find's lines "size<TAB>path", largest first, equal sizes in the byte order of their paths.
Listed Find(const std::string& args) {
    // The arguments reach the shell as they are, so callers quote paths. %P prints the path
    // without the starting folder, the form the grid's rows have. LC_ALL=C makes the second key
    // compare bytes, which puts loose.txt before same\xff.bin at equal size.
    const std::string command =
        "find " + args + " -printf '%s\\t%P\\n' | LC_ALL=C sort -t'\t' -k1,1nr -k2,2";
    FILE* out = popen(command.c_str(), "r");
    Listed lines;
    if (!out) return lines;
    char* line = nullptr;
    size_t room = 0;
    // getline counts the newline, which the -1 takes off; a file name holding a newline would
    // therefore split into two lines. The buffer is reused and grown by getline and freed once
    // after the loop.
    for (ssize_t got; (got = getline(&line, &room, out)) > 0;) {
        std::string text(line, static_cast<size_t>(got) - 1);
        // The size holds no tab, so the first one ends it and a tab in the path stays part of the
        // path.
        const size_t tab = text.find('\t');
        lines.emplace_back(std::stoll(text.substr(0, tab)), text.substr(tab + 1));
    }
    free(line);
    pclose(out);
    return lines;
}

// Enough for the shell only while the path holds no single quote.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class FileViewsTest : public NavigationTest {
protected:
    FileViews* Views() const { return form->Views(); }
    // Keeps the order of the grid, so comparing with Find checks the sorting as well as the
    // figures. With allocated set it gives the bytes on disk in place of the size.
    Listed ShownFiles(bool allocated = false) const {
        Listed rows;
        const GridPanel* grid = form->GridPanel1;
        for (int i = 0; i < grid->RowCount(); ++i)
            rows.emplace_back(allocated ? grid->Row(i).dsize : grid->Row(i).size,
                              grid->Row(i).name);
        return rows;
    }
    // Looks for the row that is not a folder and not for the name, so a real folder called Files
    // would not be taken for it. Meant for when the folder rows are up.
    int FilesRow() const {
        for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
            if (!form->GridPanel1->Row(i).isFolder) return i;
        return -1;
    }
    // The listing is answered later, from another thread, hence the wait. A failed assertion here
    // ends only this helper, not the test that called it.
    void OpenFilesRow() {
        const int row = FilesRow();
        ASSERT_GE(row, 0);
        view->SetCurrentRow(row);
        Key(view, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([this] { return Views()->Shown() == Mode::kFiles; }));
    }
    std::string CurrentPath() const { return form->GridPanel1->RowPath(view->CurrentRow()); }
};

TEST_F(FileViewsTest, TheFilesRowListsTheFolderOwnFilesAsFindAndBackAndUpReturn) {
    tree.File("z.bin", 250'000);
    tree.File("same\xff.bin", 100'000);  // as loose.txt: by their names' bytes
    tree.File(".dot", 7);
    tree.File("empty", 0);
    tree.Link("link", "z.bin");
    const std::string root = tree.root();
    Press(root);
    const QString heading = form->Label1->text();
    const auto rows = Shown();
    const Listed find = Find(Quoted(root) + " -maxdepth 1 -type f");
    // The five are z.bin, loose.txt, same\xff.bin, .dot and empty: dot files and empty files
    // count, the link does not.
    ASSERT_EQ(5u, find.size());

    struct Case {
        const char* what;
        std::function<void()> back;
    };
    const Case cases[] = {
        {"Backspace", [this] { Key(view, Qt::Key_Backspace); }},
        {"Alt+Up", [this] { Key(view, Qt::Key_Up, Qt::AltModifier); }},
        {"Alt+Left", [this] { Key(form->RzButtonEdit1, Qt::Key_Left, Qt::AltModifier); }},
    };
    for (const Case& c : cases) {
        // A text that is not the folder's path, so the check of the box below proves that opening
        // the list wrote it.
        form->RzButtonEdit1->setText(QStringLiteral("elsewhere"));
        OpenFilesRow();
        EXPECT_EQ(find, ShownFiles()) << c.what;
        EXPECT_EQ(heading, form->Label1->text()) << c.what;
        EXPECT_EQ(test::QPath(tree), form->RzButtonEdit1->text()) << c.what;
        EXPECT_EQ(tree.Path("z.bin"), CurrentPath()) << c.what;
        // A file opens nothing.
        Key(view, Qt::Key_Return);
        // Gives a listing or scan started by mistake the time to show itself before the checks
        // that nothing happened.
        QTest::qWait(50);
        EXPECT_EQ(Mode::kFiles, Views()->Shown()) << c.what;
        EXPECT_FALSE(form->Scans().Running()) << c.what;

        c.back();
        EXPECT_EQ(Mode::kFolders, Views()->Shown()) << c.what;
        // The rows come back from what the window still holds; no walk is started for them.
        EXPECT_FALSE(form->Scans().Running()) << c.what;
        EXPECT_EQ(rows, Shown()) << c.what;
        // Shown() can hold the folders' figures while the grid shows another list, so the grid's
        // own count is checked too.
        EXPECT_EQ(int(rows.size()), form->GridPanel1->RowCount()) << c.what;
        EXPECT_EQ("Files", Current()) << c.what;
        EXPECT_FALSE(form->GridPanel1->FileRows()) << c.what;
    }
    // Three openings and returns leave the history at the one entry of the scan: the list of files
    // is not a step of its own.
    EXPECT_EQ(1u, form->Visited().Entries().size());
}

TEST_F(FileViewsTest, F7OrdersTheFilesByAllocatedBytesAndTheMapShowsThemAsTiles) {
    tree.File("sparse", 1 << 20);  // no blocks
    {
        const int fd = open(tree.Path("written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(20000, 'x');
        ASSERT_EQ(ssize_t(data.size()), write(fd, data.data(), data.size()));
        // A file system may put off allocating blocks until data is written out, so without this
        // st_blocks could still change between the scan and the lstat below.
        fsync(fd);
        close(fd);
    }
    Press(tree.root());
    OpenFilesRow();
    EXPECT_EQ("sparse", form->GridPanel1->Row(0).name);
    form->DiskButton1->click();
    EXPECT_EQ(Mode::kFiles, Views()->Shown());
    Listed blocks;
    for (const char* name : {"written", "loose.txt", "sparse"}) {
        struct stat st;
        ASSERT_EQ(0, lstat(tree.Path(name).c_str(), &st));
        // st_blocks counts units of 512 bytes whatever the file system's block size. With blocks
        // of 4096, the 20'000 bytes written take five, which is 40 units or 20'480 bytes.
        blocks.emplace_back(int64_t(st.st_blocks) * 512, name);
    }
    // The order the grid must keep: most allocated bytes first, equal figures by name. By size
    // sparse led with 1'048'576 bytes; by blocks it falls behind written.
    std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    EXPECT_EQ(blocks, ShownFiles(true));
    form->DiskButton1->click();

    // The map takes over the list of files as it stands, unlike F8's list, which gives way to the
    // folders when the map opens.
    Key(view, Qt::Key_F6);
    ASSERT_TRUE(form->MapView1->Showing());
    EXPECT_EQ(Mode::kFiles, Views()->Shown());
    std::vector<std::string> tiles;
    for (size_t i = 0; i < form->MapView1->Tiles().size(); ++i)
        tiles.push_back(form->MapView1->TilePath(int(i)));
    // Tiles come in the order of the layout, so only which files they stand for is compared.
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ((std::vector<std::string>{tree.Path("loose.txt"), tree.Path("sparse"),
                                        tree.Path("written")}),
              tiles);
    Key(form->MapView1, Qt::Key_Backspace);
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    Key(view, Qt::Key_F6);
}

// A listing answered after the user has moved on is dropped.
TEST_F(FileViewsTest, ALateListingOfFilesLeftBehindIsDropped) {
    // Scanned before the hook is set, or the scan's own thread would be held as well.
    Press(tree.root());
    std::vector<std::function<void()>> held;
    // Keeps the thread's body instead of running it, so the listing asked for by Return stays
    // unanswered until the test runs it.
    ScanController::Hooks().startThread = [&held](std::function<void()> body) {
        held.push_back(std::move(body));
    };
    const int row = FilesRow();
    ASSERT_GE(row, 0);
    view->SetCurrentRow(row);
    Key(view, Qt::Key_Return);
    ASSERT_EQ(1u, held.size());
    Key(view, Qt::Key_F8);
    // Cleared before the held body runs, so that threads started from here on run as usual.
    ScanController::Hooks().startThread = nullptr;
    // Runs the listing off the main thread, as it would have been, and waits for its end. The
    // event loop then gets its turn, so a late answer would have arrived before the checks.
    std::thread(std::move(held[0])).join();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(Mode::kLargest, Views()->Shown());
    EXPECT_EQ(Find(Quoted(tree.root()) + " -type f"), ShownFiles());
}

// Below the first level the walk enters no dot folder: F8 lists what it counted.
TEST_F(FileViewsTest, F8ListsTheLargestFilesAsFindAndF6AndF8ExcludeEachOther) {
    // With 1100 files of 1 to 1100 bytes the tree holds more than the 1000 rows the list is cut
    // to, and the smallest fall out. pack would come first if big/.git were entered; .cache is on
    // the first level and .hidden is a file, so both count.
    for (int i = 1; i <= 1100; ++i) tree.File("many/f" + std::to_string(i), i);
    tree.File("big/.git/pack", 900'000);
    tree.File(".cache/kept", 50'000);
    tree.File("big/.hidden", 3000);
    const std::string root = tree.root();
    Press(root);
    // In find's -path a * also matches slashes, so the pattern meets dot folders at any depth
    // below the first level, while root/.cache lacks the second slash and is entered. The -printf
    // added by Find belongs to the last branch, so pruned folders print nothing.
    Listed find =
        Find(Quoted(root) + " -path " + Quoted(root + "/*/.*") + " -type d -prune -o -type f");
    ASSERT_GT(find.size(), 1000u);
    find.resize(1000);

    Key(form->RzButtonEdit1, Qt::Key_F8);
    ASSERT_EQ(Mode::kLargest, Views()->Shown());
    EXPECT_EQ(find, ShownFiles());
    EXPECT_EQ(QStringLiteral("Largest files"), view->accessibleName());
    EXPECT_EQ(tree.Path("big/deep/a.bin"), CurrentPath());
    // Collecting the largest files must leave the folder figures alone: the total is still the sum
    // of the rows.
    EXPECT_EQ(form->AllSize, [&] {
        int64_t sum = 0;
        for (const auto& row : form->DirRec) sum += row.size;
        return sum;
    }());

    Key(view, Qt::Key_F6);  // the map in its place
    EXPECT_TRUE(form->MapView1->Showing());
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    EXPECT_EQ(Shown(), Fresh(root));
    EXPECT_EQ(QStringLiteral("Subfolders by size, as a map (F6)"), view->accessibleName());
    Key(view, Qt::Key_F8);  // and back
    EXPECT_FALSE(form->MapView1->Showing());
    EXPECT_EQ(find, ShownFiles());
    Key(view, Qt::Key_F8);
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    EXPECT_EQ(int(form->DirRec.size()), form->GridPanel1->RowCount());
}

TEST_F(FileViewsTest, ReturnOnALargestFileOpensItsFolderFilesWithTheFileCurrent) {
    tree.File("big/deep/small", 10);
    const std::string root = tree.root();
    struct Case {
        const char* file;
        const char* folder;
    };
    for (const Case c : {Case{"big/deep/a.bin", "big/deep"}, Case{"loose.txt", ""}}) {
        Press(root);
        // The mode outlasts a new scan, so in the second case F8 may be on already and pressing it
        // would turn it off.
        if (Views()->Shown() != Mode::kLargest) Key(view, Qt::Key_F8);
        ASSERT_EQ(Mode::kLargest, Views()->Shown());
        int row = 0;
        while (row < form->GridPanel1->RowCount() && form->GridPanel1->Row(row).name != c.file)
            ++row;
        // The loop ends at the row count when the file is not listed, which must not be used as a
        // row.
        ASSERT_LT(row, form->GridPanel1->RowCount()) << c.file;
        view->SetCurrentRow(row);
        Key(view, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([this] { return Views()->Shown() == Mode::kFiles; })) << c.file;
        // An empty folder stands for the root itself, where loose.txt lies.
        const std::string folder = *c.folder ? tree.Path(c.folder) : root;
        EXPECT_EQ(tree.Path(c.file), CurrentPath()) << c.file;
        EXPECT_EQ(QString::fromStdString(folder), form->RzButtonEdit1->text()) << c.file;
        EXPECT_EQ(Find(Quoted(folder) + " -maxdepth 1 -type f"), ShownFiles()) << c.file;
        Key(view, Qt::Key_Backspace);  // to that folder's rows
        EXPECT_EQ(Mode::kFolders, Views()->Shown());
        EXPECT_EQ(Shown(), Fresh(folder)) << c.file;
    }
}

// An answer from the kept folders shows the largest files once its check walk has ended, and
// F8 holds across the steps.
TEST_F(FileViewsTest, AnAnswerFromMemoryShowsTheLargestFilesWhenItsCheckEnds) {
    ScanController::Hooks().answerFromKept = true;
    const std::string root = tree.root();
    // Taken by a walk of its own before the window moves, to recognise the rows that come back
    // from memory.
    const auto rootRows = Fresh(root);
    Press(root);
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    Key(view, Qt::Key_F8);
    // Names are relative to the folder shown, so b.bin appears without big/ in front.
    EXPECT_EQ((Listed{{500'000, "deep/a.bin"}, {100'000, "b.bin"}}), ShownFiles());

    Hold();
    Key(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return Shown() == rootRows; }));
    EXPECT_TRUE(form->Scans().Running());  // the check walk, held
    EXPECT_EQ(Mode::kLargest, Views()->Shown());
    // The kept folders can give the rows but not the largest files, so the mode stands with an
    // empty list until the walk is through.
    EXPECT_EQ(0, form->GridPanel1->RowCount());
    Release();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Mode::kLargest, Views()->Shown());
    EXPECT_EQ(Find(Quoted(root) + " -type f"), ShownFiles());
}

// An opened export's "Files" row and F8 come from its file entries, as find listed the tree it
// was made of, whatever the disk holds since; its files offer nothing but their path.
TEST_F(FileViewsTest, AnOpenedExportListsItsFilesAndTheLargestFromItsEntries) {
    for (int i = 1; i <= 1100; ++i) tree.File("many/f" + std::to_string(i), i);
    tree.File("big/.git/pack", 900'000);
    tree.File(".cache/kept", 50'000);
    {
        const int fd =
            open(tree.Path("big/deep/written").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(20000, 'x');
        ASSERT_EQ(ssize_t(data.size()), write(fd, data.data(), data.size()));
        // Written out before the export is made, so that the blocks it records are those lstat
        // finds here.
        fsync(fd);
        close(fd);
    }
    const std::string root = tree.root();
    const Listed rootFiles = Find(Quoted(root) + " -maxdepth 1 -type f");
    const Listed deepFiles = Find(Quoted(tree.Path("big/deep")) + " -maxdepth 1 -type f");
    Listed largest =
        Find(Quoted(root) + " -path " + Quoted(root + "/*/.*") + " -type d -prune -o -type f");
    ASSERT_GT(largest.size(), 1000u);
    largest.resize(1000);
    Listed blocks;
    for (const auto& [size, name] : deepFiles) {
        struct stat st;
        ASSERT_EQ(0, lstat(tree.Path("big/deep/" + name).c_str(), &st));
        blocks.emplace_back(int64_t(st.st_blocks) * 512, name);
    }
    std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    const auto deepRows = Fresh(tree.Path("big/deep"));
    // The same rule seen from each folder. big/.git is below the first level for the root, which
    // leaves pack out, but on the first level for big, so pack's 900'000 bytes lead bigLargest.
    const auto below = [](const std::string& dir) {
        return Find(Quoted(dir) + " -path " + Quoted(dir + "/*/.*") + " -type d -prune -o -type f");
    };
    const Listed deepLargest = below(tree.Path("big/deep")), bigLargest = below(tree.Path("big"));
    test::TempTree out;
    // Made after the expected lists were read and before the disk changes, so both describe the
    // same tree. It goes to a folder outside that tree and adds nothing to its figures.
    const std::string file = Export(out);
    // The disk changes after the export: what is shown must still be the export's.
    tree.File("new.bin", 7'000'000);
    // Both new files are larger than anything recorded, so a list read from the disk would show
    // one of them at its top.
    tree.File("big/deep/new.bin", 6'000'000);
    ASSERT_EQ(0, unlink(tree.Path("loose.txt").c_str()));
    // What a row of the export can do: its path leads into the export file, so only copying it is
    // offered, for the folder's own files and the largest alike.
    const auto offered = [this](int row) { return ItemActions::Offered(form->RowTarget(row)); };
    const std::vector<ItemAction> pathOnly = {ItemAction::kCopyPath};

    Press(file);
    OpenFilesRow();
    EXPECT_EQ(rootFiles, ShownFiles());
    EXPECT_EQ(QString::fromStdString(file), form->RzButtonEdit1->text());
    EXPECT_EQ(pathOnly, offered(0));
    Key(view, Qt::Key_Backspace);
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    EXPECT_EQ("Files", Current());

    Key(view, Qt::Key_F8);
    ASSERT_EQ(Mode::kLargest, Views()->Shown());
    // The mode changes at once, the rows may follow later.
    ASSERT_TRUE(WaitFor([this] { return form->GridPanel1->RowCount() > 0; }));
    EXPECT_EQ(largest, ShownFiles());
    EXPECT_EQ(pathOnly, offered(1));
    // Return on one: its folder's files, it current, the box on that folder of the export.
    int row = 0;
    while (row < form->GridPanel1->RowCount() &&
           form->GridPanel1->Row(row).name != "big/deep/a.bin")
        ++row;
    ASSERT_LT(row, form->GridPanel1->RowCount());
    view->SetCurrentRow(row);
    Key(view, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return Views()->Shown() == Mode::kFiles; }));
    EXPECT_EQ(QString::fromStdString(file + "/big/deep"), form->RzButtonEdit1->text());
    EXPECT_EQ("a.bin", Current());
    EXPECT_EQ(deepFiles, ShownFiles());
    form->DiskButton1->click();  // F7: the export's allocated bytes
    // Blocks come from the entries recorded in the export, ordered as with F7 on a scanned folder.
    EXPECT_EQ(blocks, ShownFiles(true));
    form->DiskButton1->click();
    Key(view, Qt::Key_Backspace);
    EXPECT_EQ(Mode::kFolders, Views()->Shown());
    EXPECT_EQ(deepRows, Shown());
    // F8 held across steps: each folder's own.
    Key(view, Qt::Key_F8);
    // F8 in deep lists from deep downwards, with paths relative to it; after the step up the mode
    // holds and the list is made anew for big.
    EXPECT_TRUE(WaitFor([&] { return ShownFiles() == deepLargest; }));
    Key(view, Qt::Key_Up, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(Mode::kLargest, Views()->Shown());
    EXPECT_TRUE(WaitFor([&] { return ShownFiles() == bigLargest; }));
    EXPECT_TRUE(measured.empty());  // nothing walked
    EXPECT_TRUE(boxes.Seen().empty());
}

}  // namespace
}  // namespace ombrel
