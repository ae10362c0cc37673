#pragma once

#include "net/StarSocket.h"
#include "tests/fixtures/ScriptedServer.h"

#include <string>
#include <vector>

namespace fervane::net {

// A TStarSocket that records its notices as text ("connect 0", "read",
// "close 10054", "resolved 11001", "timeout", "done") and collects what it
// reads, for tests that drive the component directly.
class SocketProbe : public TStarSocket {
public:
    explicit SocketProbe(const TSocketContext& context = {}) : TStarSocket(context)
    {
        OnSocketConnect = [this](TStarSocket&) { Note("connect"); };
        OnSocketClose = [this](TStarSocket&) {
            Note("close");
            if (PostDoneOnClose)
                PostMessage(WM_DONE);
        };
        OnSocketTimeout = [this](TStarSocket&) {
            Events.push_back("timeout");
            SocketOpenAtTimeout = SocketHandle != INVALID_SOCKET;
        };
        OnSocketRead = [this](TStarSocket&) {
            Events.push_back("read");
            if (ReadOnNotice)
                ReadAll();
        };
        OnSocketWrite = [this](TStarSocket&) { Events.push_back("write"); };
        OnWindowMessage = [this](TMessage& m) {
            if (m.Msg == WM_DONE)
                Events.push_back("done");
        };
    }

    void HostResolved() override { Note("resolved"); }

    void ReadAll()
    {
        char buffer[2048];
        for (int n = 0; n < 100000; ++n) {
            const int got = ReceiveData(buffer, sizeof buffer);
            if (got <= 0)
                break;
            Received.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Sends everything the way a line sender must: what the socket does not
    // take now waits for writability. Counts the refusals.
    bool SendAll(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size() && SocketHandle != INVALID_SOCKET) {
            const int took = SendData(bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (LastSocketError != 0)
                return false;
            if (took == 0) {
                // A refused send is followed by a writable notice once the
                // socket can take data again: wait for it in the event loop.
                ++Refusals;
                const std::size_t seen = Events.size();
                const bool writable = fixtures::WaitUntil([&] {
                    if (SocketHandle == INVALID_SOCKET)
                        return true;
                    for (std::size_t i = seen; i < Events.size(); ++i)
                        if (Events[i] == "write")
                            return true;
                    return false;
                }, 30000);
                if (!writable)
                    return false;
                continue;
            }
            done += static_cast<std::size_t>(took);
        }
        return done == bytes.size();
    }

    // Connects to the numeric address and waits for the outcome.
    bool ConnectTo(const std::string& address, std::uint16_t port, int ms = 10000)
    {
        if (!StartWinsock())
            return false;
        CreateSocket();
        if (LastSocketError != 0)
            return false;
        SetServerAddress(address);
        SetServerPort(port);
        ConnectSocket();
        if (LastSocketError != 0)
            return false;
        return fixtures::WaitUntil([this] { return Has("connect"); }, ms) && ConnectError == 0;
    }

    // Looks `name` up and connects to the addresses it gives, on `port`. False
    // when the lookup failed or the connect notice did not come (whatever its
    // code); then a short pause lets follow-up notices arrive.
    bool LookUpAndConnect(const std::string& name, std::uint16_t port)
    {
        if (!StartWinsock())
            return false;
        CreateSocket();
        SetMail_Server(name);
        ResolveHost(ServerName);
        if (!fixtures::WaitUntil([this] { return Has("resolved"); }) || ResolveError != 0)
            return false;
        UseResolvedAddress();
        SetServerPort(port);
        ServerIP = AddressText();
        ConnectSocket();
        if (LastSocketError != 0 || !fixtures::WaitUntil([this] { return Has("connect"); }))
            return false;
        fixtures::WaitUntil([] { return false; }, 50);
        return true;
    }

    bool Has(const std::string& event) const
    {
        for (const auto& e : Events)
            if (e == event || e.rfind(event + " ", 0) == 0)
                return true;
        return false;
    }

    std::string Joined() const
    {
        std::string out;
        for (const auto& e : Events)
            out += (out.empty() ? "" : ", ") + e;
        return out;
    }

    std::vector<std::string> Events;
    std::string Received;
    bool ReadOnNotice = true;
    bool PostDoneOnClose = false;
    bool SocketOpenAtTimeout = false;
    std::uint16_t ConnectError = 0xFFFF;
    std::uint16_t ResolveError = 0xFFFF;

private:
    void Note(const char* what)
    {
        Events.push_back(std::string(what) + " " + std::to_string(LastSocketError));
        if (std::string(what) == "connect")
            ConnectError = LastSocketError;
        if (std::string(what) == "resolved")
            ResolveError = LastSocketError;
    }

public:
    int Refusals = 0;
};

}  // namespace fervane::net
