/*
 * Translates the way of delivery between its configuration text and TDeliverTo, and picks the
 * usual IMAP port for a TLS mode.
 */
#include "settings/DeliverTo.h"

#include "support/host/Convert.h"

namespace fervane::settings {

TDeliverTo ParseDeliverTo(std::string_view text)
{
    // Folding once here lets each comparison below use a single spelling: " LMTP " becomes "lmtp".
    const std::string word = host::LowerAscii(host::Trim(std::string(text)));
    if (word.empty() || word == "smtp")
        return TDeliverTo::Smtp;
    if (word == "imap")
        return TDeliverTo::Imap;
    if (word == "maildir")
        return TDeliverTo::Maildir;
    if (word == "mda")
        return TDeliverTo::Mda;
    if (word == "lmtp")
        return TDeliverTo::Lmtp;
    return TDeliverTo::Unknown;
}

std::string DeliverToText(TDeliverTo to)
{
    switch (to) {
    case TDeliverTo::Smtp: return "SMTP";
    case TDeliverTo::Imap: return "IMAP";
    case TDeliverTo::Maildir: return "Maildir";
    case TDeliverTo::Mda: return "MDA";
    case TDeliverTo::Lmtp: return "LMTP";
    case TDeliverTo::Unknown: return {};
    }
    // Reached only for a value that is no enumerator, as after a cast from an integer.
    return {};
}

std::int32_t DefaultImapPort(TTlsMode mode) { return mode == TTlsMode::Implicit ? 993 : 143; }

}  // namespace fervane::settings
