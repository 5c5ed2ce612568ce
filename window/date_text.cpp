/*
 * Builds a numeric format from the locale's short date and time formats, replacing either by a
 * fixed one when it holds more than the allowed field letters, then has the locale write the time
 * with it.
 */
#include "window/date_text.h"

#include <QRegularExpression>

namespace ombrel {

namespace {

// Only the given format letters and no quoted text: every field a number.
bool Numeric(const QString& format, QStringView letters) {
    for (const QChar c : format)
        if (c == QLatin1Char('\'') || (c.isLetter() && !letters.contains(c))) return false;
    return true;
}

}  // namespace

QString NumericDateTime(const QDateTime& when, const QLocale& locale) {
    if (!when.isValid()) return {};
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // Numeric lets any run of d, M and y pass, so the runs that stand for words are looked for
    // separately.
    if (!Numeric(date, u"dMy") || date.contains(QLatin1String("MMM")) ||
        date.contains(QLatin1String("ddd")))
        date = QStringLiteral("yyyy-MM-dd");
    QString time = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression marker(QStringLiteral("\\s*(AP|ap|A|a)\\s*"));
    if (time.contains(marker)) {
        // "h:mm AP" becomes "h:mm" here and "H:mm" below.
        time.remove(marker);
        time.replace(QLatin1Char('h'), QLatin1Char('H'));
    }
    if (!Numeric(time, u"Hms")) time = QStringLiteral("HH:mm");
    return locale.toString(when, date + QLatin1Char(' ') + time);
}

}  // namespace ombrel
