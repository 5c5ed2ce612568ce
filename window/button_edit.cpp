/*
 * A line edit that keeps room at its right for a button placed inside it. Clicks and the accepting
 * keys end in the same ButtonClick signal, so a listener need not know which it was; resizeEvent
 * keeps the button at the edge.
 */
#include "window/button_edit.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <limits>

namespace ombrel {

namespace {

// A check mark, drawn so that it follows the style's text colour.
QIcon AcceptGlyph(const QColor& ink) {
    QPixmap pix(22, 22);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(4, 12);
    tick.lineTo(9, 17);
    tick.lineTo(18, 5);
    p.drawPath(tick);
    return QIcon(pix);
}

}  // namespace

ButtonEdit::ButtonEdit(QWidget* parent) : QLineEdit(parent), button_(new QToolButton(this)) {
    button_->setObjectName(QStringLiteral("AcceptButton"));
    // The focus stays in the box when the button is clicked, so typing can go on.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCursor(Qt::ArrowCursor);
    button_->setAutoRaise(true);
    button_->setIcon(AcceptGlyph(QColor(0x4c, 0xc2, 0x5e)));
    button_->setIconSize(QSize(11, 11));
    setTextMargins(0, 0, kButtonWidth, 0);
    // A path inside an export has no length limit: the toolkit's default would cut it.
    setMaxLength(std::numeric_limits<int>::max());
    connect(button_, &QToolButton::clicked, this, &ButtonEdit::ButtonClick);
}

void ButtonEdit::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries this modifier and would otherwise not count as unmodified.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_F4 || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        mods == Qt::NoModifier) {
        event->accept();
        emit ButtonClick();
        // QLineEdit does not see these keys, so Return raises no returnPressed beside ButtonClick.
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void ButtonEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // With a frame of 2 and a box 200 by 24, the button starts at 183 and is 20 high.
    button_->setGeometry(width() - frame - kButtonWidth, frame, kButtonWidth, height() - 2 * frame);
}

}  // namespace ombrel
