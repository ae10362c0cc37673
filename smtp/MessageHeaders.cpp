/*
 * Builds the date and the message identifier of a mail from the clock and the machine's names. The
 * names are looked up on first use and kept for the process, and the greeting name and the
 * identifier host both read that one result. An identifier takes two calls: MessageIdHost picks a
 * host that passes the syntax check, and NewMessageId puts it after the unique part without
 * checking it again.
 */
#include "smtp/MessageHeaders.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>

namespace fervane::smtp {
namespace {

// Letters, digits, "-" and dots between labels: what can stand after the "@"
// of an identifier as a dot-atom.
bool SaneHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.'
        || name.find("..") != std::string_view::npos)
        return false;
    // The unsigned type matters: isalnum is undefined for negative values, which bytes above 127
    // can be as plain char.
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '.'))
            return false;
    return true;
}

// The host name, and its canonical name when the host name itself has no dot.
// The lookup goes to the resolver's files first (the hosts file) in the usual
// setup; it runs once, at the first composed message.
struct THostNames {
    std::string plain;
    std::string qualified;
};

THostNames LookUpHostNames()
{
    THostNames names;
    // Zeroed and offered one byte short, so the name ends in NUL even if gethostname cuts it.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return names;
    names.plain = buffer;
    if (names.plain.find('.') != std::string::npos) {
        names.qualified = names.plain;
        return names;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(buffer, nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname)
            names.qualified = found->ai_canonname;
        ::freeaddrinfo(found);
    }
    // A canonical name "box.lan." becomes "box.lan"; one without an inner dot, such as "box", has
    // no domain and is cleared.
    while (!names.qualified.empty() && names.qualified.back() == '.')
        names.qualified.pop_back();
    if (names.qualified.find('.') == std::string::npos)
        names.qualified.clear();
    return names;
}

const THostNames& LocalHostNames()
{
    static const THostNames names = LookUpHostNames();
    return names;
}

}  // namespace

std::string QualifiedHostName()
{
    return LocalHostNames().qualified;
}

std::string DateTimeText(std::time_t moment)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    if (!::localtime_r(&moment, &local))
        ::gmtime_r(&moment, &local);
    // An offset of -12600 seconds gives -210 minutes, magnitude 210, and prints as "-0330". The
    // sign is printed on its own because -30 minutes divided by 60 is 0, which would lose it.
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string MessageIdHost(std::string_view fallbackDomain)
{
    const THostNames& names = LocalHostNames();
    if (SaneHostName(names.qualified))
        return names.qualified;
    // The dot is required only of the fallback; the plain host name below may be a single label.
    if (fallbackDomain.find('.') != std::string_view::npos && SaneHostName(fallbackDomain))
        return std::string(fallbackDomain);
    if (SaneHostName(names.plain))
        return names.plain;
    return "localhost.localdomain";
}

std::string NewMessageId(std::string_view host)
{
    // The counter keeps identifiers of this process apart even when two fall in the same
    // microsecond.
    static std::atomic<unsigned long> counter{0};
    static std::mt19937_64 random{std::random_device{}()};
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char text[96];
    std::snprintf(text, sizeof text, "%llx.%lx.%lu.%016llx", static_cast<unsigned long long>(now),
                  static_cast<long>(::getpid()), ++counter, static_cast<unsigned long long>(random()));
    return std::string("<") + text + "@" + std::string(host) + ">";
}

}  // namespace fervane::smtp
