// The Date: header read as RFC 5322 section 3.3 writes it, with the obsolete
// forms of section 4.3 (two- and three-digit years, zone names, no seconds,
// comments and folding anywhere), and written as IMAP's date-time.
#include "imap/InternalDate.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace fervane::imap {
namespace {

// Position plus one is the month number; Parse looks names up here and Format writes them from
// here.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The zeros matter to Parse: Month 0 means no name matched, and Second stays 0 when the time has
// no seconds.
struct TDateParts {
    int Day = 0, Month = 0, Year = 0, Hour = 0, Minute = 0, Second = 0;
    int ZoneMinutes = 0;  // east of UTC
};

// Takes one to four digits, so the value is at most 9999. On failure `value` may be left half
// built; callers give up then.
bool Digits(std::string_view text, int& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool Alphabetic(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The words of the header with comments (nested, with quoted pairs) taken
// out; blanks, folding and commas separate them.
std::optional<std::vector<std::string>> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    // Empty words are not stored, so a run of blanks and commas separates just once and no caller
    // meets an empty word.
    auto end = [&] {
        if (!word.empty())
            words.push_back(std::exchange(word, {}));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth > 0) {
            // A quoted pair: the character after the backslash is passed over, so "\)" does not
            // close the comment.
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (c == '(') {
            // A comment separates words too: "25(x)Dec" gives "25" and "Dec".
            end();
            depth = 1;
        } else if (c == ')') {
            return std::nullopt;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
            end();
        } else {
            word += c;
        }
    }
    if (depth > 0)
        return std::nullopt;
    end();
    return words;
}

// Zone names of RFC 5322 4.3; military letters and names not known mean
// "-0000" (no information: the time is UTC).
int NamedZone(std::string_view name)
{
    static const struct {
        const char* Name;
        int Minutes;
    } kZones[] = {{"UT", 0},       {"GMT", 0},      {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60},
                  {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60}};
    for (const auto& zone : kZones)
        if (host::SameText(name, zone.Name))
            return zone.Minutes;
    // "UTC" and "Z" are not in the table and get their 0 here.
    return 0;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int month, int year)
{
    // `month` must be 1 to 12; Parse calls this only after a month name has matched.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateParts> Parse(std::string_view header)
{
    const auto words = Words(header);
    if (!words)
        return std::nullopt;
    std::size_t at = 0;
    // The day of the week says nothing the date does not.
    if (at < words->size() && Alphabetic((*words)[at]) && (*words)[at].size() >= 3)
        ++at;
    // "Fri, 25 Dec 2026 09:30:00 +0100" has six words; with the weekday passed over, day, month,
    // year, time and zone remain. A header without a zone has too few and is refused. `at` moves
    // only past an existing word, so the subtraction cannot wrap.
    if (words->size() - at != 5)
        return std::nullopt;
    const std::string& dayWord = (*words)[at];
    const std::string& monthWord = (*words)[at + 1];
    const std::string& yearWord = (*words)[at + 2];
    const std::string& timeWord = (*words)[at + 3];
    const std::string& zoneWord = (*words)[at + 4];

    TDateParts d;
    if (dayWord.size() > 2 || !Digits(dayWord, d.Day))
        return std::nullopt;
    for (std::size_t m = 0; m < kMonths.size(); ++m)
        if (host::SameText(monthWord, kMonths[m]))
            d.Month = static_cast<int>(m) + 1;
    if (d.Month == 0 || yearWord.size() < 2 || !Digits(yearWord, d.Year))
        return std::nullopt;
    // 49 becomes 2049, 50 becomes 1950, and the three-digit 126 becomes 2026. Four digits stand as
    // they are, and the next check refuses years before 1900.
    if (yearWord.size() == 2)
        d.Year += d.Year < 50 ? 2000 : 1900;
    else if (yearWord.size() == 3)
        d.Year += 1900;
    // DaysIn needs the final year: 29 Feb passes for 2024 and fails for 2026.
    if (d.Year < 1900 || d.Day < 1 || d.Day > DaysIn(d.Month, d.Year))
        return std::nullopt;

    std::vector<std::string_view> fields;
    std::string_view t = timeWord;
    // Each field is stored before the test for a missing colon, so the last one is kept as well.
    // "09:30:" gives an empty third field, which the two-character check refuses.
    for (auto colon = t.find(':'); ; colon = t.find(':')) {
        fields.push_back(t.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        t.remove_prefix(colon + 1);
    }
    if (fields.size() < 2 || fields.size() > 3)
        return std::nullopt;
    for (const auto f : fields)
        if (f.size() != 2)
            return std::nullopt;
    if (!Digits(fields[0], d.Hour) || !Digits(fields[1], d.Minute)
        || (fields.size() == 3 && !Digits(fields[2], d.Second)))
        return std::nullopt;
    if (d.Hour > 23 || d.Minute > 59 || d.Second > 60)
        return std::nullopt;
    d.Second = std::min(d.Second, 59);  // a leap second is no date-time of IMAP

    // Words stores no empty word, so zoneWord[0] exists.
    if ((zoneWord[0] == '+' || zoneWord[0] == '-') && zoneWord.size() == 5) {
        int hhmm = 0;
        if (!Digits(std::string_view(zoneWord).substr(1), hhmm) || hhmm % 100 > 59)
            return std::nullopt;
        // "-0530" gives hhmm 530, then 5 * 60 + 30 = 330, and with the sign -330 minutes.
        d.ZoneMinutes = (hhmm / 100 * 60 + hhmm % 100) * (zoneWord[0] == '-' ? -1 : 1);
    } else if (Alphabetic(zoneWord)) {
        d.ZoneMinutes = NamedZone(zoneWord);
    } else {
        return std::nullopt;
    }
    return d;
}

std::string Format(const TDateParts& d)
{
    char text[40];
    // The sign is taken off first, since dividing -330 would print a minus in both zone fields;
    // 330 gives 05 and 30. A zone of "-0000" was parsed to 0 and is written "+0000".
    const int zone = d.ZoneMinutes < 0 ? -d.ZoneMinutes : d.ZoneMinutes;
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", d.Day, kMonths[d.Month - 1], d.Year,
                  d.Hour, d.Minute, d.Second, d.ZoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    return text;
}

}  // namespace

std::string InternalDateOf(std::string_view dateHeader, std::time_t fetched)
{
    if (const auto parsed = Parse(dateHeader))
        return Format(*parsed);
    std::tm local{};
    ::localtime_r(&fetched, &local);
    // struct tm counts months from 0 and years from 1900, and tm_gmtoff is seconds east of UTC:
    // 3600 becomes 60 minutes, written "+0100".
    TDateParts d;
    d.Day = local.tm_mday;
    d.Month = local.tm_mon + 1;
    d.Year = local.tm_year + 1900;
    d.Hour = local.tm_hour;
    d.Minute = local.tm_min;
    d.Second = std::min(local.tm_sec, 59);
    d.ZoneMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return Format(d);
}

}  // namespace fervane::imap
