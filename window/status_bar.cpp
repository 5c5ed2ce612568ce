/*
 * Places the bar's children by hand instead of through a Qt layout. Each Add call makes its widget
 * a child, records it and ends up in Arrange, as does a resize. Arrange works inwards from the
 * right edge, so the order of the AddToggle calls is the order of the buttons from right to left.
 */
#include "window/status_bar.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSizeGrip>
#include <QToolButton>
#include <algorithm>

namespace ombrel {

StatusBar::StatusBar(QWidget* parent) : QFrame(parent), grip_(new QSizeGrip(this)) {
    setFrameStyle(QFrame::NoFrame);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
}

void StatusBar::AddRightPane(QLabel* pane, int width) {
    pane_ = pane;
    paneWidth_ = width;
    TakePane(pane);
    pane->setFrameStyle(QFrame::Box | QFrame::Plain);
    pane->setLineWidth(1);
}

void StatusBar::AddLeftPane(QLabel* pane) {
    leftPane_ = pane;
    TakePane(pane);
}

QToolButton* StatusBar::AddToggle(const QString& objectName, const QIcon& icon) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
    buttons_.push_back(button);
    button->setParent(this);
    button->setFocusPolicy(Qt::NoFocus);
    Arrange();
    return button;
}

void StatusBar::TakePane(QLabel* pane) {
    pane->setParent(this);
    pane->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pane->setIndent(2);
    Arrange();
    // A newly parented pane lies on top of its siblings, so without this the right-hand pane would
    // cover the grip.
    grip_->raise();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Arrange();
}

void StatusBar::Arrange() {
    if (pane_) pane_->setGeometry(width() - paneWidth_, 0, paneWidth_, height());
    // At width 800 with a 126-pixel pane, the first two buttons start at 655 and 636, and the left
    // pane gets 0 to 636.
    int right = width() - paneWidth_;
    for (QAbstractButton* b : buttons_) {
        right -= height();
        b->setGeometry(right, 0, height(), height());
    }
    if (leftPane_) leftPane_->setGeometry(0, 0, std::max(0, right), height());
    const QSize grip = grip_->sizeHint().boundedTo(QSize(height(), height()));
    grip_->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(),
                       grip.height());
}

}  // namespace ombrel
