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
    const auto tellF7 = [this](bool allocated) {
        const QString tip = allocated ? tr("Showing the bytes allocated on disk; F7 shows the "
                                           "files' lengths")
                                      : tr("Showing the files' lengths; F7 shows the bytes "
                                           "allocated on disk");
        DiskButton1->setToolTip(tip);
        DiskButton1->setAccessibleDescription(tip);
    };
    tellF7(false);
    connect(DiskButton1, &QToolButton::toggled, this, tellF7);
    DotButton1->setAccessibleName(tr("Hidden folders counted"));
    const auto tellF9 = [this](bool all) {
        const QString tip = all ? tr("Counting the hidden folders below the subfolders; F9 leaves "
                                     "them out")
                                : tr("Leaving out the hidden folders below the subfolders; F9 "
                                     "counts them too");
        DotButton1->setToolTip(tip);
        DotButton1->setAccessibleDescription(tip);
    };
    tellF9(false);
    connect(DotButton1, &QToolButton::toggled, this, tellF9);
    // The results' own name says whether the map stands in their place.
    connect(MapView1, &MapView::ShowingChanged, this, [this](bool map) {
        ScrollBox1->setAccessibleName(map ? tr("Subfolders by size, as a map (F6)")
                                          : tr("Subfolders by size"));
    });
}

}  // namespace ombrel
