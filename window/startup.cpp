#include "window/startup.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "measure/size_text.h"
#include "window/tform1.h"

namespace ombrel {

namespace {

// Debian's fonts-wine keeps a free Tahoma outside fontconfig's folders.
void LoadTahoma() {
    for (const char* file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (QFile::exists(QString::fromLatin1(file)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
}

QFont WindowFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int px : {16, 24, 32}) icon.addFile(QStringLiteral(":/icons/ombrel-%1.png").arg(px));
    return icon;
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect frame = window.frameGeometry();
    window.move(window.pos() + CentredTopLeft(frame.size(), screen->availableGeometry()) -
                frame.topLeft());
}

}  // namespace

QPoint CentredTopLeft(QSize frame, const QRect& area) {
    // A window taller than the area would otherwise hide its title bar above the screen.
    return {area.left() + std::max(0, (area.width() - frame.width()) / 2),
            area.top() + std::max(0, (area.height() - frame.height()) / 2)};
}

void PrepareApplication(QApplication& app, const QString& styleRoot) {
    QApplication::setApplicationVersion(QStringLiteral(OMBREL_VERSION));
    // Wayland matches the window to its desktop entry, and so to its icon, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.ombrel.Ombrel"));
    QApplication::setWindowIcon(ApplicationIcon());
    LoadTahoma();
    QApplication::setFont(WindowFont());
    // QCoreApplication has called setlocale(LC_ALL, "") by now.
    SetDecimalSeparator(DecimalSeparatorFromLocale());
    TrySetStyle(app, QStringLiteral("TabletDark"), styleRoot);
}

int RunOmbrel(int argc, char** argv, const StartupSeams& seams) {
    // Qt parses its own options (-style, -stylesheet, -reverse, ...) out of argv: hand it the
    // name alone. The count and the array must outlive the application object.
    static char fallbackName[] = "ombrel";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    QApplication app(qtArgc, qtArgv);
    if (seams.onStarted) seams.onStarted();
    PrepareApplication(app, seams.styleRoot);

    TForm1 form;
    form.show();
    CentreOnScreen(form);  // once shown, when the frame is known
    if (seams.onShown) QTimer::singleShot(0, &form, [&form, &seams] { seams.onShown(form); });
    const int code = QApplication::exec();
    // A scan's worker, or the folder tree's own thread, may hang in the kernel on a dead mount,
    // and tearing down the tree waits for its thread: end before anything waits. The program
    // writes nothing, so nothing is lost.
    if (!seams.returnAtClose) std::_Exit(code);
    return code;
}

}  // namespace ombrel
