#include "support/host/DateTime.h"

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

}  // namespace

QDateTime Now()
{
    return FixedClock() ? *FixedClock() : QDateTime::currentDateTime();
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
    const QDateTime moment = Now();
    return ShortDateText(moment) + " " + LongTimeText(moment) + " - ";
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
