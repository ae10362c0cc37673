#include "support/host/DateTime.h"

#include <algorithm>
#include <ctime>

namespace fervane::host {
namespace {

std::optional<QDateTime>& FixedClock()
{
    static std::optional<QDateTime> moment;
    return moment;
}

std::optional<QLocale>& FixedLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}

// Drops the unquoted time-zone fields ("t", "tt", ...) of a Qt time format and
// the blanks around them.
QString WithoutTimeZone(const QString& format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't') {
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

// The local time from the C library. Its time zone is read once, when first
// needed: each conversion of Qt's local time asks the system again whether
// the zone file has changed, which would cost a file status per log line.
// The moment carries its offset from UTC, so its date and time are the local
// ones without any further look-up.
QDateTime LocalNow()
{
    static const bool zoneRead = (tzset(), true);
    (void)zoneRead;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr)
        return QDateTime::currentDateTime();
    const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const QTime time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000));
    return QDateTime(date, time, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

}  // namespace

QDateTime Now()
{
    return FixedClock() ? *FixedClock() : LocalNow();
}

QLocale CurrentLocale()
{
    return FixedLocale() ? *FixedLocale() : QLocale::system();
}

void SetFixedClock(std::optional<QDateTime> moment)
{
    FixedClock() = std::move(moment);
}

void SetFixedLocale(std::optional<QLocale> locale)
{
    FixedLocale() = std::move(locale);
}

std::string ShortDateText(const QDateTime& moment)
{
    return CurrentLocale().toString(moment.date(), QLocale::ShortFormat).toStdString();
}

std::string LongTimeText(const QDateTime& moment)
{
    const QLocale locale = CurrentLocale();
    return locale.toString(moment.time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)))
        .toStdString();
}

std::string ShortMonthName(int month)
{
    QString name = CurrentLocale().monthName(month, QLocale::ShortFormat);
    name.remove(u'.');
    name.remove(u'/');
    name.remove(QChar(u' '));
    name.remove(QChar(0x00A0));  // no-break space
    if (name.isEmpty())          // a locale without names: the number keeps names unique
        name = QString::number(month).rightJustified(2, u'0');
    return name.toStdString();
}

std::string TimeStamp()
{
    // Many records are written within a second: the text of the second is
    // formatted once (per thread) for as long as the clock and locale stay.
    struct TLastStamp {
        qint64 second = 0;
        int offset = 0;
        QLocale locale;
        std::string text;
    };
    thread_local TLastStamp last;
    const QDateTime moment = Now();
    const qint64 second = moment.toSecsSinceEpoch();
    const int offset = moment.offsetFromUtc();
    const QLocale locale = CurrentLocale();
    if (last.text.empty() || second != last.second || offset != last.offset || !(locale == last.locale)) {
        last.text = ShortDateText(moment) + " " + LongTimeText(moment) + " - ";
        last.second = second;
        last.offset = offset;
        last.locale = locale;
    }
    return last.text;
}

size_t CharacterCount(const std::string& utf8)
{
    size_t count = 0;
    for (const unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

}  // namespace fervane::host
