// Renders the main window into a PNG after real scans: the folder DIR, then one step up, so
// the window shows DIR's parent with DIR's row current and the tree opened down to the parent.
// With "map", the map is shown instead of the rows, with the tile under the middle of the
// result area clicked; with "largest", the largest files (F8); with "menu", the current row's
// context menu, taken from the screen with the window. With OMBREL_SHOT_HOLD set to a number of
// seconds, the window stays that long after the picture, hovered over that tile, for a look from
// outside (import, AT-SPI). Usage: ombrel_screenshot DIR OUT.png [map|largest|menu].
// scripts/screenshot.sh runs it under Xvfb.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileSystemModel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <string_view>

#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/map_view.h"
#include "window/result_scroll_box.h"
#include "window/scan_controller.h"
#include "window/startup.h"
#include "window/tform1.h"
#include "window_fixture.h"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[3] : "";
    const bool map = mode == "map", largest = mode == "largest", menu = mode == "menu";
    if (argc != 3 && !map && !largest && !menu) {
        std::fprintf(stderr, "usage: %s DIR OUT.png [map|largest|menu]\n", argv[0]);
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
        const QPoint middle = form.ScrollBox1->viewport()->rect().center();
        if (map) {
            QTest::keyClick(form.ScrollBox1, Qt::Key_F6);
            QTest::mouseClick(form.MapView1, Qt::LeftButton, {}, middle);
        }
        if (largest) QTest::keyClick(form.ScrollBox1, Qt::Key_F8);
        if (menu) {  // as the Menu key asks for it
            QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            QApplication::sendEvent(form.ScrollBox1->viewport(), &ask);
        }
        QTimer::singleShot(300, &form, [&, middle] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                const QRect both = form.frameGeometry().united(popup->frameGeometry());
                saved = form.screen()
                            ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                            .save(out);
                popup->close();
            } else {
                saved = form.grab().save(out);
            }
            const int hold = qEnvironmentVariableIntValue("OMBREL_SHOT_HOLD");
            if (hold > 0) {
                QCursor::setPos(form.MapView1->mapToGlobal(middle));
                QTest::mouseMove(form.MapView1, middle);
            }
            QTimer::singleShot(hold * 1000, &form, [&] { form.close(); });
        });
    };
    char* qtArgv[] = {argv[0], nullptr};
    const int code = ombrel::RunOmbrel(1, qtArgv, seams);
    ombrel::ScanController::WaitForWorkers();
    return saved ? code : 1;
}
