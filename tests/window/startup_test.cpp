/*
 * Runs the program's real start-up, RunOmbrel, inside the test process and inspects the window
 * through the hooks in StartupSeams. RunProgram wraps this: it hands the shown window to a check,
 * closes it and waits for the workers. RunOmbrel brings up its own QApplication, so these tests
 * create none before calling it, and environment variables that Qt reads must be set earlier
 * still. The test of a dead mount forks instead, because there closing the window has to end the
 * process.
 */
#include "window/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <memory>
#include <utility>

#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/grid_panel.h"
#include "window/scan_controller.h"
#include "window/tform1.h"
#include "stopped_mount.h"
#include "window_fixture.h"

namespace ombrel {
namespace {

// Runs the program's start-up with args, checks the shown window with check, then closes it.
int RunProgram(std::vector<std::string> args, StartupSeams seams,
               const std::function<void(TForm1&)>& check) {
    // The pointers refer to the strings in args, which is a copy owned by this call and must not
    // be resized from here on. The closing null is left out of the count passed to RunOmbrel.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Without this, closing the window ends the whole process, and the test run with it.
    seams.returnAtClose = true;
    // The window is closed even when an ASSERT fails in check, since that returns from check
    // alone. Callers set a flag as the last step of their check and test it afterwards, so a check
    // that broke off or did not run is noticed.
    seams.onShown = [&check](TForm1& form) {
        check(form);
        form.close();
    };
    const int code = RunOmbrel(static_cast<int>(args.size()), argv.data(), seams);
    ScanController::WaitForWorkers();
    return code;
}

TEST(Startup, OpensStyledAndCentredAndIgnoresArguments) {
    test::TempTree tree;
    tree.File("sub/x", 10);
    bool checked = false;
    const int code = RunProgram(
        {"ombrel", "-reverse", "-style", "windows", "-stylesheet", "/nonexistent.qss", "-platform",
         "minimal", "-qwindowtitle", "X", tree.root()},
        {}, [&](TForm1& form) {
            // The arguments are ones Qt would act on: "-platform minimal" would change the
            // platform name below, and "-reverse" the layout direction. One remaining argument,
            // the program name, shows that Qt was given none of them.
            EXPECT_EQ(QCoreApplication::arguments().size(), 1);
            EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
            EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
            EXPECT_TRUE(qApp->styleSheet().contains("QLineEdit"));
            EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor("#2b2e33"));
            EXPECT_EQ(form.windowTitle(), "Ombrel");
            EXPECT_TRUE(QGuiApplication::applicationDisplayName() ==
                        QCoreApplication::applicationName());
            EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.0");
            EXPECT_EQ(QGuiApplication::desktopFileName(), "io.github.ombrel.Ombrel");
            const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
            for (QSize s : {QSize(16, 16), QSize(24, 24), QSize(32, 32)})
                EXPECT_TRUE(sizes.contains(s)) << s.width();
            EXPECT_EQ(form.size(), QSize(483, 418));
            const QRect area = form.screen()->availableGeometry();
            // Halving an odd gap cannot centre exactly, so one pixel of difference is allowed.
            EXPECT_LE((form.frameGeometry().center() - area.center()).manhattanLength(), 1);
            EXPECT_TRUE(form.RzButtonEdit1->text().isEmpty());
            EXPECT_FALSE(form.Scans().Running());
            EXPECT_EQ(form.GridPanel1->Height(), 30);
            checked = true;
        });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST(Startup, CentredWindowKeepsItsCornerOnScreen) {
    struct Case {
        QSize frame;
        QRect area;
        QPoint topLeft;
    };
    // The gap is halved and rounded down before the area's corner is added, and a negative gap
    // counts as 0. For example (1024 - 487) / 2 = 268, and on the left-hand screen -1280 + 396 =
    // -884. In 512 x 384 the width leaves (512 - 487) / 2 = 12, but 384 - 422 is negative, so the
    // top stays at the area's own top.
    const Case cases[] = {
        {{487, 422}, {0, 0, 1024, 768}, {268, 173}},
        {{487, 422}, {0, 0, 1024, 740}, {268, 159}},        // a panel at the bottom
        {{487, 422}, {60, 28, 964, 740}, {298, 187}},       // panels at the left and top
        {{487, 422}, {-1280, 0, 1280, 1024}, {-884, 301}},  // a screen left of the first
        {{487, 422}, {0, 0, 487, 422}, {0, 0}},             // just fits
        {{487, 422}, {0, 0, 512, 384}, {12, 0}},            // too high: display scale 2
        {{487, 422}, {0, 0, 400, 600}, {0, 89}},            // too wide
        {{487, 422}, {30, 20, 400, 300}, {30, 20}},         // neither fits
        {{487, 422}, {-800, -600, 400, 300}, {-800, -600}},
    };
    // gtest prints a pair of ints as numbers, so a failure shows both coordinates.
    const auto xy = [](QPoint p) { return std::pair(p.x(), p.y()); };
    for (const Case& c : cases) {
        EXPECT_EQ(xy(CentredTopLeft(c.frame, c.area)), xy(c.topLeft))
            << c.frame.width() << "x" << c.frame.height() << " in " << c.area.x() << ","
            << c.area.y() << " " << c.area.width() << "x" << c.area.height();
    }
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    // Whether the variable was set is kept apart from its value, because qgetenv returns an empty
    // array both for an unset variable and for an empty one. The name is kept as a pointer and
    // must outlive the object; string literals do.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(Startup, WindowStaysOnASmallScaledScreen) {
    // 1024 x 768 at scale 2 leaves 512 x 384 for a window of 483 x 418 and its frame.
    test::TempTree tree;
    const QString config = test::QPath(tree, "screen.json");
    {
        // The inner block closes the file, so its contents are on disk before Qt's platform plugin
        // reads them.
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0,
            "width": 1024, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    ScopedEnv scale("QT_SCALE_FACTOR", "2");
    bool checked = false;
    RunProgram({"ombrel"}, {}, [&](TForm1& form) {
        const QRect area = form.screen()->availableGeometry();
        // Proves that the configured screen and the scale both took effect; without that, the
        // checks below could pass on an ordinary screen.
        ASSERT_EQ(area, QRect(0, 0, 512, 384));
        const QRect frame = form.frameGeometry();
        EXPECT_GT(frame.height(), area.height());
        EXPECT_EQ(frame.top(), area.top());
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
        checked = true;
    });
    EXPECT_TRUE(checked);
}

TEST(Startup, MissingStyleIsReportedThenTheWindowWorks) {
    test::TempTree noStyles;
    test::TempTree tree;
    tree.File("a/x", 7);
    std::unique_ptr<test::ErrorBoxCatcher> boxes;
    StartupSeams seams;
    seams.styleRoot = test::QPath(noStyles);
    // The catcher is created in this hook, after start-up has begun but early enough to catch the
    // style error, which comes before the window is shown. It lives outside the lambda so that the
    // check can read it.
    seams.onStarted = [&boxes] { boxes = std::make_unique<test::ErrorBoxCatcher>(); };
    bool checked = false;
    RunProgram({"ombrel"}, seams, [&](TForm1& form) {
        ASSERT_EQ(boxes->Seen().size(), 1u);
        const test::BoxSeen& box = boxes->Seen().front();
        EXPECT_EQ(box.text, QStringLiteral("スタイル 'TabletDark' が見つかりません"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, std::vector<QString>{"Close"});
        EXPECT_TRUE(qApp->styleSheet().isEmpty());
        EXPECT_NE(qApp->palette().color(QPalette::Window), QColor("#2b2e33"));

        form.RzButtonEdit1->setText(test::QPath(tree));
        QTest::mouseClick(form.RzButtonEdit1->Button(), Qt::LeftButton);
        ASSERT_TRUE(test::WaitFor([&] { return !form.Scans().Running(); }));
        EXPECT_EQ(form.GridPanel1->RowCount(), 1);
        EXPECT_EQ(form.Label1->text(), "Ombrel 7 Bytes");
        EXPECT_EQ(boxes->Seen().size(), 1u);
        checked = true;
    });
    boxes.reset();
    EXPECT_TRUE(checked);
}

// The folder tree's own thread may wait on a mount that no longer answers, and tearing the
// tree down waits for that thread: closing the window still ends the process at once.
TEST(Startup, ClosingEndsTheProcessWhileTheFolderTreeWaitsOnADeadMount) {
    test::TempTree tree;
    tree.Dir("src/sub");
    tree.Dir("holder/mnt");
    test::StoppedMount mount(tree.Path("src"), tree.Path("holder/mnt"));
    if (!mount.SkipReason().empty()) GTEST_SKIP() << mount.SkipReason();
    mount.Stop();
    const QString holder = QString::fromStdString(tree.Path("holder"));
    // A child process is needed because returnAtClose stays off. The mount is stopped beforehand,
    // so the child meets it dead from the start.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StartupSeams seams;
        seams.onShown = [&holder](TForm1& form) {
            // The tree shows the mount and opens it: its threads ask the mount about it.
            form.RzDirectoryTree1->Follow(holder + "/mnt");
            QTimer::singleShot(200, &form, [&form] {
                form.RzDirectoryTree1->expand(form.RzDirectoryTree1->currentIndex());
            });
            // Both timers start together, so the close comes about 100 ms after the expand, when
            // the tree's threads have had time to block on the mount.
            QTimer::singleShot(300, &form, [&form] { form.close(); });
        };
        char name[] = "ombrel";
        char* argv[] = {name, nullptr};
        RunOmbrel(1, argv, seams);
        // _exit also skips the destructors of the child's copies of mount and tree, which belong
        // to the parent. Code 3 sets this case apart from the 0 expected of a proper end.
        _exit(3);  // came back instead of ending
    }
    int status = 0;
    bool ended = false;
    // Polls for up to 1000 x 10 ms, about ten seconds. A child still alive then is killed and
    // reaped, so a failure does not hang the run.
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) usleep(10'000);
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the window closed, but the process went on";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Startup, StyleIsFoundByNameIgnoringCase) {
    int argc = 1;
    char name[] = "ombrel";
    char* argv[] = {name, nullptr};
    // QApplication keeps references to argc and argv, so they are declared first and outlive it.
    QApplication app(argc, argv);
    EXPECT_TRUE(TrySetStyle(app, "TABLETDARK"));
    EXPECT_TRUE(TrySetStyle(app, "tabletdark"));
    EXPECT_EQ(app.palette().color(QPalette::Window), QColor("#2b2e33"));
}

}  // namespace
}  // namespace ombrel
