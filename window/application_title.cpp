/*
 * Makes a title from a file name or from the running executable's path, whose folders are cut off
 * first.
 */
#include "window/application_title.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ombrel {

QString ApplicationTitle(const QString& executableFileName) {
    // A name that begins with a dot gives an empty title.
    QString title = executableFileName.section(QLatin1Char('.'), 0, 0);
    if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString ApplicationTitle() {
    return ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

}  // namespace ombrel
