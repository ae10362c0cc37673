#pragma once

#include <optional>
#include <string>

#include <QDateTime>
#include <QLocale>

// Date and time in the user's regional settings: the clock, the short date and
// long time formats, the short month names, and the time stamp of every log
// line. Tests fix the clock and the locale so that the texts are known.
namespace fervane::host {

// The current local date and time, or the fixed clock when one is set.
QDateTime Now();

// The user's locale (QLocale::system()), or the fixed locale when one is set.
QLocale CurrentLocale();

// Test seams: std::nullopt returns to the real clock / the system locale.
void SetFixedClock(std::optional<QDateTime> moment);
void SetFixedLocale(std::optional<QLocale> locale);

// The date in the locale's short date format ("21.12.99" in German).
std::string ShortDateText(const QDateTime& moment);

// The time in the locale's long time format, with seconds and without the
// time-zone name that Qt's long format adds ("14:03:05", "2:03:05 PM").
std::string LongTimeText(const QDateTime& moment);

// The locale's short name of a month (1..12) in a form fit for a file name:
// dots and blanks of abbreviations such as "Dez." are dropped ("Dez").
std::string ShortMonthName(int month);

// The stamp in front of every log line: short date, a blank, long time, " - ".
std::string TimeStamp();

// The number of characters (not bytes) of a UTF-8 text, for indents that line
// up under a time stamp.
size_t CharacterCount(const std::string& utf8);

}  // namespace fervane::host
