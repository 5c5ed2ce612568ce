#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <new>
#include <system_error>

#include "window/button_edit.h"
#include "window/date_text.h"
#include "window/progress_pane.h"
#include "window/status_bar.h"
#include "window/tform1.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

using test::ErrorBoxCatcher;
using test::Gate;
using test::TempTree;
using test::WaitFor;

class ProgressTest : public test::WindowTest {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        WindowTest::SetUp();
        pane = form->RzStatusBar1->findChild<ProgressPane*>();
        ASSERT_NE(pane, nullptr);
        // 1,203 files and 12,240 bytes: enough files for a group separator.
        for (int i = 0; i < 1200; ++i) tree.File("many/f" + std::to_string(i), 1);
        tree.File("hold/x", 10'000);
        tree.File("hold/y", 240);
        tree.File("loose", 800);
    }
    void TearDown() override {
        WindowTest::TearDown();
        QLocale::setDefault(saved);
    }
    // The walk waits before it reads "hold" until the gate opens.
    void HoldAt(Gate& gate) {
        ScanController::Hooks().onFolder = [&gate](std::string_view name) {
            if (name == "hold") gate.Arrive();
        };
    }
    bool Idle() const { return pane->text().isEmpty() && !pane->Ticking(); }

    const QLocale saved;
    ErrorBoxCatcher boxes;
    TempTree tree;
    TempTree other;
    ProgressPane* pane = nullptr;
};

TEST_F(ProgressTest, FiguresFollowTheWalkAndEndAtTheScansTotals) {
    EXPECT_TRUE(Idle());
    Gate gate;
    HoldAt(gate);
    Press(test::QPath(tree));
    gate.WaitArrived();
    // Everything but "hold" is counted; only the timer can bring that to the pane.
    EXPECT_TRUE(pane->Ticking());
    EXPECT_TRUE(WaitFor([&] { return pane->text() == "1.95 KB  1,201"; }))
        << pane->text().toStdString();

    gate.Open();
    ScanController::WaitForWorkers();  // the outcome is posted, not yet delivered
    pane->Refresh();
    EXPECT_EQ(pane->text(), "12.0 KB  1,203");
    EXPECT_TRUE(WaitFor([&] { return !form->Scans().Running(); }));
    EXPECT_EQ(form->AllSize, 12'240);
    EXPECT_TRUE(Idle());

    // The pane takes the bar's free left part up to the square F9 and F7 buttons; the version
    // pane keeps its place.
    const int left = form->width() - 126 - 2 * StatusBar::kHeight;
    EXPECT_EQ(pane->geometry(), QRect(0, 0, left, StatusBar::kHeight));
    EXPECT_EQ(form->DotButton1->geometry(), QRect(left, 0, StatusBar::kHeight, StatusBar::kHeight));
    EXPECT_EQ(form->DiskButton1->geometry(),
              QRect(left + StatusBar::kHeight, 0, StatusBar::kHeight, StatusBar::kHeight));
    EXPECT_EQ(form->RzStatusPane1->geometry().left(), form->width() - 126);
}

TEST(ProgressPaneText, SizeTextAndTheLocalesGrouping) {
    const QLocale saved;
    struct Case {
        QLocale locale;
        ScanProgress::Figures figures;
        QString text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {0, 0}, "0 Bytes  0"},
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {1'632'000'000, 12'345},
         "1.52 GB  12,345"},
        {QLocale(QLocale::German, QLocale::Germany), {999, 1'234'567}, "999 Bytes  1.234.567"},
        {QLocale::c(), {INT64_MAX, 1000}, "ERROR  1000"},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(ProgressPane::Text(c.figures), c.text);
    }
    QLocale::setDefault(saved);
}

// When an export was made reads in the locale's short form, numbers only: a month written as
// a word, an AM/PM marker or a word of the format gives way to numbers.
TEST(ExportMadeText, TheLocalesShortFormInNumbersOnly) {
    const QDateTime when(QDate(2023, 11, 14), QTime(22, 13, 20));
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"C", "2023-11-14 22:13:20"},    // "d MMM yyyy": the month as a word
        {"en_US", "11/14/23 22:13"},     // "h:mm AP"
        {"de_DE", "14.11.23 22:13"},     // numbers already
        {"yue_HK", "2023/11/14 22:13"},  // "APh:mm"
        {"bg_BG", "2023-11-14 22:13"},   // "d.MM.yy 'г'." and "H:mm 'ч'."
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumericDateTime(when, QLocale(QString::fromLatin1(c.locale))), c.text)
            << c.locale;
    for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                          QLocale::AnyTerritory)) {
        const QString text = NumericDateTime(when, locale);
        EXPECT_FALSE(text.isEmpty()) << locale.name().toStdString();
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))
            << locale.name().toStdString() << ": " << text.toStdString();
    }
    EXPECT_TRUE(NumericDateTime(QDateTime()).isEmpty());
}

TEST_F(ProgressTest, ASupersedingScanStartsFromZero) {
    Gate first;
    HoldAt(first);
    Press(test::QPath(tree));
    first.WaitArrived();
    ASSERT_TRUE(WaitFor([&] { return pane->text() == "1.95 KB  1,201"; }));
    Gate second;
    ScanController::Hooks() = {};
    ScanController::Hooks().beforeMeasure = [&second](const std::string&) { second.Arrive(); };
    other.File("a/b", 5);
    Press(test::QPath(other));
    second.WaitArrived();
    EXPECT_EQ(pane->text(), "0 Bytes  0");
    first.Open();  // the stale walk goes on counting, into counters nobody shows
    ASSERT_TRUE(WaitFor([] { return ScanController::WorkersRunning() == 1; }));
    QTest::qWait(3 * ProgressPane::kIntervalMs);
    EXPECT_EQ(pane->text(), "0 Bytes  0");
    second.Open();
    EXPECT_TRUE(WaitFor([&] { return !form->Scans().Running(); }));
    EXPECT_EQ(form->AllSize, 5);
    EXPECT_TRUE(Idle());
}

TEST_F(ProgressTest, EmptyWhenAScanFailsOrIsGivenUp) {
    const std::system_error noThread(EAGAIN, std::generic_category());
    struct Case {
        const char* what;
        std::function<void()> act;
        size_t boxes;
    };
    Gate gate;
    const Case cases[] = {
        {"worker fails",
         [&] {
             ScanController::Hooks().beforeMeasure = [](const std::string&) {
                 throw std::bad_alloc();
             };
             Press(test::QPath(tree));
         },
         1},
        {"refused press during a scan", [&] { Press(test::QPath(tree, "missing")); }, 1},
        {"no thread for the next scan",
         [&] {
             ScanController::Hooks().startThread = [&noThread](std::function<void()>) {
                 throw noThread;
             };
             Press(test::QPath(tree));
         },
         1},
        {"window closed", [&] { form->close(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a scan held part way.
        ScanController::Hooks() = {};
        HoldAt(gate);
        Press(test::QPath(tree));
        ASSERT_TRUE(WaitFor([&] { return pane->text() == "1.95 KB  1,201"; }));
        ScanController::Hooks() = {};
        const size_t boxesBefore = boxes.Seen().size();
        c.act();
        EXPECT_TRUE(WaitFor([&] {
            return !form->Scans().Running() && boxes.Seen().size() == boxesBefore + c.boxes;
        }));
        EXPECT_TRUE(Idle());
    }
}

}  // namespace
}  // namespace ombrel
