/*
 * Draws a ring of eight sectors that turns while a timer runs. The timer itself is the on/off
 * state: its tick moves frame_ on, modulo kFrames, and asks for a repaint, and paintEvent derives
 * the angles and opacities from frame_.
 */
#include "window/activity_indicator.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrel {

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(32, 32);
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void ActivityIndicator::SetAnimate(bool on) {
    // Asked for the state it is already in, a running ring keeps its frame and does not jump back
    // to the first.
    if (on == Animate()) return;
    frame_ = 0;
    if (on)
        timer_.start();
    else
        timer_.stop();
    update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    if (!Animate()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QRectF inner = outer.adjusted(8, 8, -8, -8);
    constexpr int kSectors = 8;
    constexpr double kSpan = 360.0 / kSectors;
    // The lit sector runs clockwise one sixteenth of a turn per frame; the trail fades behind it.
    const double lead = 90.0 - frame_ * (360.0 / kFrames);
    QColor ink = palette().color(QPalette::Highlight);
    for (int s = 0; s < kSectors; ++s) {
        // Angles grow anticlockwise from three o'clock, so a higher s lies further behind: at
        // frame 2 the lead starts at 45 degrees and sector 1 at 90.
        const double start = lead + s * kSpan;
        QPainterPath path;
        path.arcMoveTo(outer, start);
        path.arcTo(outer, start, kSpan - 6);
        path.arcTo(inner, start + kSpan - 6, -(kSpan - 6));
        path.closeSubpath();
        ink.setAlphaF(s == 0 ? 1.0 : 0.15 + 0.7 * (kSectors - s) / kSectors);
        p.fillPath(path, ink);
    }
}

}  // namespace ombrel
