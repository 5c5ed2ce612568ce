#include "window/result_scroll_box.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "window/grid_panel.h"

namespace ombrel {

ResultScrollBox::ResultScrollBox(QWidget* parent)
    : QAbstractScrollArea(parent), grid_(new GridPanel(this)) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kFrameWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(0, 0);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Window);
    verticalScrollBar()->setSingleStep(GridPanel::kRowHeight);
    connect(grid_, &GridPanel::Changed, this, [this] {
        UpdateRange();
        viewport()->update();
    });
}

QSize ResultScrollBox::minimumSizeHint() const { return QSize(0, 0); }

int ResultScrollBox::PanelWidth() const { return viewport()->width(); }

int ResultScrollBox::ScrollOffset() const { return verticalScrollBar()->value(); }

void ResultScrollBox::UpdateRange() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, grid_->Height() - viewport()->height()));
}

void ResultScrollBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateRange();
}

void ResultScrollBox::scrollContentsBy(int, int) { viewport()->update(); }

void ResultScrollBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int offset = ScrollOffset();
    painter.translate(0, -offset);
    grid_->Paint(painter, palette(), PanelWidth(), event->rect().translated(0, offset));
}

}  // namespace ombrel
