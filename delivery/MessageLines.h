#pragma once

#include <string>
#include <vector>

// The log-window lines of one message fetched and one message sent: its
// subject as its sender wrote it and its size in words.
namespace fervane::delivery {

// "512 bytes", "12 KB" (rounded up), "3.4 MB".
std::string SizeText(long long bytes);

// Fetched: "Re: lunch" (12 KB), from the subject as it stands in the header.
std::string FetchedLine(const std::string& subject, long long bytes);

// Sent: "Re: lunch" (12 KB) to a@example.org, b@example.org, from the
// subject decoded already.
std::string SentLine(const std::string& subject, long long bytes, const std::vector<std::string>& recipients);

}  // namespace fervane::delivery
