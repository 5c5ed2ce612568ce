// Renders the main window into a PNG after real scans: the folder DIR, then one step up, so
// the window shows DIR's parent with DIR's row current and the tree opened down to the parent.
// Usage: ombrel_screenshot DIR OUT.png. scripts/screenshot.sh runs it under Xvfb.
#include <QApplication>
#include <QFileSystemModel>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/result_scroll_box.h"
#include "window/scan_controller.h"
#include "window/startup.h"
#include "window/tform1.h"
#include "window_fixture.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR OUT.png\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    bool saved = false;
    ombrel::StartupSeams seams;
    seams.returnAtClose = true;
    seams.onShown = [&](ombrel::TForm1& form) {
        const auto scanned = [&form] {
            return ombrel::test::WaitFor([&form] { return !form.Scans().Running(); });
        };
        form.RzButtonEdit1->setText(dir);
        form.RzButtonEdit1->Button()->click();
        scanned();
        form.activateWindow();
        form.ScrollBox1->setFocus(Qt::TabFocusReason);
        form.GoUp();
        scanned();
        ombrel::DirectoryTree* tree = form.RzDirectoryTree1;
        ombrel::test::WaitFor([&] { return tree->Model()->rowCount(tree->currentIndex()) > 0; },
                              2000);
        QTimer::singleShot(300, &form, [&] {
            saved = form.grab().save(out);
            form.close();
        });
    };
    char* qtArgv[] = {argv[0], nullptr};
    const int code = ombrel::RunOmbrel(1, qtArgv, seams);
    ombrel::ScanController::WaitForWorkers();
    return saved ? code : 1;
}
