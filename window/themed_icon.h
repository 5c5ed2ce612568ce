#pragma once
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace ombrel {

// The theme's icon of that name, or one drawn on 32 pixels: draw gets a painter whose pen is the
// button's text colour, 2 wide, and whose brush is the button's colour.
template <class Draw>
QIcon ThemedIcon(const QString& name, const QPalette& palette, Draw draw) {
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette.color(QPalette::ButtonText), 2));
    p.setBrush(palette.color(QPalette::Button));
    draw(p);
    p.end();
    return QIcon(pixmap);
}

}  // namespace ombrel
