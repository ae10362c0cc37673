#pragma once

// For tests of pipelined dialogues: every write the client makes recorded,
// and a client whose every event is counted.
#include "net/SocketFunctions.h"
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/SendMailSetUp.h"

#include <string>
#include <vector>

namespace fervane::smtp {

// The POSIX operations with every successful send() recorded, so that a test
// can tell what went out in one write. Rebinds the real ones at scope end.
class RecordedWrites : public net::TSocketProvider {
public:
    RecordedWrites() : use_(this) { Writes().clear(); }
    ~RecordedWrites() override { net::PosixSocketProvider().Bind(net::SocketFunctions()); }
    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(net::TSocketFunctions& table) override
    {
        net::PosixSocketProvider().Bind(table);
        RealSend() = table.send;
        table.send = &Send;
        return true;
    }
    static std::vector<std::string>& Writes()
    {
        static std::vector<std::string> writes;
        return writes;
    }

private:
    using SendFunction = ssize_t (*)(int, const void*, std::size_t, int);
    static SendFunction& RealSend()
    {
        static SendFunction send = nullptr;
        return send;
    }
    static ssize_t Send(int fd, const void* data, std::size_t length, int flags)
    {
        const ssize_t sent = RealSend()(fd, data, length, flags);
        if (sent > 0)
            Writes().emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(sent));
        return sent;
    }
    net::TScopedSocketProvider use_;
};

// A SendMail that logs in (so it greets with EHLO), every event recorded.
struct Client {
    SendMail mail;
    std::vector<std::string> errors;  // "E<code> addinfo"
    int done = 0;
    bool doneLast = true;             // no event came after a done notice

    explicit Client(const fixtures::ScriptedServer& server)
    {
        mail.OnMailInfo = [this](SendMail&, SendMailInfo, const std::string&) { doneLast = false; };
        mail.OnMailError = [this](SendMail&, SendMailError e, const std::string& a) {
            doneLast = false;
            errors.push_back("E" + std::to_string(int(e)) + " " + a);
        };
        mail.OnDone = [this](SendMail&) {
            ++done;
            doneLast = true;
        };
        AimAt(mail, server);
        mail.SMTP_User = "joe";
        mail.SMTP_Password = "pw";
    }
    bool send()
    {
        const int before = done;
        mail.SetAction(TMailAction::Send_Mail);
        const bool ended = fixtures::WaitUntil([&] { return done > before; }, 10000);
        fixtures::WaitUntil([] { return false; }, 50);  // a second notice would come now
        return ended;
    }
};

}  // namespace fervane::smtp
