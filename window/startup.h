#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QApplication;

#include "window/style_manager.h"

namespace ombrel {

class TForm1;

// Seams for tests; the program itself always runs with the defaults.
struct StartupSeams {
    QString styleRoot = kStyleRoot;
    // Runs as soon as the application object exists, before the style is looked up.
    std::function<void()> onStarted;
    // Runs on the UI thread once the main window is shown and the event loop runs.
    std::function<void(TForm1&)> onShown;
    // Return from RunOmbrel when the window has closed, with everything torn down, instead of
    // ending the process there and then.
    bool returnAtClose = false;
};

// Everything start-up does to the application before the window exists: version, icon, the
// window font ("Tahoma" at 11 pixels), the decimal separator and the style "TabletDark".
void PrepareApplication(QApplication& app, const QString& styleRoot = kStyleRoot);

// Where a window whose frame is that size goes so as to be centred in area; when it does not
// fit, its top-left corner stays in area.
QPoint CentredTopLeft(QSize frame, const QRect& area);

// Start-up: the application (given the program's name only, so no argument has any effect), the
// font, the decimal separator, the style "TabletDark", the main window centred on the screen,
// and the event loop until that window closes. Then it ends the process at once with the
// loop's exit code, or with returnAtClose returns that code.
int RunOmbrel(int argc, char** argv, const StartupSeams& seams = {});

}  // namespace ombrel
