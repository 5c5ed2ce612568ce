#pragma once
#include <QString>

namespace ombrel {

// The caption of error boxes: the executable's file name up to its first dot, every letter after
// the first lower-cased ("ombrel" stays "ombrel", "OMBREL.BIN" gives "Ombrel").
QString ApplicationTitle(const QString& executableFileName);

// The same for the running executable.
QString ApplicationTitle();

}  // namespace ombrel
