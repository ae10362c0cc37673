// The POP3 session: the component against a "server" whose whole side of the
// dialogue is the fuzz input, written in random pieces into one end of a
// socket pair (the component's socket is the other end; the connect always
// succeeds). Checked: exactly one done notice, none of the component's
// events after it, and every command the component sends is one short line.

#include "pop3/GetMail.h"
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
        pop3::GetMail gm;
        gm.User_ID = "joe";
        gm.User_Password = "pw";
        gm.TimeoutConnect = 5;
        gm.Opt_Preview = (flags & 0x10) != 0;
        gm.Opt_HeaderKeys = (flags & 0x08) != 0;
        gm.Opt_DeleteKnown = (flags & 0x04) != 0;
        gm.UID_List = {"known-1", "KNOWN-2"};
        gm.Size_Limit = (flags & 0x80) != 0 ? 200 : 0;
        gm.MaxReplyLines = 200;
        gm.OnMessageTooLarge = [&](pop3::GetMail& g) {
            eventAfterDone |= done > 0;
            FUZZ_CHECK(g.Msg_Number > 0);
        };
        gm.OnMailInfo = [&](pop3::GetMail&, pop3::GetMailInfo, const std::string&) { eventAfterDone |= done > 0; };
        gm.OnMailError = [&](pop3::GetMail&, pop3::GetMailError, const std::string&) { eventAfterDone |= done > 0; };
        gm.OnMessageData = [&](pop3::GetMail&, const std::string&) { eventAfterDone |= done > 0; };
        gm.OnHeadersLoaded = [&](pop3::GetMail& g) {
            eventAfterDone |= done > 0;
            g.Opt_Skip = (flags & 0x20) != 0;
        };
        gm.OnMessageLoaded = [&](pop3::GetMail& g) {
            eventAfterDone |= done > 0;
            FUZZ_CHECK(g.Msg_Number > 0);
            g.Opt_Delete = (flags & 0x40) != 0;
        };
        gm.OnDone = [&](pop3::GetMail&) { ++done; };
        gm.SetMail_Server("127.0.0.1");
        gm.Mail_Port = 110;
        gm.SetMail_Action(pop3::TGetMailAction::Get_Mail);

        std::string sent;
        fuzz::PlaySession(server, pieces, done, sent);
        FUZZ_CHECK(done == 1);
        for (int rounds = 0; rounds < 3; ++rounds)
            host::ProcessMessages();
        FUZZ_CHECK(done == 1);
        FUZZ_CHECK(!eventAfterDone);

        // Every command is one line of at most 253 characters and CR LF;
        // after an RSET (an error) nothing is marked for deletion again.
        std::size_t at = 0;
        bool reset = false;
        while (at < sent.size()) {
            const auto end = sent.find("\r\n", at);
            FUZZ_CHECK(end != std::string::npos);
            FUZZ_CHECK(end - at <= pop3::GetMail::MaxCommandLength);
            for (std::size_t i = at; i < end; ++i)
                FUZZ_CHECK(sent[i] != '\r' && sent[i] != '\n' && sent[i] != '\0');
            const std::string command = sent.substr(at, end - at);
            FUZZ_CHECK(!(reset && command.rfind("DELE", 0) == 0));
            reset = reset || command == "RSET";
            at = end + 2;
        }
    }
    ::close(server);
    return 0;
}
