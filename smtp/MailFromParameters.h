#pragma once

#include <string>

namespace fervane::smtp {

struct TMessageFields;
class TBlockFile;

// The parameters MAIL FROM carries for a message, as the server's EHLO allows:
// " SIZE=<octets>" (RFC 1870: the stored file's size, or an estimate of the
// composed message) and, for content with 8-bit bytes, " BODY=8BITMIME"
// (RFC 6152). `stored` is the open stored message, or null for a composed one.
struct TMailFromParameters {
    std::string Text;       // appended to "MAIL FROM:<...>"
    bool SentSize = false;  // Text holds SIZE=
};
TMailFromParameters MailFromParameters(const TMessageFields& fields, const TBlockFile* stored, bool offersSize,
                                       bool offers8BitMime);

}  // namespace fervane::smtp
