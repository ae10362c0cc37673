/*
 * Turns the trace of a finished check into the sentences the user reads. DescribeCheck first
 * removes the password from the error text and the server's reply, then picks a sentence by the
 * kind of failure; a success is put together from the address, the security, the login and what
 * the server offered or holds. The small helpers each supply one phrase and are shared between the
 * outcomes, so a change to one shows in several messages. Nothing here keeps state or touches the
 * network: the result depends only on the account and the trace.
 */
#include "delivery/ConnectionWords.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <cctype>

namespace fervane::delivery {
namespace {

// A server may quote what it was sent; the password never reaches the words.
std::string WithoutSecret(std::string text, const std::string& secret)
{
    // An empty string is found at every position, so without this test the loop would go on
    // inserting asterisks.
    if (secret.empty())
        return text;
    // The search goes on behind the eight asterisks just written; a password of "*" would
    // otherwise be found in its own mask for ever. The mask has a fixed length, so it does not
    // give away the password's.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
        text.replace(at, secret.size(), "********");
    return text;
}

// "TLSv1.3" -> "TLS 1.3".
std::string ProtocolWords(const std::string& protocol)
{
    if (protocol.rfind("TLSv", 0) == 0)
        return "TLS " + protocol.substr(4);
    return protocol;
}

std::string HostAndPort(const TServerAccount& account)
{
    if (account.Kind == TServerKind::Lmtp && account.Port == 0)
        return account.Server;  // a Unix socket
    // A colon in the server name means an IPv6 address, which needs brackets to keep the port
    // apart: "::1" with port 995 becomes "[::1]:995".
    const bool ipv6 = account.Server.find(':') != std::string::npos;
    return (ipv6 ? "[" + account.Server + "]" : account.Server) + ":" + std::to_string(account.Port);
}

// How the connection was secured, once it stood: "with TLS 1.3 after STLS".
std::string SecurityWords(const TServerAccount& account, const TCheckTrace& trace)
{
    if (account.Security == settings::TTlsMode::None)
        return " without encryption";
    // No protocol is known when the session ended before TLS was set up; saying nothing is better
    // than claiming encryption.
    if (trace.Tls.Protocol.empty())
        return {};
    std::string words = " with " + ProtocolWords(trace.Tls.Protocol);
    if (account.Security == settings::TTlsMode::StartTls)
        words += account.Kind == TServerKind::Pop3 ? " after STLS" : " after STARTTLS";
    return words;
}

// The order matters: LMTP is settled first, then SMTP without credentials, and only what remains
// is said to have logged in.
std::string LoginWords(const TServerAccount& account)
{
    if (account.Kind == TServerKind::Lmtp)
        return "no login (LMTP has none)";
    if (account.Kind == TServerKind::Smtp && account.User.empty() && account.TokenCommand.empty())
        return "no login (no user given)";
    return "logged in as " + account.User + (account.TokenCommand.empty() ? "" : " with an access token");
}

std::string Offered(const std::vector<std::string>& capabilities)
{
    // The first line names the server; the others are what it offers.
    if (capabilities.size() < 2)
        return "the server offers no extensions (HELO only)";
    constexpr std::size_t kShown = 10;
    std::string words = "the server offers ";
    // Starts at 1 to pass over the greeting line. With 13 lines there are 12 extensions: ten are
    // listed and ", ..." follows; with 11 lines all ten are listed and nothing follows.
    for (std::size_t i = 1; i < capabilities.size() && i <= kShown; ++i)
        words += (i > 1 ? ", " : "") + host::Trim(capabilities[i]);
    if (capabilities.size() > kShown + 1)
        words += ", ...";
    return words;
}

// IMAP: the CAPABILITY words that delivery into a folder makes use of (a
// server names dozens of others).
std::string ImapOffered(const std::vector<std::string>& capabilities)
{
    static const char* const kUsed[] = {"IMAP4rev2", "LITERAL+", "LITERAL-", "UIDPLUS", "APPENDLIMIT", "QUOTA"};
    std::string words;
    for (const std::string& capability : capabilities) {
        const std::string word = host::Trim(capability);
        // Only the part before "=" is compared, but the whole word is shown, so "APPENDLIMIT=1000"
        // matches and keeps its number.
        const std::string name = word.substr(0, word.find('='));
        if (std::any_of(std::begin(kUsed), std::end(kUsed), [&](const char* used) { return host::SameText(name, used); }))
            words += (words.empty() ? "" : ", ") + word;
    }
    return words.empty() ? "the server offers none of LITERAL+, UIDPLUS, APPENDLIMIT" : "for delivery it offers " + words;
}

std::string Succeeded(const TServerAccount& account, const TCheckTrace& trace)
{
    std::string words = "Connected to " + HostAndPort(account) + SecurityWords(account, trace) + "; "
        + LoginWords(account) + "; ";
    if (account.Kind == TServerKind::Imap)
        return words + ImapOffered(trace.Capabilities) + ".";
    if (account.Kind == TServerKind::Smtp || account.Kind == TServerKind::Lmtp) {
        words += Offered(trace.Capabilities);
        // "AUTH PLAIN LOGIN" is cut to "auth" and matches. The test looks at all lines, so AUTH is
        // noticed even when it falls behind the ten that Offered lists.
        const bool offersLogin = std::any_of(trace.Capabilities.begin(), trace.Capabilities.end(),
                                             [](const std::string& line) { return host::LowerAscii(line.substr(0, 4)) == "auth"; });
        if (offersLogin && account.Kind == TServerKind::Smtp && account.User.empty() && account.TokenCommand.empty())
            words += " (it may want a login: no user is given)";
        return words + ".";
    }
    // Negative stands for a count that could not be read; 0 is a real answer and gives "0 messages
    // waiting."
    if (trace.MessageCount < 0)
        return words + "the server gave no message count.";
    return words + std::to_string(trace.MessageCount) + (trace.MessageCount == 1 ? " message" : " messages")
        + " waiting.";
}

// A sentence's end, once: a component's text may end in its own full stop.
std::string Ended(const std::string& text)
{
    return !text.empty() && text.back() == '.' ? text : text + ".";
}

}  // namespace

// Groups the digits in pairs, as certificate tools show them: "ab12cd" becomes "AB:12:CD". For
// display only; the result's fingerprint field keeps the form the component gave.
std::string ShownFingerprint(const std::string& hex)
{
    std::string shown;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i > 0 && i % 2 == 0)
            shown += ':';
        // toupper is undefined for negative values, which a plain char can have, hence the cast to
        // unsigned char first.
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return shown;
}

TConnectionResult DescribeCheck(const TServerAccount& account, const TCheckTrace& trace)
{
    using F = TCheckTrace::TFailure;
    TConnectionResult result;
    // Handed over whatever the outcome, so a caller can offer to pin the certificate after a
    // success too; it is empty when none came.
    result.fingerprint = trace.Tls.Fingerprint;
    const std::string error = WithoutSecret(trace.ErrorText, account.Password);
    const std::string reply = WithoutSecret(trace.ServerReply, account.Password);
    const std::string at = HostAndPort(account);
    const std::string connected = "Connected to " + at + SecurityWords(account, trace);
    switch (trace.Failure) {
    case F::None:
        result.ok = true;
        result.words = Succeeded(account, trace);
        break;
    case F::Connect:
        result.words = "Could not connect to " + at + ": " + Ended(error);
        break;
    case F::Tls:
        // Both certificate cases need a fingerprint, as their sentences quote it. If the
        // certificate was refused without one, the general TLS message below is used and untrusted
        // stays false.
        if (trace.Tls.CertificateRefused && !trace.Tls.Fingerprint.empty() && !account.CertificateSHA256.empty()) {
            // Not the pinned one: renewed, or someone in between. Only the
            // server's administrator can tell which.
            result.untrusted = true;
            result.words = "Connected to " + at + ", but its certificate is not the pinned one: it may have been "
                "renewed, or the connection is being intercepted. Its SHA-256 fingerprint is "
                + ShownFingerprint(trace.Tls.Fingerprint) + ".";
        } else if (trace.Tls.CertificateRefused && !trace.Tls.Fingerprint.empty()) {
            result.untrusted = true;
            result.words = "Connected to " + at + ", but its certificate is not trusted (" + error
                + "). Its SHA-256 fingerprint is " + ShownFingerprint(trace.Tls.Fingerprint) + ".";
        } else {
            result.words = "Connected to " + at + ", but the secure connection failed: " + Ended(error);
        }
        break;
    case F::Login:
        // The server's own reply says most about a refusal; the component's text stands in only
        // when there is none.
        result.words = connected + "; the server refused the login as " + account.User + ": "
            + (reply.empty() ? error : reply);
        break;
    case F::Token:
        result.words = "The login with the token command failed: " + Ended(error);
        break;
    case F::PasswordCommand:
        result.words = "No connection was made: " + Ended(error);
        break;
    case F::Session:
        // Without a connection the address and security are left out, so a session that ended
        // early does not read as if it had been connected.
        result.words = (trace.Connected ? connected + "; then: " : "Failed: ") + (reply.empty() ? error : reply);
        break;
    case F::Overdue:
        // Error text and reply are left out here, as the limit may have struck at any step.
        result.words = "No outcome from " + at + " within " + std::to_string(trace.LimitSeconds)
            + (trace.LimitSeconds == 1 ? " second" : " seconds") + "; the test was stopped.";
        break;
    }
    return result;
}

}  // namespace fervane::delivery
