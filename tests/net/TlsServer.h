#pragma once

// TlsServer: a one-connection TLS server on 127.0.0.1 (a thread of its own,
// every wait bounded): it accepts, sends `before` in plain text, does the
// handshake with the given certificate, sends the greeting ("hello" CR LF),
// then answers each line with what the responder makes of it (default: "echo "
// and the line) until the client closes or the responder gives "\x04" (close).

#include "tests/fixtures/TestPki.h"

#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

namespace fervane::net {

class TlsServer {
public:
    using Responder = std::function<std::string(const std::string& line)>;

    TlsServer(std::string certFile, std::string keyFile, std::string before = {}, std::string greeting = "hello\r\n",
              Responder responder = {})
        : cert_(std::move(certFile)), key_(std::move(keyFile)), before_(std::move(before)),
          greeting_(std::move(greeting)), responder_(std::move(responder))
    {
        // The server writes through OpenSSL's socket layer: a client that
        // hung up must not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        ::listen(listener_, 4);
        socklen_t len = sizeof sin;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TlsServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    bool handshakeDone() const { return handshook_; }
    // Plain lines the server read after the handshake.
    std::string received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    bool WaitFor(int fd, short events, int ms)
    {
        for (int waited = 0; waited < ms && !stop_; waited += 50) {
            pollfd p{fd, events, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void Run()
    {
        if (!WaitFor(listener_, POLLIN, 10000))
            return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        if (!before_.empty())
            (void)::send(fd, before_.data(), before_.size(), MSG_NOSIGNAL);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool ok = false;
        for (int i = 0; i < 50 && !stop_; ++i) {
            const int r = SSL_accept(ssl);
            if (r == 1) {
                ok = true;
                break;
            }
            const int e = SSL_get_error(ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && !(e == SSL_ERROR_SYSCALL && errno == EAGAIN))
                break;
        }
        if (ok) {
            handshook_ = true;
            SSL_write(ssl, greeting_.data(), static_cast<int>(greeting_.size()));
            std::string line;
            for (int i = 0; i < 100 && !stop_; ++i) {
                char buffer[4096];
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) {
                    const int e = SSL_get_error(ssl, got);
                    if (e == SSL_ERROR_WANT_READ || (e == SSL_ERROR_SYSCALL && errno == EAGAIN))
                        continue;
                    break;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buffer, static_cast<std::size_t>(got));
                }
                line.append(buffer, static_cast<std::size_t>(got));
                std::size_t end;
                bool closing = false;
                while (!closing && (end = line.find("\r\n")) != std::string::npos) {
                    const std::string request = line.substr(0, end);
                    line.erase(0, end + 2);
                    const std::string reply = responder_ ? responder_(request) : "echo " + request + "\r\n";
                    closing = reply == "\x04";
                    if (!closing && !reply.empty())
                        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                }
                if (closing) {
                    SSL_shutdown(ssl);
                    break;
                }
            }
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    }

    std::string cert_, key_, before_, greeting_;
    Responder responder_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> handshook_{false};
    mutable std::mutex mutex_;
    std::string received_;
};

// A CA of the tests' own in a temporary folder, standing in for the system's
// trust store while the object lives (create it in SetUpTestSuite).
struct TrustedTestCa {
    TrustedTestCa()
    {
        ::setenv("SSL_CERT_FILE", Pki.caFile().c_str(), 1);
        ::setenv("SSL_CERT_DIR", Dir.path().toStdString().c_str(), 1);
    }
    ~TrustedTestCa()
    {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }
    TrustedTestCa(const TrustedTestCa&) = delete;
    TrustedTestCa& operator=(const TrustedTestCa&) = delete;

    QTemporaryDir Dir;
    testing::TestPki Pki{Dir.path().toStdString()};
};

}  // namespace fervane::net
