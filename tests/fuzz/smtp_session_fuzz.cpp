// The SMTP session: the component sending a short composed message against a
// "server" whose whole side of the dialogue is the fuzz input, written in
// random pieces into one end of a socket pair (the connect always succeeds);
// the first byte also picks a kept connection, a Cc and a login (which
// makes the session greet with EHLO and pipeline when the server offers it).
// Checked: exactly one done notice, none of the component's events after it
// (unless the connection is kept open),
// everything sent is lines ended by CR LF without bare CR, LF or NUL, and an
// accepted message was followed by its one terminator.

#include "smtp/SendMail.h"
#include "support/host/EventLoop.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/SessionPeer.h"

#include <unistd.h>

#include <string>

using namespace fervane;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::InstallSessionPeer(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);
    const std::uint8_t flags = size > 0 ? data[0] : 0;

    const int server = fuzz::NewSessionPeer();

    int done = 0;
    bool eventAfterDone = false;
    {
        smtp::SendMail sm;
        sm.TimeoutConnect = 5;
        sm.KeepConnectionOpen = (flags & 0x10) != 0;
        sm.FROM_Address = "ann@example.org";
        sm.FROM_Name = "Ann";
        sm.Subject = "s";
        sm.ListTo = {"dest1@example.test", "dest2@example.test|Dest Two"};
        if (flags & 0x20)
            sm.Listcc = {"cc@example.test"};
        if (flags & 0x40) {  // a login: EHLO, AUTH, and PIPELINING when offered
            sm.SMTP_User = "user";
            sm.SMTP_Password = "pw";
        }
        sm.MailText = {"hello", ".dot", "..", "."};
        sm.OnMailInfo = [&](smtp::SendMail&, smtp::SendMailInfo, const std::string&) { eventAfterDone |= done > 0; };
        sm.OnMailError = [&](smtp::SendMail&, smtp::SendMailError, const std::string&) { eventAfterDone |= done > 0; };
        sm.OnDone = [&](smtp::SendMail&) { ++done; };
        sm.SetSMTP_Server("127.0.0.1");
        sm.SetSMTP_Port(25);
        sm.SetAction(smtp::TMailAction::Send_Mail);

        std::string sent;
        fuzz::PlaySession(server, pieces, done, sent);
        FUZZ_CHECK(done == 1);
        for (int rounds = 0; rounds < 3; ++rounds)
            host::ProcessMessages();
        fuzz::Drain(server, sent);
        FUZZ_CHECK(done == 1);
        // A kept connection lives on after its send: its close may be noticed later.
        FUZZ_CHECK(!eventAfterDone || sm.KeepConnectionOpen);

        std::size_t at = 0;
        int terminators = 0;
        while (at < sent.size()) {
            const auto end = sent.find("\r\n", at);
            FUZZ_CHECK(end != std::string::npos);
            FUZZ_CHECK(end - at <= 1000);
            for (std::size_t i = at; i < end; ++i)
                FUZZ_CHECK(sent[i] != '\r' && sent[i] != '\n' && sent[i] != '\0');
            terminators += end - at == 1 && sent[at] == '.';
            at = end + 2;
        }
        FUZZ_CHECK(terminators <= 1);
        if (sm.Message_Accepted)
            FUZZ_CHECK(terminators == 1);
        sm.AbortSession();
        sm.CloseSocket();
    }
    ::close(server);
    return 0;
}
