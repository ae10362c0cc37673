// The floor of the benchmark: the least a POP3-to-SMTP forwarder can do.
// It logs in, pipelines "RETR n" and "DELE n" for every message, and streams
// each message, still in its wire form (the POP3 byte-stuffing is the SMTP
// one), to the SMTP server as it arrives, in large writes, TCP_NODELAY on both
// sockets. Nothing is parsed beyond the line that ends a message and nothing
// is stored: it measures the servers and the wire, not a program.
//
//     floor_client POP3HOST POP3PORT USER PASSWORD SMTPHOST SMTPPORT FROM TO [--lockstep]
//
// With --lockstep it speaks the dialogue the way a client without pipelining
// must (and fervane does with a HELO session): each command waits for the
// reply to the one before, HELO instead of EHLO. The difference between the
// two is what the round trips cost, with nothing stored either way.
//
// Exit status 0 when every message was accepted and the POP3 session quit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kTimeoutMs = 120000;  // no wait lasts longer than this

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "floor_client: %s\n", why.c_str());
    std::exit(1);
}

int Connect(const char* host, const char* port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1)
        Die(std::string("not a numeric IPv4 address: ") + host);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        Die(std::string("cannot connect to ") + host + ":" + port + ": " + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Die(std::string("write: ") + std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void WriteAll(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

// A socket read through a buffer; every wait is bounded.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    std::string buf;

    // Appends what arrives next; dies on close, error or time-out.
    void Fill()
    {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kTimeoutMs);
        if (ready <= 0)
            Die("no data from the server within the time-out");
        const std::size_t old = buf.size();
        buf.resize(old + kChunk);
        const ssize_t n = ::read(fd_, buf.data() + old, kChunk);
        if (n <= 0) {
            buf.resize(old);
            Die(n == 0 ? "the server closed the connection" : std::string("read: ") + std::strerror(errno));
        }
        buf.resize(old + static_cast<std::size_t>(n));
    }

    std::string Line()
    {
        std::size_t at;
        while ((at = buf.find("\r\n")) == std::string::npos)
            Fill();
        std::string line = buf.substr(0, at);
        buf.erase(0, at + 2);
        return line;
    }

    // One SMTP reply (the last line of a multi-line one).
    std::string Reply()
    {
        std::string line;
        do
            line = Line();
        while (line.size() >= 4 && line[3] == '-');
        return line;
    }

private:
    int fd_;
};

void Expect(const std::string& line, const char* prefix, const char* what)
{
    if (line.compare(0, std::strlen(prefix), prefix) != 0)
        Die(std::string(what) + ": " + line);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool lockstep = argc == 10 && std::strcmp(argv[9], "--lockstep") == 0;
    if (argc != 9 && !lockstep) {
        std::fprintf(stderr,
                     "usage: floor_client POP3HOST POP3PORT USER PASSWORD SMTPHOST SMTPPORT FROM TO [--lockstep]\n");
        return 2;
    }
    const int pop = Connect(argv[1], argv[2]);
    Reader in(pop);
    Expect(in.Line(), "+OK", "greeting");
    WriteAll(pop, std::string("USER ") + argv[3] + "\r\n");
    Expect(in.Line(), "+OK", "USER");
    WriteAll(pop, std::string("PASS ") + argv[4] + "\r\n");
    Expect(in.Line(), "+OK", "PASS");
    WriteAll(pop, "STAT\r\n");
    const std::string stat = in.Line();
    Expect(stat, "+OK", "STAT");
    const long count = std::strtol(stat.c_str() + 3, nullptr, 10);

    // The commands go out from a thread of their own, so that neither side can
    // block the other however many there are.
    std::thread commands;
    if (!lockstep)
        commands = std::thread([pop, count] {
            std::string all;
            for (long i = 1; i <= count; ++i)
                all += "RETR " + std::to_string(i) + "\r\nDELE " + std::to_string(i) + "\r\n";
            WriteAll(pop, all);
        });

    const int smtp = Connect(argv[5], argv[6]);
    Reader out(smtp);
    Expect(out.Reply(), "220", "SMTP greeting");
    WriteAll(smtp, lockstep ? "HELO floor.bench\r\n" : "EHLO floor.bench\r\n");
    Expect(out.Reply(), "250", "EHLO");
    const std::string mail = std::string("MAIL FROM:<") + argv[7] + ">\r\n";
    const std::string rcpt = std::string("RCPT TO:<") + argv[8] + ">\r\n";
    const std::string data = "DATA\r\n";

    long accepted = 0;
    for (long i = 1; i <= count; ++i) {
        if (lockstep)
            WriteAll(pop, "RETR " + std::to_string(i) + "\r\n");
        Expect(in.Line(), "+OK", "RETR");
        if (lockstep) {
            WriteAll(smtp, mail);
            Expect(out.Reply(), "250", "MAIL FROM");
            WriteAll(smtp, rcpt);
            Expect(out.Reply(), "250", "RCPT TO");
            WriteAll(smtp, data);
            Expect(out.Reply(), "354", "DATA");
        } else {
            WriteAll(smtp, mail + rcpt + data);
            Expect(out.Reply(), "250", "MAIL FROM");
            Expect(out.Reply(), "250", "RCPT TO");
            Expect(out.Reply(), "354", "DATA");
        }
        // The message ends with the line "." : CR LF "." CR LF, or "." CR LF
        // at its very start (a message without lines).
        bool first = true;  // nothing of this message forwarded yet
        for (;;) {
            if (first && in.buf.size() < 3) {
                in.Fill();
                continue;
            }
            if (first && in.buf.compare(0, 3, ".\r\n") == 0) {
                WriteAll(smtp, in.buf.data(), 3);
                in.buf.erase(0, 3);
                break;
            }
            const std::size_t end = in.buf.find("\r\n.\r\n");
            if (end != std::string::npos) {
                WriteAll(smtp, in.buf.data(), end + 5);
                in.buf.erase(0, end + 5);
                break;
            }
            // The last four bytes stay: the end may straddle two reads.
            if (in.buf.size() > 4) {
                WriteAll(smtp, in.buf.data(), in.buf.size() - 4);
                in.buf.erase(0, in.buf.size() - 4);
                first = false;
            }
            in.Fill();
        }
        Expect(out.Reply(), "250", "end of data");
        ++accepted;
        if (lockstep)
            WriteAll(pop, "DELE " + std::to_string(i) + "\r\n");
        Expect(in.Line(), "+OK", "DELE");
    }
    if (commands.joinable())
        commands.join();
    WriteAll(pop, "QUIT\r\n");
    Expect(in.Line(), "+OK", "QUIT");
    WriteAll(smtp, "QUIT\r\n");
    out.Reply();
    ::close(pop);
    ::close(smtp);
    std::printf("%ld\n", accepted);
    return accepted == count ? 0 : 1;
}
