#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ombrel {

// A date and time in the locale's short form, in numbers only: where that form writes a month
// or a day as a word, or holds any other word, the date reads as yyyy-MM-dd; an AM/PM marker
// is dropped and the hours count to 24. Empty for an invalid time.
QString NumericDateTime(const QDateTime& when, const QLocale& locale = QLocale());

}  // namespace ombrel
