/*
 * Decides whether a text can stand as a mailbox in an SMTP path and turns a refusal into words for
 * the settings. MailboxProblem runs the tests in a fixed order and returns the first that fails,
 * so later steps rely on what earlier ones ruled out. Destination entries are cut at the bar and
 * then take the same path. The settings checks trim their text, pick a message by the kind of
 * problem and, where the message has room for a reason, let WithReason add it. No state is kept
 * between calls.
 */
#include "mailboxes/AddressChecks.h"

#include "smtp/SendMailTypes.h"
#include "support/host/Convert.h"

#include <arpa/inet.h>

#include <cstring>

namespace fervane::mailboxes {
namespace {

constexpr std::size_t kLocalPartLimit = 64;
constexpr std::size_t kLabelLimit = 63;

// Fixed ranges instead of isalpha, so the C locale cannot change which addresses pass.
bool Alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Octets of a UTF-8 sequence: taken as letters in atoms and labels.
bool Utf8(unsigned char c) { return c >= 0x80; }
bool LetDig(unsigned char c) { return Alpha(c) || Digit(c) || Utf8(c); }

bool Atext(unsigned char c)
{
    // strchr also finds the terminating null of its string, so without the test for 0 a null
    // character would count as atext.
    return LetDig(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Dot-string: atoms of atext joined by single dots.
bool DotString(std::string_view text)
{
    // Besides refusing outer dots, this makes the look at text[i + 1] below valid: a dot is never
    // the last character.
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A dot passes only when no dot follows: "a.b" is accepted, "a..b" fails at index 1.
        if (c == '.' ? text[i + 1] == '.' : !Atext(c))
            return false;
    }
    return true;
}

// Quoted-string: printable ASCII between double quotes, a backslash quoting
// the character after it.
bool QuotedString(std::string_view text)
{
    // The length test keeps a lone quote from serving as both the opening and the closing one. An
    // empty pair of quotes passes.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"')
        return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126)
            return false;
        if (c == '"')
            return false;
        if (c == '\\') {
            // In "a\" (four characters with the quotes) the backslash is at index 2 and 2 + 2
            // reaches the size, so it is refused.
            if (i + 2 >= text.size())
                return false;  // the closing quote itself quoted
            // Stepping over the quoted character here keeps an escaped quote from reaching the
            // test for a bare one.
            const auto quoted = static_cast<unsigned char>(text[++i]);
            if (quoted < 32 || quoted > 126)
                return false;
        }
    }
    return true;
}

// A label: letters, digits and inner hyphens, at most 63 octets.
bool Label(std::string_view label)
{
    if (label.empty() || label.size() > kLabelLimit)
        return false;
    if (!LetDig(static_cast<unsigned char>(label.front())) || !LetDig(static_cast<unsigned char>(label.back())))
        return false;
    for (const char c : label)
        if (!LetDig(static_cast<unsigned char>(c)) && c != '-')
            return false;
    return true;
}

bool DomainName(std::string_view domain)
{
    for (std::size_t from = 0;;) {
        const std::size_t dot = domain.find('.', from);
        // Without a further dot, dot - from is still larger than the rest and substr cuts it to
        // the end. After a trailing dot the rest is empty, which Label refuses.
        if (!Label(domain.substr(from, dot - from)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        from = dot + 1;
    }
}

// Four decimal numbers up to 255 joined by dots.
bool Ipv4(std::string_view text)
{
    int parts = 0;
    for (std::size_t from = 0;; ++parts) {
        const std::size_t dot = text.find('.', from);
        const std::string_view part = text.substr(from, dot - from);
        // At most three digits also bounds value to 999, so the sum below cannot overflow.
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (const char c : part) {
            if (!Digit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        // parts counts the numbers finished before this one, so the last of exactly four sees 3.
        if (dot == std::string_view::npos)
            return parts == 3;
        from = dot + 1;
    }
}

// "[" IPv4 / "IPv6:" IPv6 / tag ":" content "]".
bool AddressLiteral(std::string_view literal)
{
    if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']')
        return false;
    const std::string_view inner = literal.substr(1, literal.size() - 2);
    if (Ipv4(inner))
        return true;
    // The first colon ends the tag, so an IPv6 address keeps its own: "IPv6:::1" splits into
    // "IPv6" and "::1".
    const std::size_t colon = inner.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == inner.size())
        return false;
    const std::string_view tag = inner.substr(0, colon);
    const std::string_view content = inner.substr(colon + 1);
    if (host::SameText(tag, "IPv6")) {
        unsigned char bytes[16];
        // inet_pton needs a null-terminated string, which a view does not promise, hence the copy.
        // Only the verdict is used, not the bytes.
        return inet_pton(AF_INET6, std::string(content).c_str(), bytes) == 1;
    }
    if (!Label(tag))
        return false;
    for (const char c : content) {
        const auto d = static_cast<unsigned char>(c);
        if (d < 33 || d > 126 || d == '[' || d == '\\' || d == ']')
            return false;
    }
    return true;
}

// The "@" between local part and domain: the last one, since a quoted
// local part may hold one.
std::size_t AtSign(std::string_view address)
{
    return address.rfind('@');
}

// Follows the quotes by toggling at each unescaped one. An unclosed quote hides the blanks after
// it, but such a local part then fails as BadLocalPart.
bool BlankOutsideQuotes(std::string_view address)
{
    bool quoted = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (quoted && c == '\\') {
            // Skips the escaped character, so \" does not end the quoted state. After a trailing
            // backslash the index passes the end and the loop stops.
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ' ' || c == '\t'))
            return true;
    }
    return false;
}

// Works on its own copy and sets just the two reason fields, so a value the caller filled in
// before is kept.
std::optional<settings::TProblemText> WithReason(settings::TProblemText text, TAddressProblem problem)
{
    const settings::TProblemText reason = AddressProblemReason(problem);
    text.reasonKey = reason.langKey;
    text.reason = reason.text;
    return text;
}

}  // namespace

TAddressProblem MailboxProblem(std::string_view address)
{
    if (address.empty())
        return TAddressProblem::Empty;
    if (address.size() > smtp::kAddressLimit)
        return TAddressProblem::TooLong;
    if (BlankOutsideQuotes(address))
        return TAddressProblem::Blank;
    const std::size_t at = AtSign(address);
    // From here on both parts hold at least one character.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
        return TAddressProblem::NoAt;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (local.size() > kLocalPartLimit)
        return TAddressProblem::LocalPartTooLong;
    // A quoted string begins with a double quote, which is not atext, so no text fits both forms.
    if (!DotString(local) && !QuotedString(local))
        return TAddressProblem::BadLocalPart;
    if (!DomainName(domain) && !AddressLiteral(domain))
        return TAddressProblem::BadDomain;
    return TAddressProblem::None;
}

// The limits are spelled out in the words, so a changed kLocalPartLimit needs a changed text here
// as well.
settings::TProblemText AddressProblemReason(TAddressProblem problem)
{
    switch (problem) {
    case TAddressProblem::None: return {"sAddrFine", "it is an address"};
    case TAddressProblem::Empty: return {"sAddrEmpty", "it is empty"};
    case TAddressProblem::TooLong: return {"sAddrTooLong", "it is longer than 254 characters"};
    case TAddressProblem::Blank: return {"sAddrBlank", "it holds a blank"};
    case TAddressProblem::NoAt:
        return {"sAddrNoAt", "it needs a name, \"@\" and a domain, as in name@example.org"};
    case TAddressProblem::LocalPartTooLong:
        return {"sAddrLocalTooLong", "the part before \"@\" is longer than 64 characters"};
    case TAddressProblem::BadLocalPart:
        return {"sAddrBadLocal", "the part before \"@\" holds a character an address cannot have"};
    case TAddressProblem::BadDomain:
        return {"sAddrBadDomain", "the part after \"@\" is no domain such as example.org nor an address in brackets"};
    }
    return {"", ""};
}

// Without a bar, find gives npos and the whole entry is returned. The view points into the entry,
// which must outlive it. Blanks before the bar stay and make the address fail as Blank.
std::string_view DestinationAddress(std::string_view entry)
{
    return entry.substr(0, entry.find('|'));
}

TAddressProblem DestinationProblem(std::string_view entry)
{
    return MailboxProblem(DestinationAddress(entry));
}

namespace {

// The words of an envelope address's check: `empty` for an empty one (none:
// it may be empty), `notOne` for more than one address or one too long,
// `invalid` with the reason for the rest.
std::optional<settings::TProblemText> EnvelopeProblem(const std::string& text,
                                                      std::optional<settings::TProblemText> empty,
                                                      settings::TProblemText notOne, settings::TProblemText invalid)
{
    switch (const TAddressProblem problem = MailboxProblem(host::Trim(text))) {
    case TAddressProblem::None: return std::nullopt;
    case TAddressProblem::Empty: return empty;
    case TAddressProblem::TooLong:
    case TAddressProblem::Blank: return notOne;
    // What remains is a single text of fitting length with a faulty form, so the reason is worth
    // showing.
    default: return WithReason(invalid, problem);
    }
}

}  // namespace

std::optional<settings::TProblemText> PostmasterProblem(bool warn, const std::string& text)
{
    if (!warn)
        return std::nullopt;
    return EnvelopeProblem(text, settings::TProblemText{"sEEmailMustSpec", "Postmaster e-mail must be specified!"},
                           {"sEEmailTooLong", "Postmaster e-mail must be one address of at most 254 characters!"},
                           {"sEEmailInvalid", "Postmaster e-mail is not an address (%s)!"});
}

// Passing nullopt for the empty case is what lets an empty sender through.
std::optional<settings::TProblemText> EnvelopeSenderProblem(const std::string& text)
{
    return EnvelopeProblem(text, std::nullopt,
                           {"sEEnvelopeSender", "SMTP envelope sender must be one address of at most 254 characters!"},
                           {"sEEnvelopeInvalid", "SMTP envelope sender is not an address (%s)!"});
}

std::optional<settings::TProblemText> DestinationLineProblem(const std::string& line)
{
    const std::string entry = host::Trim(line);
    if (entry.empty())
        return std::nullopt;  // a blank line is left out
    // The line is not empty here, so Empty can only come from an entry that starts with the bar.
    // Blank takes the default branch and is shown with its reason, unlike in EnvelopeProblem.
    switch (const TAddressProblem problem = DestinationProblem(entry)) {
    case TAddressProblem::None: return std::nullopt;
    case TAddressProblem::TooLong:
        return settings::TProblemText{"sEAddrTooLong", "A destination address must be at most 254 characters long!"};
    default: {
        settings::TProblemText text{"sEAddrInvalid", "Destination address \"%s\" is not an address (%s)!"};
        // Only the address is quoted in the message, without the display name. It must be set
        // before WithReason copies the text.
        text.value = std::string(DestinationAddress(entry));
        return WithReason(text, problem);
    }
    }
}

bool HeloNameFits(const std::string& text)
{
    const std::string name = host::Trim(text);
    // A name of blanks alone counts as empty and passes.
    return name.empty() || smtp::GreetingNameFits(name);
}

}  // namespace fervane::mailboxes
