#pragma once

// The words of a connection test: what the check saw of the session, turned
// into one sentence for the user. Bytes in, words out; no I/O.

#include "delivery/ConnectionTest.h"
#include "net/TlsFilter.h"

#include <string>
#include <vector>

namespace fervane::delivery {

// What a check saw of its session, gathered from the component's events.
struct TCheckTrace {
    enum class TFailure {
        None,
        Connect,      // no connection (lookup, refused, unreachable, time-out)
        Tls,          // the secure connection failed (see Tls.CertificateRefused)
        Login,        // the server refused the login
        Token,        // the token command gave no token
        PasswordCommand,  // the password command gave no password: no connection
        Session,      // anything else after the connect
        Overdue,      // no outcome within the check's limit
    };
    TFailure Failure = TFailure::None;
    bool Connected = false;
    std::string ErrorText;    // the component's error text
    std::string ServerReply;  // the server's own lines of a refusal
    net::TTlsPeer Tls;
    int MessageCount = -1;    // POP3: STAT's count; -1 when none came
    std::vector<std::string> Capabilities;  // SMTP: EHLO's lines after the code; IMAP: CAPABILITY's words
    int LimitSeconds = 0;
};

TConnectionResult DescribeCheck(const TServerAccount& account, const TCheckTrace& trace);

// A fingerprint as pairs of upper-case hex digits joined by ":", for reading
// it against the one a server's administrator gives.
std::string ShownFingerprint(const std::string& hex);

}  // namespace fervane::delivery
