/*
 * Builds the log text for fetched and sent messages, both through one helper that quotes the
 * subject and adds the size.
 */
#include "delivery/MessageLines.h"

#include "pop3/HeaderDecode.h"

#include <cstdio>

namespace fervane::delivery {

std::string SizeText(long long bytes)
{
    // A negative size is shown as "0 bytes".
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Adding 1023 before the division rounds up: 1025 bytes give 2048 / 1024, "2 KB". Just under a
    // megabyte, 1048575 bytes still read "1024 KB".
    if (bytes < 1024 * 1024)
        return std::to_string((bytes + 1023) / 1024) + " KB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

namespace {

std::string Quoted(const std::string& subject, long long bytes)
{
    // The placeholder stands without quotes, which tells it from a real subject of the same words.
    const std::string named = subject.empty() ? std::string("(no subject)") : "\"" + subject + "\"";
    return named + " (" + SizeText(bytes) + ")";
}

}  // namespace

std::string FetchedLine(const std::string& subject, long long bytes)
{
    return "Fetched: " + Quoted(pop3::DecodeHeaderWords(subject), bytes);
}

std::string SentLine(const std::string& subject, long long bytes, const std::vector<std::string>& recipients)
{
    std::string line = "Sent: " + Quoted(subject, bytes);
    for (std::size_t i = 0; i < recipients.size(); ++i)
        line += (i == 0 ? " to " : ", ") + recipients[i];
    return line;
}

}  // namespace fervane::delivery
