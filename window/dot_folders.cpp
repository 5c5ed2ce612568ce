// F9: the dot folders below the rows, which the walk leaves out, entered and counted too.
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>

#include "window/status_bar.h"
#include "window/tform1.h"
#include "window/themed_icon.h"

namespace ombrel {

namespace {

// A folder with a dot on it, from the theme or drawn: the sign of hidden folders.
QIcon DotIcon(const QPalette& palette) {
    return ThemedIcon(QStringLiteral("folder-hidden"), palette, [&](QPainter& p) {
        QPainterPath folder;
        folder.moveTo(3, 9);
        folder.lineTo(12, 9);
        folder.lineTo(15, 12);
        folder.lineTo(29, 12);
        folder.lineTo(29, 27);
        folder.lineTo(3, 27);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setPen(Qt::NoPen);
        p.setBrush(palette.color(QPalette::Highlight));
        p.drawEllipse(QPointF(16, 20), 3.2, 3.2);
    });
}

}  // namespace

void TForm1::MakeDotButton() {
    DotButton1 = RzStatusBar1->AddToggle(QStringLiteral("DotButton1"), DotIcon(palette()));
    connect(DotButton1, &QToolButton::toggled, this, &TForm1::SetAllFolders);
    connect(new QShortcut(QKeySequence(Qt::Key_F9), this), &QShortcut::activated, DotButton1,
            &QToolButton::toggle);
}

void TForm1::SetAllFolders(bool all) {
    if (all == allFolders_) return;
    allFolders_ = all;
    DotButton1->setChecked(all);
    scans_.SetAllFolders(all);
    // Its figures are of the other rule: no answer comes from it any more.
    kept_.reset();
    // Rows from an export are as the file holds them.
    if (!exportFile_.empty()) return;
    if (scans_.Running())
        RzButtonEdit1ButtonClick();
    else
        ScanAgain();
}

}  // namespace ombrel
