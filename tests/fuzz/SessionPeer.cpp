/*
 * Plays a server inside the fuzzing process by handing one end of a Unix socket pair to the code
 * under test. InstallSessionPeer puts a socket table in place whose socket() returns the
 * descriptor held in gClientEnd. NewSessionPeer fills that variable, so it has to run before the
 * component opens its socket. PlaySession then alternates between sending a piece, running the
 * event loop and draining the component's output.
 */
#include "tests/fuzz/SessionPeer.h"

#include "net/SocketFunctions.h"
#include "support/host/EventLoop.h"
#include "tests/fuzz/FuzzInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fervane::fuzz {
namespace {

int gClientEnd = -1;  // handed to the component by the next socket()

int PairSocket(int, int, int)
{
    const int fd = gClientEnd;
    // Each end is given out once; a further socket() before the next NewSessionPeer fails with
    // EMFILE.
    gClientEnd = -1;
    if (fd < 0)
        errno = EMFILE;
    return fd;
}
int InstantConnect(int, const sockaddr*, unsigned) { return 0; }
int AnySetsockopt(int, int, int, const void*, unsigned) { return 0; }

class PairProvider final : public net::TSocketProvider {
public:
    bool Load() override { return true; }
    void Unload() override {}
    bool Bind(net::TSocketFunctions& table) override
    {
        // The POSIX functions go in first so that the three assignments below replace them.
        net::PosixSocketProvider().Bind(table);
        table.socket = &PairSocket;
        table.connect = &InstantConnect;
        table.setsockopt = &AnySetsockopt;
        return true;
    }
};

}  // namespace

void InstallSessionPeer(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static PairProvider provider;
    // Statics are destroyed in reverse order, so this scope ends before the provider it points to.
    static net::TScopedSocketProvider use(&provider);
}

int NewSessionPeer()
{
    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    gClientEnd = pair[0];
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    return pair[1];
}

void Drain(int server, std::string& sent)
{
    char block[4096];
    for (;;) {
        const ssize_t n = ::recv(server, block, sizeof block, MSG_DONTWAIT);
        if (n <= 0)
            return;
        sent.append(block, static_cast<std::size_t>(n));
    }
}

void PlaySession(int server, const std::vector<std::string_view>& pieces, const int& done, std::string& sent)
{
    for (auto piece : pieces) {
        while (!piece.empty()) {
            const ssize_t n = ::send(server, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;  // the component has gone, or its buffer is full: the rest is dropped
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        host::ProcessMessages();
        Drain(server, sent);
    }
    ::shutdown(server, SHUT_WR);  // the server's side ends: the session must end too
    QElapsedTimer clock;
    clock.start();
    // The caller's callbacks change done while the loop runs, hence the reference; elapsed()
    // counts milliseconds, so the time limit is five seconds.
    for (int rounds = 0; done == 0 && rounds < 10000 && clock.elapsed() < 5000; ++rounds) {
        host::WaitMessageFor(50);
        host::ProcessMessages();
        Drain(server, sent);
    }
}

}  // namespace fervane::fuzz
