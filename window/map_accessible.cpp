/*
 * Lists the map in the accessibility tree under host, wherever it sits among the widgets.
 * ExposeMapToAssistiveTechnology links the two by a property on each that points at the other.
 * Factory reads it when Qt asks for an interface, and answers null for other objects, which leaves
 * them to Qt. MapAccessible then names host as its parent and HostAccessible counts the map as one
 * more child, so both directions agree.
 */
#include "window/map_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QPointer>

#include "window/map_view.h"

namespace ombrel {
namespace {

constexpr const char* kMapProperty = "ombrelMap";

QWidget* HostOf(const QWidget* map) { return map->property(kMapProperty).value<QWidget*>(); }

class MapAccessible : public QAccessibleWidget {
public:
    explicit MapAccessible(QWidget* map) : QAccessibleWidget(map, QAccessible::Chart) {}

    QAccessibleInterface* parent() const override {
        if (QWidget* host = HostOf(widget())) return QAccessible::queryAccessibleInterface(host);
        return QAccessibleWidget::parent();
    }
};

class HostAccessible : public QAccessibleWidget {
public:
    HostAccessible(QWidget* host, QWidget* map)
        : QAccessibleWidget(
              host, qobject_cast<QFrame*>(host) ? QAccessible::Border : QAccessible::Client),
          map_(map) {}

    // The map takes the index just past the base class's children: with three of those it is child
    // 3 and the count is 4. childCount, child and indexOfChild have to keep to the same place.
    int childCount() const override { return QAccessibleWidget::childCount() + (map_ ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (map_ && index == QAccessibleWidget::childCount())
            return QAccessible::queryAccessibleInterface(map_);
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (map_ && child && child->object() == map_) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (map_ && map_->isVisible() &&
            QRect(map_->mapToGlobal(QPoint(0, 0)), map_->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(map_);
        return QAccessibleWidget::childAt(x, y);
    }

private:
    QPointer<QWidget> map_;
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
    // Tested before the property, which the map carries too: otherwise it would be taken for a
    // host.
    if (qobject_cast<MapView*>(object)) return new MapAccessible(static_cast<QWidget*>(object));
    auto* host = qobject_cast<QWidget*>(object);
    if (!host) return nullptr;
    const QVariant map = host->property(kMapProperty);
    return map.isValid() ? new HostAccessible(host, map.value<QWidget*>()) : nullptr;
}

}  // namespace

void ExposeMapToAssistiveTechnology(MapView* map, QWidget* host) {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
    map->setProperty(kMapProperty, QVariant::fromValue<QWidget*>(host));
    host->setProperty(kMapProperty, QVariant::fromValue<QWidget*>(map));
}

}  // namespace ombrel
