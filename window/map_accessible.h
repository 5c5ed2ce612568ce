#pragma once
#include <QWidget>

namespace ombrel {

class MapView;

// Makes the map an object of its own to assistive technology: a focusable chart named as the
// map, which says the highlighted tile's path and size, listed by host (the widget holding the
// rows it lies over) after its own children. The rows' list would list rows only.
void ExposeMapToAssistiveTechnology(MapView* map, QWidget* host);

}  // namespace ombrel
