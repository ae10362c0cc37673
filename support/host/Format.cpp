/*
 * Expands a pattern in one pass from left to right, copying plain characters and giving each
 * recognised directive the next unused argument. The type held in the argument decides first how
 * it is shown; the directive's letter only chooses between hexadecimal and decimal for a number.
 */
#include "support/host/Format.h"

#include <cstdio>

namespace fervane::host {
namespace {

std::string Hex(std::int64_t number)
{
    char buffer[32];
    // Negative 32-bit values print as their bit pattern, as the host routine does.
    std::uint64_t bits = number < 0 && number >= INT32_MIN ? static_cast<std::uint32_t>(number)
                                                           : static_cast<std::uint64_t>(number);
    // -1 prints as FFFFFFFF, while -2147483649 lies below the 32-bit range and prints all sixteen
    // digits, FFFFFFFF7FFFFFFF.
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(bits));
    return buffer;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args)
{
    std::string result;
    result.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            result += c;
            continue;
        }
        char kind = pattern[i + 1];
        if (kind == '%') {
            result += '%';
            ++i;
            continue;
        }
        bool known = kind == 's' || kind == 'S' || kind == 'd' || kind == 'D' || kind == 'x' || kind == 'X';
        // Only the percent sign is copied and no argument is used up; the letter follows in the
        // next round. "%q%d" with 5 gives "%q5".
        if (!known || next == args.end()) {
            result += c;
            continue;
        }
        const auto& value = next->Value();
        ++next;
        ++i;
        if (const auto* text = std::get_if<std::string>(&value)) {
            result += *text;  // a text given for a number is shown as it is
        } else {
            std::int64_t number = std::get<std::int64_t>(value);
            result += (kind == 'x' || kind == 'X') ? Hex(number) : std::to_string(number);
        }
    }
    return result;
}

}  // namespace fervane::host
