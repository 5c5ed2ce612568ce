// What assistive technology calls the main window's controls, and what it is told when F6, F7
// or F9 switches the view.
#include <QToolButton>

#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/directory_tree.h"
#include "window/map_view.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"

namespace ombrel {

namespace {

// A toggle's name stays; its tooltip and description say which state is shown and what its
// key does.
void TellToggle(QToolButton* button, const QString& checked, const QString& unchecked) {
    const auto tell = [=](bool on) {
        const QString& tip = on ? checked : unchecked;
        button->setToolTip(tip);
        button->setAccessibleDescription(tip);
    };
    tell(button->isChecked());
    QObject::connect(button, &QToolButton::toggled, button, tell);
}

}  // namespace

void TForm1::NameControls() {
    RzButtonEdit1->setAccessibleName(tr("Folder to scan"));
    RzButtonEdit1->Button()->setAccessibleName(tr("Scan"));
    RzButtonEdit1->Button()->setToolTip(tr("Scan the folder (F4)"));
    RzDirectoryTree1->setAccessibleName(tr("Folders"));
    ScrollBox1->setAccessibleName(tr("Subfolders by size"));
    MapView1->setAccessibleName(tr("Map of the subfolders"));
    ActivityIndicator1->setAccessibleName(tr("Scanning"));
    // A toggle: its name stays, its checked state says which figure is shown.
    DiskButton1->setAccessibleName(tr("Allocated bytes on disk"));
    TellToggle(DiskButton1, tr("Showing the bytes allocated on disk; F7 shows the files' lengths"),
               tr("Showing the files' lengths; F7 shows the bytes allocated on disk"));
    DotButton1->setAccessibleName(tr("Hidden folders counted"));
    TellToggle(DotButton1,
               tr("Counting the hidden folders below the subfolders; F9 leaves them out"),
               tr("Leaving out the hidden folders below the subfolders; F9 counts them too"));
    // The results' own name says whether the map stands in their place.
    connect(MapView1, &MapView::ShowingChanged, this, [this](bool map) {
        ScrollBox1->setAccessibleName(map ? tr("Subfolders by size, as a map (F6)")
                                          : tr("Subfolders by size"));
    });
}

}  // namespace ombrel
