/*
 * Finds a style folder by the name inside its palette.ini and applies it in one go: Fusion as the
 * base, a palette read from the ini file, then the style sheet. TrySetStyle looks at the folders
 * below root in turn and stops at the first that matches and whose sheet opens; only then does it
 * change the application. When none does, a modal box names the missing style and the application
 * keeps the look it had.
 */
#include "window/style_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPalette>
#include <QSettings>
#include <QStyleFactory>

#include "window/application_title.h"

namespace ombrel {

namespace {

struct ColourRole {
    const char* key;
    QPalette::ColorRole role;
};

constexpr ColourRole kRoles[] = {
    {"Window", QPalette::Window},
    {"WindowText", QPalette::WindowText},
    {"Base", QPalette::Base},
    {"AlternateBase", QPalette::AlternateBase},
    {"Text", QPalette::Text},
    {"Button", QPalette::Button},
    {"ButtonText", QPalette::ButtonText},
    {"BrightText", QPalette::BrightText},
    {"Light", QPalette::Light},
    {"Midlight", QPalette::Midlight},
    {"Mid", QPalette::Mid},
    {"Dark", QPalette::Dark},
    {"Shadow", QPalette::Shadow},
    {"Highlight", QPalette::Highlight},
    {"HighlightedText", QPalette::HighlightedText},
    {"ToolTipBase", QPalette::ToolTipBase},
    {"ToolTipText", QPalette::ToolTipText},
    {"PlaceholderText", QPalette::PlaceholderText},
    {"Link", QPalette::Link},
};

QPalette ReadPalette(QSettings& ini) {
    QPalette palette;
    ini.beginGroup(QStringLiteral("Colours"));
    for (const ColourRole& r : kRoles) {
        const QColor c = QColor::fromString(ini.value(QLatin1String(r.key)).toString());
        // Without a group this sets the role for active, inactive and disabled alike, so the
        // Disabled colours have to be read afterwards to override it. A missing or unreadable
        // colour leaves the default.
        if (c.isValid()) palette.setColor(r.role, c);
    }
    ini.endGroup();
    ini.beginGroup(QStringLiteral("Disabled"));
    for (const ColourRole& r : kRoles) {
        const QColor c = QColor::fromString(ini.value(QLatin1String(r.key)).toString());
        if (c.isValid()) palette.setColor(QPalette::Disabled, r.role, c);
    }
    ini.endGroup();
    // The tree keeps its selection marked while it has no focus.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    return palette;
}

}  // namespace

bool TrySetStyle(QApplication& app, const QString& name, const QString& root) {
    const QDir dir(root);
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = dir.filePath(entry);
        QSettings ini(folder + QStringLiteral("/palette.ini"), QSettings::IniFormat);
        // compare gives 0 for equal names, so any other result skips the folder.
        if (ini.value(QStringLiteral("Style/Name")).toString().compare(name, Qt::CaseInsensitive))
            continue;
        QFile sheet(folder + QStringLiteral("/style.qss"));
        if (!sheet.open(QIODevice::ReadOnly)) continue;
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Set after the style, since switching styles can reset the palette.
        app.setPalette(ReadPalette(ini));
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
        return true;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                    QStringLiteral("スタイル '%1' が見つかりません").arg(name), QMessageBox::Close);
    // Keeps a name that looks like markup from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}

}  // namespace ombrel
