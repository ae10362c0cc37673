// Placeholder until the parser lands: always the time of the fetch.
#include "imap/InternalDate.h"

namespace fervane::imap {

std::string InternalDateOf(std::string_view, std::time_t fetched)
{
    char text[64];
    std::tm local{};
    ::localtime_r(&fetched, &local);
    std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S %z", &local);
    return text;
}

}  // namespace fervane::imap
