// The floor of the benchmark: the least a POP3-to-SMTP forwarder can do.
// It logs in, pipelines "RETR n" and "DELE n" for every message, and streams
// each message to the SMTP server as it arrives, in large writes, TCP_NODELAY
// on both sockets. Nothing is parsed beyond the lines of the message and
// nothing is stored: it measures the servers and the wire, not a program.
//
//     floor_client POP3HOST POP3PORT USER PASSWORD SMTPHOST SMTPPORT FROM TO [--lockstep]
//
// On SMTP it uses what the EHLO reply offers. With PIPELINING the envelope of
// the next message (MAIL, RCPT, DATA) goes in the same write as the end of
// data of the one before, so each message waits once, for its 354; the
// message goes in its wire form (the POP3 byte-stuffing is the SMTP one).
// With CHUNKING as well it sends BDAT chunks of the unstuffed lines and does
// not wait: replies are read as they arrive (a wait only with 256 of them due).
//
// With --lockstep it speaks the dialogue the way a client without pipelining
// must: each command waits for the reply to the one before, HELO instead of
// EHLO. The difference between the two is what the round trips cost, with
// nothing stored either way.
//
// Exit status 0 when every message was accepted and the POP3 session quit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr int kTimeoutMs = 120000;  // no wait lasts longer than this
// SMTP replies that may be outstanding with CHUNKING: their bytes stay far
// below a socket buffer, so the receiver never blocks on writing them.
constexpr std::size_t kRepliesInFlight = 256;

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
        if (!Readable(kTimeoutMs))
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

    bool Readable(int timeoutMs)
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    // Whether a whole line can be had without waiting.
    bool LineReady()
    {
        if (buf.find("\r\n") != std::string::npos)
            return true;
        if (!Readable(0))
            return false;
        Fill();
        return buf.find("\r\n") != std::string::npos;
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

    // One SMTP reply (the last line of a multi-line one); `all` gets every line.
    std::string Reply(std::string* all = nullptr)
    {
        std::string line;
        do {
            line = Line();
            if (all)
                *all += line + "\n";
        } while (line.size() >= 4 && line[3] == '-');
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

// Whether an EHLO reply names an extension (as the first word of a line).
bool Offers(const std::string& ehlo, const std::string& keyword)
{
    std::size_t at = 0;
    while (at < ehlo.size()) {
        const std::size_t end = ehlo.find('\n', at);
        const std::string word = ehlo.substr(at + 4, ehlo.find_first_of(" \n", at + 4) - at - 4);
        if (word.size() == keyword.size() &&
            std::equal(word.begin(), word.end(), keyword.begin(),
                       [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
            return true;
        at = end == std::string::npos ? ehlo.size() : end + 1;
    }
    return false;
}

// The SMTP replies still to come, in order, each with what it must begin with.
class Pending {
public:
    explicit Pending(Reader& in) : in_(in) {}

    void Add(const char* prefix, const char* what, bool endOfData = false)
    {
        queue_.push_back({prefix, what, endOfData});
    }

    // Reads replies until only `keep` are still to come.
    void ReadUntil(std::size_t keep)
    {
        while (queue_.size() > keep) {
            const Expected e = queue_.front();
            queue_.pop_front();
            Expect(in_.Reply(), e.prefix, e.what);
            if (e.endOfData)
                ++accepted;
        }
    }

    // Reads the replies that have arrived, then waits only while more than
    // `most` are still to come.
    void ReadArrived(std::size_t most)
    {
        while (!queue_.empty() && in_.LineReady())
            ReadUntil(queue_.size() - 1);
        ReadUntil(most);
    }

    std::size_t Size() const { return queue_.size(); }

    long accepted = 0;

private:
    struct Expected {
        const char* prefix;
        const char* what;
        bool endOfData;
    };
    Reader& in_;
    std::deque<Expected> queue_;
};

// Moves the complete lines at the front of `wire` (POP3 wire form) to `out`
// without their byte-stuffing; true when the line "." that ends the message
// was among them (it is consumed, not copied).
bool TakeLines(std::string& wire, std::string& out)
{
    std::size_t at = 0;
    bool end = false;
    for (;;) {
        const std::size_t eol = wire.find("\r\n", at);
        if (eol == std::string::npos)
            break;
        if (eol == at + 1 && wire[at] == '.') {
            at = eol + 2;
            end = true;
            break;
        }
        const std::size_t from = at + (wire[at] == '.' ? 1 : 0);
        out.append(wire, from, eol + 2 - from);
        at = eol + 2;
    }
    wire.erase(0, at);
    return end;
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
    std::string ehlo;
    Expect(out.Reply(&ehlo), "250", "EHLO");
    const bool pipelining = !lockstep && Offers(ehlo, "PIPELINING");
    const bool chunking = pipelining && Offers(ehlo, "CHUNKING");
    const std::string mail = std::string("MAIL FROM:<") + argv[7] + ">\r\n";
    const std::string rcpt = std::string("RCPT TO:<") + argv[8] + ">\r\n";
    const std::string data = "DATA\r\n";
    const std::string envelope = mail + rcpt + data;

    Pending replies(out);
    std::string send;
    for (long i = 1; i <= count; ++i) {
        if (lockstep)
            WriteAll(pop, "RETR " + std::to_string(i) + "\r\n");
        Expect(in.Line(), "+OK", "RETR");
        if (chunking) {
            // MAIL, RCPT and the chunks go out as the lines arrive; replies
            // are read as they come, waited for only when many are due.
            send = mail + rcpt;
            replies.Add("250", "MAIL FROM");
            replies.Add("250", "RCPT TO");
            for (;;) {
                std::string lines;
                const bool end = TakeLines(in.buf, lines);
                if (!lines.empty() || end) {
                    send += "BDAT " + std::to_string(lines.size()) + (end ? " LAST\r\n" : "\r\n");
                    send += lines;
                    replies.Add("250", end ? "BDAT LAST" : "BDAT", end);
                    WriteAll(smtp, send);
                    send.clear();
                    if (replies.Size() > kRepliesInFlight)  // a message of many chunks
                        replies.ReadArrived(kRepliesInFlight);
                }
                if (end)
                    break;
                in.Fill();
            }
            replies.ReadArrived(kRepliesInFlight);
        } else {
            if (!pipelining) {
                WriteAll(smtp, mail);
                Expect(out.Reply(), "250", "MAIL FROM");
                WriteAll(smtp, rcpt);
                Expect(out.Reply(), "250", "RCPT TO");
                WriteAll(smtp, data);
                Expect(out.Reply(), "354", "DATA");
            } else {
                // This message's envelope went out behind the end of data of
                // the one before (or goes now, for the first).
                if (i == 1) {
                    WriteAll(smtp, envelope);
                    replies.Add("250", "MAIL FROM");
                    replies.Add("250", "RCPT TO");
                    replies.Add("354", "DATA");
                }
                replies.ReadUntil(0);
            }
            // The message ends with the line "." : CR LF "." CR LF, or "." CR LF
            // at its very start (a message without lines).
            bool first = true;  // nothing of this message forwarded yet
            std::size_t last = 0;  // bytes up to and with the end of data
            for (;;) {
                if (first && in.buf.size() < 3) {
                    in.Fill();
                    continue;
                }
                if (first && in.buf.compare(0, 3, ".\r\n") == 0) {
                    last = 3;
                    break;
                }
                const std::size_t end = in.buf.find("\r\n.\r\n");
                if (end != std::string::npos) {
                    last = end + 5;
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
            send.assign(in.buf, 0, last);
            in.buf.erase(0, last);
            if (pipelining) {
                replies.Add("250", "end of data", true);
                if (i < count) {
                    send += envelope;
                    replies.Add("250", "MAIL FROM");
                    replies.Add("250", "RCPT TO");
                    replies.Add("354", "DATA");
                }
                WriteAll(smtp, send);
            } else {
                WriteAll(smtp, send);
                replies.Add("250", "end of data", true);
                replies.ReadUntil(0);
            }
        }
        if (lockstep)
            WriteAll(pop, "DELE " + std::to_string(i) + "\r\n");
        Expect(in.Line(), "+OK", "DELE");
    }
    replies.ReadUntil(0);
    const long accepted = replies.accepted;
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
