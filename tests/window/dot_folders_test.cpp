// The dot folders the walk leaves out below the rows: told per row, and counted with F9.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <map>

#include "measure/fs/listing.h"
#include "measure/size_text.h"
#include "navigation_fixture.h"
#include "window/grid_panel.h"
#include "window/map_view.h"
#include "window/tform1.h"

namespace ombrel {
namespace {

class DotFoldersTest : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        // big leaves out three (.git, deep/.cache, deep/.x, not .x/.y), café one, .conf one.
        tree.File("big/.git/objects/o", 70'000);
        tree.File("big/deep/.cache/c", 1'000);
        tree.File("big/deep/.x/.y/z", 10);
        tree.File("caf\xe9/inner/.t/t", 5);
        tree.File(".conf/.inner/i", 20);
        tree.File(".conf/top", 30);
    }
    // Rows by name as shown, and as the walk of ombrel-scan --all gives them.
    std::map<std::string, int64_t> Hidden() const {
        std::map<std::string, int64_t> out;
        for (const auto& row : form->DirRec) out[row.name] = row.hidden;
        return out;
    }
    static ScanResult All(const std::string& dir) {
        MeasureOptions o;
        o.all = true;
        return MeasureScan(dir, GetDirectories(dir), o);
    }
    static std::map<std::string, int64_t> Sizes(const DirRecList& rows) {
        std::map<std::string, int64_t> out;
        for (const auto& row : rows) out[row.name] = row.size;
        return out;
    }
    // The rows, heading and counts are those of a walk of dir with every dot folder entered.
    void ExpectAll(const std::string& dir) {
        const ScanResult want = All(dir);
        EXPECT_EQ(Shown(), Sizes(want.rows)) << dir;
        EXPECT_EQ(form->Label1->text(),
                  QStringLiteral("Ombrel ") + QString::fromStdString(FormatSize(want.AllSize)));
        for (const auto& [name, hidden] : Hidden()) EXPECT_EQ(hidden, 0) << name;
    }
    bool MapHolds(const std::string& path) {
        const auto& tiles = form->MapView1->Tiles();
        for (size_t i = 0; i < tiles.size(); ++i)
            if (form->MapView1->TilePath(int(i)) == path) return true;
        return false;
    }
};

TEST_F(DotFoldersTest, ARowTellsHowManyItLeftOutAndItsNameStays) {
    Press(tree.root());
    const QString cafe = QFile::decodeName("caf\xe9");
    const std::map<QString, QString> notes = {{"big", "3 hidden folders not counted (F9)"},
                                              {cafe, "1 hidden folder not counted (F9)"},
                                              {".conf", "1 hidden folder not counted (F9)"},
                                              {"Files", ""}};
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const QModelIndex index = form->GridPanel1->index(i);
        const QString name = form->GridPanel1->NameText(i);
        ASSERT_TRUE(notes.count(name)) << name.toStdString();
        const QString note = notes.at(name);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        const QStringList details = GridPanel::Details(form->GridPanel1->Row(i));
        EXPECT_EQ(details.contains(note), !note.isEmpty()) << name.toStdString();
        EXPECT_EQ(tip, GridPanel::ToolTip(form->GridPanel1->RowPath(i),
                                          form->GridPanel1->Row(i).size, details));
        // The note is a line of its own below the byte count.
        const QString shown = GridPanel::ShownToolTip(tip);
        EXPECT_EQ(shown.contains(QStringLiteral("<br>") + note + QStringLiteral("</p>")),
                  !note.isEmpty())
            << shown.toStdString();
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(QAccessible::Description), details.join(QStringLiteral(". ")))
            << name.toStdString();
        EXPECT_EQ(item->text(QAccessible::Name), index.data(Qt::AccessibleTextRole).toString());
        EXPECT_TRUE(item->text(QAccessible::Name).startsWith(name + QLatin1Char(' ')));
    }
}

TEST_F(DotFoldersTest, F9CountsThemAsTheCommandLineDoesUntilF9Again) {
    Press(tree.root());
    const auto plain = Shown();
    Key(view, Qt::Key_F6);  // the map too
    EXPECT_FALSE(MapHolds(tree.Path("big/.git")));
    const QString tip = form->DotButton1->toolTip();

    Key(view, Qt::Key_F9);
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(form->AllFolders());
    EXPECT_TRUE(form->DotButton1->isChecked());
    EXPECT_EQ(LastMeasured(), tree.root());
    ExpectAll(tree.root());
    EXPECT_GT(Shown().at("big"), plain.at("big"));
    EXPECT_TRUE(MapHolds(tree.Path("big/.git")));
    EXPECT_NE(form->DotButton1->toolTip(), tip);
    EXPECT_TRUE(form->DotButton1->toolTip().contains("F9"));
    Key(view, Qt::Key_F6);

    // The largest files are found by the same walk.
    Key(view, Qt::Key_F8);
    bool gitFile = false;
    for (int i = 0; i < form->GridPanel1->RowCount(); ++i)
        gitFile |= form->GridPanel1->Row(i).name == "big/.git/objects/o";
    Key(view, Qt::Key_F8);

    // Held across steps down and back, and a new scan.
    DoubleClick("big");
    ASSERT_TRUE(Finished());
    ExpectAll(tree.Path("big"));
    form->GoBack();
    ASSERT_TRUE(Finished());
    ExpectAll(tree.root());
    Press(tree.root());
    ExpectAll(tree.root());

    // The button is the same switch.
    QTest::mouseClick(form->DotButton1, Qt::LeftButton);
    ASSERT_TRUE(Finished());
    EXPECT_FALSE(form->AllFolders());
    EXPECT_EQ(Shown(), plain);
    EXPECT_EQ(Hidden().at("big"), 3);
    EXPECT_EQ(form->DotButton1->toolTip(), tip);
}

// A step answered from the folders kept shows what a walk of the same rule shows, before its
// check walk: never figures of the other rule.
TEST_F(DotFoldersTest, AnswersFromMemoryFollowTheRuleOfTheirWalk) {
    ScanController::Hooks().answerFromKept = true;
    const auto answered = [this](const std::string& name) {
        Hold();
        DoubleClick(name);
        // The rows come while the check is held before it reads anything.
        EXPECT_TRUE(test::WaitFor([this] { return form->GridPanel1->RowCount() > 0; })) << name;
        hold->WaitArrived();
        EXPECT_TRUE(form->Scans().Running());
        const std::map<std::string, int64_t> rows = Shown();
        const std::map<std::string, int64_t> hidden = Hidden();
        Release();
        EXPECT_TRUE(Finished());
        form->GoBack();
        EXPECT_TRUE(Finished());
        return std::make_pair(rows, hidden);
    };
    // Plain, a folder holding a dot folder is walked; one below such folders is answered.
    const std::string cafe = "caf\xe9";
    const auto plain = [&] {
        return MeasureScan(tree.Path(cafe), GetDirectories(tree.Path(cafe)));
    };
    Press(tree.root());
    const auto [rows, hidden] = answered(cafe);
    EXPECT_EQ(rows, Sizes(plain().rows));
    EXPECT_EQ(hidden, (std::map<std::string, int64_t>{{"inner", 1}}));

    Key(view, Qt::Key_F9);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(answered("big").first, Sizes(All(tree.Path("big")).rows));
    EXPECT_EQ(answered(".conf").first, Sizes(All(tree.Path(".conf")).rows));
    EXPECT_EQ(answered(cafe).first, Sizes(All(tree.Path(cafe)).rows));

    Key(view, Qt::Key_F9);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(answered(cafe), std::make_pair(rows, hidden));
}

}  // namespace
}  // namespace ombrel
