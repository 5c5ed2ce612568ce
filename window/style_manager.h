#pragma once
#include <QString>

class QApplication;

namespace ombrel {

// Where the carried styles live: one folder per style with palette.ini (its name and colours)
// and style.qss.
inline const QString kStyleRoot = QStringLiteral(":/styles");

// Applies the style whose name matches (ignoring case) to the whole application, over Qt's
// Fusion style. A missing style is reported in an error box with one Close button, then
// ignored; the result tells whether it was found.
bool TrySetStyle(QApplication& app, const QString& name, const QString& root = kStyleRoot);

}  // namespace ombrel
