// Micro-benchmarks of the hot paths: the POP3 line splitter and the message
// reader on a large message, the SMTP data writer (dot-stuffing), the base64
// and quoted-printable encoders, a UIDL listing of many lines through the
// POP3 component on loopback, and the reload of an INI file with many keys.
// Sizes come in pairs (x and 10x) so that a step that is not linear shows.
#include "pop3/GetMail.h"
#include "pop3/MessageReader.h"
#include "pop3/Pop3Reply.h"
#include "smtp/ContentEncoders.h"
#include "smtp/DataWriter.h"
#include "support/host/EventLoop.h"
#include "support/host/IniFile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace fervane;

// Deterministic bytes of a printable kind.
std::string TextBytes(std::size_t size, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:-";
    std::string s(size, ' ');
    for (char& c : s)
        c = alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

std::string RandomBytes(std::size_t size)
{
    std::mt19937 rng(11);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Lines of text with CR LF, some beginning with ".", about `size` bytes.
std::string TextMessage(std::size_t size)
{
    std::string text = TextBytes(size);
    std::string out;
    out.reserve(size + size / 30);
    for (std::size_t at = 0; at < text.size(); at += 76) {
        if ((at / 76) % 50 == 0)
            out += '.';
        out.append(text, at, 76);
        out += "\r\n";
    }
    return out;
}

// A message of about `size` bytes: headers, a text part and a base64
// attachment, each line already without CR LF (what the reader is given).
std::vector<std::string> AttachmentMessageLines(std::size_t size)
{
    std::vector<std::string> lines = {"From: Bench <bench@src.test>", "To: dest@dest.test", "Subject: large",
                                      "MIME-Version: 1.0",
                                      "Content-Type: multipart/mixed; boundary=\"b1\"", "", "--b1",
                                      "Content-Type: text/plain", "", "See the attachment.", "--b1",
                                      "Content-Type: application/octet-stream; name=\"data.bin\"",
                                      "Content-Transfer-Encoding: base64",
                                      "Content-Disposition: attachment; filename=\"data.bin\"", ""};
    const std::string raw = RandomBytes(size / 4 * 3);
    const std::string b64 = smtp::Base64(raw);
    for (std::size_t at = 0; at < b64.size(); at += 76)
        lines.push_back(b64.substr(at, 76));
    lines.push_back("--b1--");
    return lines;
}

void BM_LineSplitter(benchmark::State& state)
{
    const std::string wire = TextMessage(static_cast<std::size_t>(state.range(0)));
    std::string line;
    for (auto _ : state) {
        pop3::TLineSplitter splitter;
        std::size_t lines = 0;
        for (std::size_t at = 0; at < wire.size(); at += 64 * 1024) {
            splitter.Feed(std::string_view(wire).substr(at, 64 * 1024));
            while (splitter.NextLine(line))
                ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_LineSplitter)->Arg(5 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

void BM_MessageReader(benchmark::State& state)
{
    const std::vector<std::string> lines = AttachmentMessageLines(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (const std::string& l : lines)
        bytes += l.size() + 2;
    char dir[] = "/tmp/fervane-bench-XXXXXX";
    if (!::mkdtemp(dir))
        state.SkipWithError("no temporary folder");
    std::string from, to, subject, date, uidl, id;
    std::vector<std::string> text;
    pop3::TMIMEAttachment attachment;
    pop3::TMessageReader reader({&from, &to, &subject, &date, &uidl, &id, &text, &attachment});
    const std::string part = std::string(dir) + "/part.bin";
    reader.OnAttachmentGetLocation = [&](pop3::TMIMEAttachment& a) { a.Location = part; };
    for (auto _ : state) {
        text.clear();
        reader.LinesCleared();
        reader.Begin();
        for (const std::string& l : lines)
            reader.Line(l);
        reader.End();
    }
    std::remove(part.c_str());
    ::rmdir(dir);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MessageReader)->Arg(5 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

void BM_DataWriter(benchmark::State& state)
{
    // A stored message in 64 KB blocks, as it is read from its file.
    const std::string content = TextMessage(static_cast<std::size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        smtp::TDataWriter writer(out);
        for (std::size_t at = 0; at < content.size(); at += 64 * 1024) {
            writer.Write(std::string_view(content).substr(at, 64 * 1024));
            if (out.size() > 1 << 20)
                out.clear();  // the socket took it
        }
        writer.Finish();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_DataWriter)->Arg(5 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

void BM_Base64(benchmark::State& state)
{
    const std::string raw = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        smtp::TBase64LineEncoder encoder;
        std::size_t out = 0;
        auto sink = [&out](std::string_view line) { out += line.size() + 2; };
        for (std::size_t at = 0; at < raw.size(); at += smtp::TBase64LineEncoder::kBlockBytes)
            encoder.Feed(std::string_view(raw).substr(at, smtp::TBase64LineEncoder::kBlockBytes), sink);
        encoder.Finish(sink);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64)->Arg(5 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintable(benchmark::State& state)
{
    // Mostly text with some 8-bit bytes, as a composed body in another language.
    std::string text = TextMessage(static_cast<std::size_t>(state.range(0)));
    for (std::size_t at = 13; at < text.size(); at += 97)
        text[at] = static_cast<char>(0xE9);
    for (auto _ : state) {
        smtp::TQuotedPrintableEncoder encoder;
        std::size_t out = 0;
        for (std::size_t at = 0; at < text.size(); at += 64 * 1024)
            out += encoder.Encode(std::string_view(text).substr(at, 64 * 1024)).size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QuotedPrintable)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// A POP3 server on loopback that answers one session per accept: CAPA, login, a
// UIDL listing of `count` lines, QUIT. Runs in a thread of its own.
class ListingServer {
public:
    // `stallMs`: how long the server waits before it answers UIDL.
    explicit ListingServer(int count, int stallMs = 0) : listing_("+OK\r\n"), stallMs_(stallMs)
    {
        for (int i = 1; i <= count; ++i)
            listing_ += std::to_string(i) + " " + Id(i) + "\r\n";
        listing_ += ".\r\n";
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ListingServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    static std::string Id(int i)
    {
        char id[32];
        std::snprintf(id, sizeof id, "%08X%08X", i, 0x5F3A1B2Cu);
        return id;
    }
    std::uint16_t port() const { return port_; }

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            Session(c);
            ::close(c);
        }
    }
    void Session(int c)
    {
        Send(c, "+OK ready\r\n");
        std::string in;
        char buf[4096];
        for (;;) {
            std::size_t at;
            while ((at = in.find("\r\n")) == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 10000) <= 0)
                    return;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    return;
                in.append(buf, static_cast<std::size_t>(n));
            }
            const std::string line = in.substr(0, at);
            in.erase(0, at + 2);
            if (line.rfind("UIDL", 0) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs_));
                Send(c, listing_);
            }
            else if (line.rfind("CAPA", 0) == 0)
                Send(c, "+OK\r\nUSER\r\nUIDL\r\n.\r\n");  // a list ends with its own line
            else if (line.rfind("QUIT", 0) == 0) {
                Send(c, "+OK bye\r\n");
                return;
            } else
                Send(c, "+OK\r\n");
        }
    }
    static void Send(int c, const std::string& s)
    {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::write(c, s.data() + done, s.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string listing_;
    int stallMs_ = 0;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A session whose listing holds `count` ids, all of them known but the last
// one in ten: the component must decide for each id whether it is new. The
// new ones are not fetched (the server would refuse RETR): every id is known.
void BM_UidlListing(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ListingServer server(count);
    std::vector<std::string> known;
    known.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i)
        known.push_back(ListingServer::Id(i));
    pop3::GetMail gm;
    gm.SetMail_Server("127.0.0.1");
    gm.Mail_Port = server.port();
    gm.User_ID = "bench";
    gm.User_Password = "bench";
    gm.TimeoutConnect = 30;
    bool done = false;
    gm.OnDone = [&done](pop3::GetMail&) { done = true; };
    for (auto _ : state) {
        gm.UID_List = known;
        done = false;
        gm.SetMail_Action(pop3::TGetMailAction::Get_Mail);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until)
            host::WaitMessageFor(100);
        if (!done || gm.UID_List.size() != known.size()) {
            state.SkipWithError("the session did not end with the whole listing");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_UidlListing)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A session with a server that stalls for a second before its listing: the
// CPU time is what the wait costs (near zero when the component blocks).
void BM_StalledServer(benchmark::State& state)
{
    ListingServer server(1, static_cast<int>(state.range(0)));
    pop3::GetMail gm;
    gm.SetMail_Server("127.0.0.1");
    gm.Mail_Port = server.port();
    gm.User_ID = "bench";
    gm.User_Password = "bench";
    gm.TimeoutConnect = 30;
    bool done = false;
    gm.OnDone = [&done](pop3::GetMail&) { done = true; };
    for (auto _ : state) {
        gm.UID_List = {ListingServer::Id(1)};
        done = false;
        gm.SetMail_Action(pop3::TGetMailAction::Get_Mail);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < until)
            host::WaitMessageFor(100);
        if (!done || gm.Last_Error != pop3::GetMailError::No_Error) {
            state.SkipWithError("the session did not end well");
            break;
        }
    }
}
BENCHMARK(BM_StalledServer)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Reading a waiting list back from an INI file with `count` keys, the way a
// mailbox loads its list before forwarding, and one rewrite of that list.
void BM_IniReload(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    char dir[] = "/tmp/fervane-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/bench.ini";
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back(std::string(dir) + "/Mailbox/22Dec26" + std::to_string(1000 + i) + ".eml");
    host::IniFile ini(path);
    ini.WriteString("Main Options", "SMTP Server", "127.0.0.1");
    ini.WriteNumberedList("bench - 127.0.0.1", "Message", list);
    for (auto _ : state) {
        std::vector<std::string> back = ini.ReadNumberedList("bench - 127.0.0.1", "Message");
        if (back.size() != list.size()) {
            state.SkipWithError("list read back differs");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    std::remove(path.c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_IniReload)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_IniListRewrite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    char dir[] = "/tmp/fervane-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/bench.ini";
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back(std::string(dir) + "/Mailbox/22Dec26" + std::to_string(1000 + i) + ".eml");
    host::IniFile ini(path);
    ini.WriteNumberedList("bench - 127.0.0.1", "Message", list);
    for (auto _ : state) {
        if (!ini.Update([&](host::IniDocument& doc) {
                doc.SetNumberedList("bench - 127.0.0.1", "Message", list);
                return true;
            })) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    std::remove(path.c_str());
    ::rmdir(dir);
}
BENCHMARK(BM_IniListRewrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The POP3 component runs on the event loop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
