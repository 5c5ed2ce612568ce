// The window's least size: every control kept whole.
#include <QLabel>
#include <QScrollBar>
#include <algorithm>
#include "window/activity_indicator.h"
#include "window/button_edit.h"
#include "window/grid_panel.h"
#include "window/result_scroll_box.h"
#include "window/tform1.h"

namespace ombrel {

void TForm1::KeepControlsWhole() {
    // The top strip: the path box with its button, as far from the right edge as from the
    // left, and the heading at its widest.
    const QRect box = RzButtonEdit1->geometry();
    const QString heading =
        QStringLiteral("Ombrel ") + GridPanel::WidestSizeText(Label1->fontMetrics());
    const int headingWidth = GridPanel::LabelSize(Label1->fontMetrics(), heading).width();
    Panel2->setMinimumWidth(std::max(box.right() + 1 + box.left(), Label1->x() + headingWidth));
    // The result area: a size column that holds the widest size text and a bar that holds
    // "100%", beside the scroll bar; the first row and the scroll bar's least height; and the
    // turning ring, whose corner sits at the middle.
    const QFontMetrics rows = ScrollBox1->viewport()->fontMetrics();
    const int size = GridPanel::LabelSize(rows, GridPanel::WidestSizeText(rows)).width();
    const int caption = rows.horizontalAdvance(QStringLiteral("100%"));
    int inner = 0;
    while (GridPanel::ColumnWidths(inner)[1] < size ||
           GridPanel::BarArea(QRect(0, 0, GridPanel::ColumnWidths(inner)[2], 1)).width() < caption)
        ++inner;
    const int frames = 2 * ScrollBox1->frameWidth();
    const QScrollBar* bar = ScrollBox1->verticalScrollBar();
    const QSize ring = ActivityIndicator1->size();
    ScrollBox1->setMinimumSize(
        std::max(frames + 2 * GridPanel::kBevel + inner + bar->sizeHint().width(),
                 2 * (ring.width() + frames + bar->sizeHint().width())),
        std::max({frames + 2 * GridPanel::kBevel + GridPanel::kFirstRowHeight,
                  frames + bar->minimumSizeHint().height(), 2 * (ring.height() + frames)}));
}

}  // namespace ombrel
