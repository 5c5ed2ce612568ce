// An export file named in the path box opens as the folder it recorded; moving around stays
// inside it and never reads the disk it came from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "measure/export/export_write.h"
#include "measure/size_text.h"
#include "navigation_fixture.h"
#include "window/activity_indicator.h"
#include "window/date_text.h"
#include "window/directory_tree.h"
#include "window/progress_pane.h"
#include "window/status_bar.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

class ExportOpenTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        file = Export(out);
    }
    // The rows and heading a scan of dir gives now.
    struct Seen {
        std::map<std::string, int64_t> rows;
        QString heading;
        bool operator==(const Seen&) const = default;
    };
    static Seen Scan(const std::string& dir) {
        const ScanResult r = MeasureScan(dir, GetDirectories(dir));
        Seen s{Fresh(dir),
               QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(r.AllSize))};
        return s;
    }
    Seen OnScreen() const { return {Shown(), form->Label1->text()}; }
    std::string Box() const { return form->RzButtonEdit1->text().toStdString(); }

    test::TempTree out;
    std::string file;
};

TEST_F(ExportOpenTest, OpensWithTheScansRowsAndMovesInsideIt) {
    const Seen root = Scan(tree.root()), big = Scan(tree.Path("big")),
               deep = Scan(tree.Path("big/deep"));
    // The disk changes after the export: what is shown must still be the export's.
    tree.File("big/new.bin", 123'456);
    tree.File("big/deep/new.bin", 7'000);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string box;
        const Seen& seen;
        std::string current;
    };
    const Step steps[] = {
        {"open", [&] { Press(file); }, file, root, "big"},
        {"into big", [&] { DoubleClick("big"); }, file + "/big", big, "deep"},
        {"into deep", [&] { Key(view, Qt::Key_Return); }, file + "/big/deep", deep, "Files"},
        {"up", [&] { Key(view, Qt::Key_Backspace); }, file + "/big", big, "deep"},
        {"up to the root", [&] { Key(view, Qt::Key_Up, Qt::AltModifier); }, file, root, "big"},
        {"up past the root", [&] { Key(view, Qt::Key_Up, Qt::AltModifier); }, file, root, "big"},
        {"back", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, file + "/big", big, "deep"},
        {"back again", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, file + "/big/deep", deep,
         "Files"},
        {"forward", [&] { Key(view, Qt::Key_Right, Qt::AltModifier); }, file + "/big", big, "deep"},
        {"a path below the export, pressed", [&] { Press(file + "/big/deep"); }, file + "/big/deep",
         deep, "Files"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(Box(), s.box);
        EXPECT_EQ(OnScreen(), s.seen);
        EXPECT_EQ(Current(), s.current);
        EXPECT_FALSE(form->ActivityIndicator1->isVisible());
    }
    EXPECT_TRUE(measured.empty());  // nothing walked
    // The folder tree, which holds folders only, shows the folder holding the export.
    EXPECT_TRUE(test::WaitFor([&] {
        return form->RzDirectoryTree1->Directory().toStdString() == out.root();
    })) << form->RzDirectoryTree1->Directory().toStdString();
    EXPECT_TRUE(boxes.Seen().empty());

    // Back out of the export to a folder on the disk, which is scanned as ever.
    Press(tree.root());
    Key(view, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(OnScreen(), deep);
    Key(view, Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(OnScreen(), Scan(tree.root()));
}

// While the rows come from an export, the status bar says when it was made and the title names
// its file; rows from the disk again, or none, leave both as before.
TEST_F(ExportOpenTest, AnOpenedExportSaysWhenItWasMade) {
    const std::string made = out.Path("made.json");
    std::ofstream(made) << "[1,2,{\"progname\":\"ncdu\",\"timestamp\":1700000000},"
                           "[{\"name\":\"/r\"},[{\"name\":\"a\"},{\"name\":\"f\",\"asize\":3}]]]";
    const std::string undated = out.Path("undated.json");
    std::ofstream(undated) << "[1,2,{},[{\"name\":\"/r\"},[{\"name\":\"a\"}]]]";
    const QLabel* pane = form->RzStatusBar1->findChild<ProgressPane*>();
    ASSERT_NE(pane, nullptr);
    const QString when = NumericDateTime(QDateTime::fromSecsSinceEpoch(1'700'000'000));
    ASSERT_FALSE(when.isEmpty());
    const QString plain = QStringLiteral("Ombrel");
    const QString titled = QStringLiteral("made.json \u2014 Ombrel");
    const struct {
        const char* what;
        std::function<void()> act;
        QString status, title;
    } steps[] = {
        {"open", [&] { Press(made); }, when, titled},
        {"into a folder", [&] { DoubleClick("a"); }, when, titled},
        {"up", [&] { Key(view, Qt::Key_Backspace); }, when, titled},
        {"a scan of the disk", [&] { Press(tree.root()); }, {}, plain},
        {"back into the export", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, when, titled},
        {"a path refused", [&] { Press(out.Path("missing")); }, {}, plain},
        {"an export that does not say",
         [&] { Press(undated); },
         {},
         QStringLiteral("undated.json \u2014 Ombrel")},
        {"into a folder of the disk",
         [&] {
             Press(tree.root());
             DoubleClick("big");
         },
         {},
         plain},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(pane->text(), s.status);
        EXPECT_EQ(form->windowTitle(), s.title);
    }
    EXPECT_EQ(boxes.Seen().size(), 1u);  // the refused path's
}

// Only a readable export opens. Any other file is refused as before; one that starts as an
// export but cannot be read gives the system's text for bad data; neither leaves rows.
TEST_F(ExportOpenTest, OtherFilesAreRefusedAndBadExportsSayBadData) {
    std::string whole;
    std::getline(std::ifstream(file), whole, '\0');
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(out.Path(name)) << text;
        return out.Path(name);
    };
    const std::string notFound = ErrorBoxText(kMsgNotFound);
    const std::string badData = ErrorBoxText(std::strerror(EBADMSG));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {write("notes.txt", "[just text]"), notFound},
        {write("empty.json", ""), notFound},
        {file + "/nowhere", notFound},
        {write("cut.json", whole.substr(0, whole.size() / 2)), badData},
        {write("tail.json", whole + ","), badData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Press(tree.root());
        const QString heading = form->Label1->text();
        const size_t boxesBefore = boxes.Seen().size();
        Press(c.path);
        ASSERT_EQ(boxes.Seen().size(), boxesBefore + 1);
        EXPECT_EQ(boxes.Seen().back().text.toStdString(), c.message);
        EXPECT_EQ(form->GridPanel1->RowCount(), 0);
        EXPECT_TRUE(form->DirRec.empty());
        EXPECT_EQ(form->Label1->text(), heading);
    }
}

// Two rows that print the same name (as gdu writes "caf\xe9" and "caf\xe8") each open the folder
// they stand for, and going up, back and forward keeps to it.
TEST_F(ExportOpenTest, RowsOfOneNameEachOpenTheirOwnFolder) {
    const std::string dup = out.Path("dup.json");
    std::ofstream(dup) << "[1,2,{},[{\"name\":\"/r\"},"
                          "[{\"name\":\"caf\\ufffd\"},{\"name\":\"f\",\"asize\":3000}],"
                          "[{\"name\":\"caf\\ufffd\"},{\"name\":\"f\",\"asize\":7000}]]]";
    const std::string caf = "caf\xef\xbf\xbd";
    const auto heading = [](int64_t bytes) {
        return QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(bytes));
    };
    Press(dup);
    ASSERT_EQ(form->GridPanel1->RowCount(), 2);
    const struct {
        const char* what;
        std::function<void()> act;
        int64_t shown;
        int current;  // row, largest first
    } steps[] = {
        {"into the larger",
         [&] { QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, RowCentre(0)); }, 7000, 0},
        {"up", [&] { Key(view, Qt::Key_Backspace); }, 10000, 0},
        {"into the smaller",
         [&] {
             view->SetCurrentRow(1);
             Key(view, Qt::Key_Return);
         },
         3000, 0},
        {"up again", [&] { Key(view, Qt::Key_Up, Qt::AltModifier); }, 10000, 1},
        {"back", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, 3000, 0},
        {"back to the root", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, 10000, 1},
        {"back to the larger", [&] { Key(view, Qt::Key_Left, Qt::AltModifier); }, 7000, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        ASSERT_TRUE(Finished());
        EXPECT_EQ(form->Label1->text(), heading(s.shown));
        EXPECT_EQ(view->CurrentRow(), s.current);
        EXPECT_EQ(Box(), s.shown == 10000 ? dup : dup + "/" + caf);
    }
    EXPECT_TRUE(boxes.Seen().empty());
}

// Every folder an export holds opens from the box, however long its path: past the disk's
// limit on a path, and past the box's default limit on its text.
TEST_F(ExportOpenTest, DeepFoldersOpenFromTheBox) {
    for (const int depth : {50, 400}) {
        SCOPED_TRACE(depth);
        const std::string deep = out.Path("deep" + std::to_string(depth) + ".json");
        const std::string name(99, 'n');
        std::string text = "[1,2,{},[{\"name\":\"/r\"}", path = deep;
        for (int level = 0; level < depth; ++level) {
            text += ",[{\"name\":\"" + name + "\"},{\"name\":\"f\",\"asize\":1}";
            path += "/" + name;
        }
        text += std::string(depth + 2, ']');
        std::ofstream(deep) << text;
        ASSERT_GT(path.size(), depth == 50 ? size_t{4096} : size_t{32767});
        Press(path);
        EXPECT_TRUE(boxes.Seen().empty());
        EXPECT_EQ(Box(), path);
        EXPECT_EQ(form->Label1->text(), QStringLiteral("Ombrel 1 Bytes"));
        // Up from there: one level less, one byte more.
        Key(view, Qt::Key_Backspace);
        ASSERT_TRUE(Finished());
        EXPECT_EQ(form->Label1->text(), QStringLiteral("Ombrel 2 Bytes"));
        Key(form->RzButtonEdit1, Qt::Key_Return);
        ASSERT_TRUE(Finished());
        EXPECT_EQ(form->Label1->text(), QStringLiteral("Ombrel 2 Bytes"));
        EXPECT_TRUE(boxes.Seen().empty());
    }
}

}  // namespace
}  // namespace ombrel
