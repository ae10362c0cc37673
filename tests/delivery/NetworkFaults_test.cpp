// Network faults against the real mailbox steps with the real components: a
// server that drops, resets or stalls the connection at the points where a
// message could be lost or sent twice, sends NUL bytes, bare LF, one byte per
// packet, a reply that never ends, or a line of 256 MiB. In every case the
// session ends within seconds with one done notice, nothing is deleted on the
// server that is not safely stored, and a message leaves the waiting list only
// once the SMTP server has accepted it.
#include "tests/delivery/ForwardFixture.h"

#include "pop3/GetMail.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "support/host/DateTime.h"
#include "support/host/Files.h"
#include "tests/fixtures/ScriptedServer.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace fervane::delivery {
namespace {



// N counts the literal's closing NUL, so N - 1 is the text's own length and NUL bytes inside it
// survive: "a\0b" has N = 4 and gives 3 bytes. Building the string from a plain char pointer would
// stop at the first NUL.
template <std::size_t N>
std::string Bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}


// The resident size of the whole process, so what a server thread in the same process holds is
// counted too. Gives 0 when /proc/self/statm cannot be opened or parsed.
long ResidentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The file counts in pages: the first number is the total size, read just to get to the
        // second, the resident part.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Lines the server received that begin with `word`.
int Commands(const std::vector<std::string>& lines, const std::string& word)
{
    int n = 0;
    // rfind from position 0 can match at the line's start alone, which makes it a prefix test; the
    // comparison adds 1 or 0. "DELE" therefore counts "DELE 1" but not a line with DELE further
    // on.
    for (const auto& line : lines)
        n += line.rfind(word, 0) == 0;
    return n;
}

// A loopback server on a thread of its own for the one case a scripted
// server cannot play: after a few canned replies it streams `streamBytes`
// bytes without a line end, generated as it goes (never held), until the
// client goes away. Each step reads lines until one equals `until` ("*":
// any line) and then sends `reply`.
class StreamingServer {
public:
    struct Step {
        // Compared with the received line after its line end is taken off; other lines that come
        // first are recorded and skipped.
        std::string until;
        // Sent exactly as written, so it carries its own CRLFs and may hold several lines; an
        // empty one sends nothing.
        std::string reply;
    };

    // After the stream: `tail`, then the `after` steps.
    StreamingServer(std::string greeting, std::vector<Step> steps, std::string streamHead, long long streamBytes,
                    std::string tail = {}, std::vector<Step> after = {})
        : greeting_(std::move(greeting)), steps_(std::move(steps)), head_(std::move(streamHead)), bytes_(streamBytes),
          tail_(std::move(tail)), after_(std::move(after))
    {
        // The socket is bound and listening before the constructor returns, so a client may
        // connect at once, even if the thread has not reached accept yet.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Port 0 in the address lets the kernel choose a free one, which getsockname then reads
        // back. If one of the three calls fails, port_ stays 0, and that is what the tests check
        // for.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
        // Started last, because run() uses the listener and the members set above.
        thread_ = std::thread([this] { run(); });
    }
    // The shutdown wakes the thread if it still sits in accept because no client came; without it
    // the join could wait forever.
    ~StreamingServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        // Joined before the listener is closed, so the thread cannot use a descriptor number that
        // has already been given to something else.
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    long long streamed() const { return streamed_; }
    // Waits (bounded) until the server's side of the session is over. Only
    // then is streamed() final: a send the client cuts short returns (and is
    // counted) after the client may already have seen its first bytes, given
    // up and finished.
    bool waitEnded(int ms) const
    {
        // Polls the flag in steps of about a millisecond; a sleep may take longer, so the bound is
        // approximate.
        for (int waited = 0; !ended_ && waited < ms; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ended_;
    }
    std::vector<std::string> lines() const
    {
        // Returns a copy made under the lock, as the server thread may be appending at the same
        // moment.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void run()
    {
        serve();
        // Set on whichever way serve() returns, a failed accept included, so waitEnded() does not
        // depend on how the session went.
        ended_ = true;
    }
    // Plays one session in a fixed order: greeting, steps, head, stream, tail, the later steps,
    // then reading until the client closes or goes quiet. `up` turns false at the first failed
    // read or send and makes the remaining steps fall through.
    void serve()
    {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        timeval tv{10, 0};  // a client that goes quiet cannot hold the thread
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        bool up = sendAll(fd, greeting_);
        // Shared by every read of this session: one recv may bring several lines, and what follows
        // the first must be there for the next step.
        std::string buffer;
        auto play = [&](const std::vector<Step>& steps) {
            for (const Step& step : steps) {
                if (!up)
                    break;
                // Reads on past lines that do not match. This is how a step waiting for "." passes
                // over the lines of a whole mail message.
                for (;;) {
                    std::string line;
                    if (!readLine(fd, buffer, line)) {
                        up = false;
                        break;
                    }
                    if (step.until == "*" || line == step.until)
                        break;
                }
                up = up && sendAll(fd, step.reply);
            }
        };
        play(steps_);
        // The head has no line end, so it and the stream after it form one single line for the
        // client.
        if (up && sendAll(fd, head_)) {
            // 256 MiB is exactly 4096 of these chunks, so a stream taken in full counts exactly
            // the size asked for. A size that is no multiple of 64 KiB would be overshot, since
            // whole chunks are sent.
            std::string chunk(64 * 1024, 'x');
            // Counted as the socket takes them: a client that gives up inside
            // the first chunk has still been sent part of the line.
            while (streamed_ < bytes_ && sendAll(fd, chunk, &streamed_)) {
            }
            // The tail goes out only after the full stream. An empty tail counts as sent, and if
            // the client left early play() finds `up` false and does nothing.
            up = streamed_ >= bytes_ && sendAll(fd, tail_);
            play(after_);
        }
        // Whatever the client sends after the stream (QUIT, DELE) is recorded.
        std::string line;
        // The loop needs no body because readLine() itself records what it reads.
        while (readLine(fd, buffer, line)) {
        }
        ::close(fd);
    }
    // Repeats send until the bytes are gone, as the socket may take just part of them.
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    bool sendAll(int fd, std::string_view bytes, std::atomic<long long>* sent = nullptr)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            // Added after each partial send, not at the end, so bytes taken before a failure are
            // counted.
            if (sent)
                *sent += n;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Takes one line out of `buffer`, receiving more when it holds no complete one. False means
    // the client closed, an error, the 10-second receive limit or too many reads; an unfinished
    // line stays in the buffer and is not recorded.
    bool readLine(int fd, std::string& buffer, std::string& line)
    {
        for (int reads = 0; reads < 100000; ++reads) {
            const auto lf = buffer.find('\n');
            if (lf != std::string::npos) {
                // Drops the LF and one CR before it: for "DATA\r\n" the LF is at 5 and the CR at
                // 4, so 4 characters remain. The lf > 0 test keeps a line that is a lone LF from
                // looking in front of the buffer.
                line = buffer.substr(0, lf > 0 && buffer[lf - 1] == '\r' ? lf - 1 : lf);
                buffer.erase(0, lf + 1);
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                return true;
            }
            char block[4096];
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0)
                return false;
            buffer.append(block, static_cast<std::size_t>(n));
        }
        return false;
    }

    std::string greeting_;
    std::vector<Step> steps_;
    std::string head_;
    long long bytes_;
    std::string tail_;
    std::vector<Step> after_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<long long> streamed_{0};
    std::atomic<bool> ended_{false};
    // Guards lines_, which the server thread fills while a test reads it; the counter and the end
    // flag are atomics and need no lock. Mutable so that the const lines() can take it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

constexpr long long k256MiB = 256LL * 1024 * 1024;
// A quarter of the streamed line: a client that kept the line whole would go well past it, while
// ordinary buffers fit.
constexpr long k64MiB = 64L * 1024 * 1024;

// Waits for `done` while sampling the resident size; returns the growth
// over the size before the wait.
long PeakGrowthWhile(const std::function<bool()>& done, int ms)
{
    // The peak starts at the size before the wait, so the result cannot be negative. Samples come
    // from a timer, which fires only while this thread handles events; one more reading after the
    // wait covers the end.
    const long before = ResidentBytes();
    long peak = before;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, ResidentBytes()); });
    sampler.start();
    WaitUntil(done, ms);
    peak = std::max(peak, ResidentBytes());
    return peak - before;
}

// --- Download ------------------------------------------------------------------

class DownloadFaults : public ForwardFixture {
protected:
    void SetUp() override
    {
        ForwardFixture::SetUp();
        // The fixed clock is set through a free function, not on an object of this test, so
        // TearDown() has to release it or later tests would run with it.
        host::SetFixedClock(QDateTime(QDate(1999, 12, 21), QTime(14, 3, 5)));
        // Counts the notices instead of setting a flag, so that RunSession() can tell one from
        // two.
        context.Download.Done = [this](GetMail&) { ++done; };
        pop.FServer = "127.0.0.1";
        pop.FUserID = "joe";
        pop.FPassword = "pw";
        pop.FUseLog = false;
        pop.FToAddresses = {"dest@example.org"};
    }
    void TearDown() override
    {
        host::SetFixedClock(std::nullopt);
        ForwardFixture::TearDown();
    }
    // One session; false when it did not end with exactly one done notice
    // within the bound.
    bool RunSession(std::uint16_t port, int timeoutSeconds)
    {
        pop.FPort = port;
        pop.FTimeout = timeoutSeconds;
        // Cleared before the start, or a notice from the table's previous row would end the wait
        // at once.
        done = 0;
        StartDownload(context, pop, gm);
        // Allows 8 seconds, less than the 10-second timeout of many rows. Those rows must end by
        // what the server does; a session that merely ran into its timeout would fail here.
        const bool ended = WaitUntil([&] { return !pop.Busy() && done > 0; }, 8000);
        // A late second notice would show here.
        WaitUntil([] { return false; }, 150);
        return ended && done == 1 && !pop.Busy();
    }
    std::vector<std::string> StoredContents() const
    {
        std::vector<std::string> out;
        for (const auto& path : pop.FMessages)
            out.push_back(ReadFileBytes(path));
        return out;
    }
    std::vector<std::string> Known() const
    {
        std::vector<std::string> ids;
        store::LoadKnownIds(store::KnownIdsFileName(pop.DisplayName()), ids);
        return ids;
    }

    GetMail gm;
    mailboxes::TPOP3Box pop;
    int done = 0;
};

// Stops at UIDL with no reply, so that each case can append its own answer to the listing.
const std::vector<std::string> kLogin = {"S: +OK ready", "C: USER joe", "S: +OK", "C: PASS pw", "S: +OK in", "C: UIDL"};
const std::vector<std::string> kTwoListed = {"S: +OK", "S: 1 u1", "S: 2 u2", "S: ."};
// Fetches message 1 completely, up to the accepted DELE, so that a fault added after it strikes
// with one message already stored.
const std::vector<std::string> kFirstFetched = {"C: RETR 1", "S: +OK", "S: Subject: m1", "S: ", "S: body 1", "S: .",
                                                "C: DELE 1", "S: +OK"};
// The lines of kFirstFetched between the status line and the final dot, joined with CRLF.
const std::string kFirstStored = "Subject: m1\r\n\r\nbody 1\r\n";

// Turns server lines into the form used for one byte per packet: "S: +OK" becomes "S~ +OK". Lines
// with another prefix, such as "C: " or "R: ", pass unchanged.
std::vector<std::string> Trickled(const std::vector<std::string>& script)
{
    std::vector<std::string> out;
    for (const auto& line : script)
        out.push_back(line.rfind("S: ", 0) == 0 ? "S~ " + line.substr(3) : line);
    return out;
}

struct DownloadCase {
    const char* name;
    std::vector<std::string> script;
    int timeout;                      // seconds
    std::vector<std::string> stored;  // contents of the stored messages
    // Ids in the known-ids file afterwards. An id is expected as soon as its message is stored,
    // even if the answer to DELE was lost.
    std::vector<std::string> known;
    std::optional<GetMailError> error;  // nothing: any error
    bool quit;           // the session ended with QUIT
};

TEST_F(DownloadFaults, TableOfServerFaults)
{
    // 50000 complete lines without the closing dot: data arrives, but the listing is not finished.
    std::string endless = "+OK\r\n";
    for (int i = 1; i <= 50000; ++i)
        endless += std::to_string(i) + " id-" + std::to_string(i) + "\r\n";
    // In these rows "X" stands for a drop, "A" for a reset and "H" for a stall. Two results are
    // easy to misread. In the bare LF row, ".\n\r\n" is not the end mark but a line starting with
    // a dot, so the dot goes and "\n\r\n" is stored. In the last row a status line ending in LF
    // alone is not taken as complete, so the session times out.
    const std::vector<DownloadCase> cases = {
        {"dropped mid-RETR", Cat(Cat(Cat(kLogin, kTwoListed), kFirstFetched), {"C: RETR 2", "S: +OK", "S: Subject: m2", "X"}),
         10, {kFirstStored}, {"u1"}, GetMailError::Premature_Disconnect, false},
        {"reset mid-RETR", Cat(Cat(Cat(kLogin, kTwoListed), kFirstFetched), {"C: RETR 2", "S: +OK", "S: Subject: m2", "A"}),
         10, {kFirstStored}, {"u1"}, std::nullopt, false},
        {"dropped after the last line, before the final dot",
         Cat(Cat(kLogin, kTwoListed), {"C: RETR 1", "S: +OK", "S: Subject: m1", "S: ", "S: body 1", "X"}), 10, {}, {},
         GetMailError::Premature_Disconnect, false},
        {"dropped before the answer to DELE", Cat(Cat(kLogin, kTwoListed), Cat({"C: RETR 1", "S: +OK", "S: Subject: m1", "S: ",
                                                                                "S: body 1", "S: .", "C: DELE 1", "X"}, {})),
         10, {kFirstStored}, {"u1"}, GetMailError::Premature_Disconnect, false},
        {"stalls mid-RETR", Cat(Cat(Cat(kLogin, kTwoListed), kFirstFetched), {"C: RETR 2", "S: +OK", "S: Subject: m2", "H"}),
         1, {kFirstStored}, {"u1"}, GetMailError::Timed_Out, false},
        {"stalls before the greeting", {"H"}, 1, {}, {}, GetMailError::Timed_Out, false},
        {"listing that stalls", Cat(kLogin, {"S: +OK", "S: 1 u1", "S: 2 u2", "H"}), 1, {}, {}, GetMailError::Timed_Out, false},
        {"listing of 50000 lines that never ends", Cat(kLogin, {"R: " + endless, "H"}), 1, {}, {}, GetMailError::Timed_Out,
         false},
        {"NUL bytes in status line and message",
         Cat(kLogin, {"R: +OK\\0 listing\\r\\n1 u1\\r\\n.\\r\\n", "C: RETR 1", "R: +OK \\0\\r\\nSubject: n\\0ul\\r\\n\\r\\nbo\\0dy\\0\\r\\n.\\r\\n",
                      "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         10, {Bytes("Subject: n\0ul\r\n\r\nbo\0dy\0\r\n")}, {"u1"}, GetMailError::No_Error, true},
        {"one byte per packet", Trickled(Cat(Cat(Cat(kLogin, {"S: +OK", "S: 1 u1", "S: ."}), kFirstFetched), {"C: QUIT", "S: +OK", "X"})),
         10, {kFirstStored}, {"u1"}, GetMailError::No_Error, true},
        {"bare LF and CR inside a message",
         Cat(kLogin, {"S: +OK", "S: 1 u1", "S: .", "C: RETR 1", "R: +OK\\r\\nSubject: x\\r\\n\\r\\nline\\none\\rtwo\\n\\r\\n.\\n\\r\\n.\\r\\n",
                      "C: DELE 1", "S: +OK", "C: QUIT", "S: +OK", "X"}),
         10, {"Subject: x\r\n\r\nline\none\rtwo\n\r\n\n\r\n"}, {"u1"}, GetMailError::No_Error, true},
        {"bare LF replies", {"R: +OK ready\\n", "H"}, 1, {}, {}, GetMailError::Timed_Out, false},
    };
    // The rows share one mailbox, so its stored files, its list and its known ids are removed
    // first; otherwise "u1" from an earlier row would still show in Known().
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& path : pop.FMessages)
            host::DeleteFile(path);
        pop.FMessages.clear();
        host::DeleteFile(store::KnownIdsFileName(pop.DisplayName()));
        ScriptedServer server;
        server.addScript(Script(c.script));
        ASSERT_TRUE(server.listen());

        ASSERT_TRUE(RunSession(server.port(), c.timeout)) << "done notices: " << done;
        if (c.error)
            EXPECT_EQ(gm.Last_Error, *c.error);
        else
            EXPECT_NE(gm.Last_Error, GetMailError::No_Error);
        EXPECT_TRUE(server.mismatches().empty()) << server.report();
        EXPECT_EQ(StoredContents(), c.stored);
        // The list in the settings must agree with the one in memory, or a restart would lose or
        // repeat messages.
        EXPECT_EQ(InProgramHome(setup->ConfigIni->ReadNumberedList(pop.DisplayName(), settings::kMessage)),
                  pop.FMessages);
        EXPECT_EQ(StoredFiles().size(), c.stored.size()) << "no part file, nothing unlisted";
        EXPECT_EQ(Known(), c.known);
        const auto received = server.receivedLines(0);
        // A deletion is asked only for a stored message, and committed only by QUIT.
        EXPECT_LE(Commands(received, "DELE"), static_cast<int>(c.stored.size()));
        EXPECT_EQ(Commands(received, "QUIT") == 1, c.quit) << server.report();
    }
}

// A line far over the line limit is stored in pieces, byte for byte, and
// never held whole; the session goes on to its DELE and QUIT.
TEST_F(DownloadFaults, LineOf256MiBInAMessageIsStoredWithinBoundedMemory)
{
    // The named steps keep to the session's order, while each "*" takes whatever line comes next.
    // The tail ends the long line, adds a line holding one stuffed dot and closes the message, so
    // the stored file is "Subject: ", the x's and "\r\n.\r\n".
    StreamingServer server("+OK ready\r\n",
                           {{"CAPA", "-ERR\r\n"}, {"*", "+OK\r\n"}, {"*", "+OK\r\n"}, {"UIDL", "+OK\r\n1 u1\r\n.\r\n"},
                            {"RETR 1", "+OK\r\n"}},
                           ".Subject: ", k256MiB, "\r\n..\r\n.\r\n", {{"DELE 1", "+OK\r\n"}, {"QUIT", "+OK\r\n"}});
    ASSERT_NE(server.port(), 0);
    pop.FPort = server.port();
    pop.FTimeout = 10;
    StartDownload(context, pop, gm);
    const long growth = PeakGrowthWhile([&] { return !pop.Busy() && done > 0; }, 60000);
    ASSERT_FALSE(pop.Busy());
    EXPECT_EQ(done, 1);
    EXPECT_LT(growth, k64MiB) << "resident size grew by " << growth;
    EXPECT_EQ(gm.Last_Error, GetMailError::No_Error);
    // Equality shows that the client read on to the end of the line and did not give up partway.
    EXPECT_EQ(server.streamed(), k256MiB);
    ASSERT_EQ(pop.FMessages.size(), 1u);
    EXPECT_EQ(Known(), std::vector<std::string>{"u1"});
    // The stuffing of the line's first dot undone, nothing else changed.
    std::ifstream in(pop.FMessages[0], std::ios::binary);
    std::string head(9, '\0');
    in.read(head.data(), 9);
    EXPECT_EQ(head, "Subject: ");
    std::vector<char> block(1 << 20);
    long long xs = 0;
    bool onlyX = true;
    std::string rest;
    // The last read comes up short and fails the stream, yet has delivered bytes; gcount() keeps
    // the loop going for them and ends it on the next turn.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        // How many of the x's can still be in this block. After the 9-byte head, 256 blocks of 1
        // MiB hold exactly the x's; the next read brings the last 5 bytes, `take` is 0 and they go
        // to `rest`.
        const size_t take = static_cast<size_t>(std::min<long long>(static_cast<long long>(n), k256MiB - xs));
        onlyX = onlyX && std::all_of(block.begin(), block.begin() + static_cast<long>(take), [](char c) { return c == 'x'; });
        xs += static_cast<long long>(take);
        rest.append(block.data() + take, n - take);
    }
    EXPECT_EQ(xs, k256MiB);
    EXPECT_TRUE(onlyX);
    EXPECT_EQ(rest, "\r\n.\r\n");
    // The server thread records QUIT on its own time, perhaps after the client is done. The result
    // is not checked here because the two counts below fail if it did not arrive.
    WaitUntil([&] { return !server.lines().empty() && server.lines().back() == "QUIT"; }, 3000);
    EXPECT_EQ(Commands(server.lines(), "DELE"), 1);
    EXPECT_EQ(Commands(server.lines(), "QUIT"), 1);
}

// --- Forwarding ----------------------------------------------------------------

const std::string kStored = "From: ann@example.org\r\nTo: joe@pop.example.test\r\nSubject: s\r\n\r\nbody\r\n.dot\r\nlast";

// The dialogue up to the go-ahead for the data, with replies for a sender and two recipients. A
// case adds what happens from the first data line on.
std::vector<std::string> Envelope()
{
    return {"S: 220 ready", "C: *", "S: 250 hello", "C: *", "S: 250 sender ok", "C: *", "S: 250 rcpt ok",
            "C: *", "S: 250 rcpt ok", "C: DATA", "S: 354 go on"};
}

struct ForwardCase {
    const char* name;
    std::vector<std::string> script;
    // Whether the client got the final 250. It decides which half of the checks applies: the
    // message gone from the list, or still waiting unchanged.
    bool accepted;
};

using ForwardFaults = ForwardFixture;

TEST_F(ForwardFaults, TableOfServerFaults)
{
    // The two rows around the final 250 mark the border: a drop before it leaves the message
    // waiting, a drop after it counts as sent although no QUIT was exchanged. Unlike the POP3
    // table, replies ending in a bare LF are accepted here.
    const std::vector<ForwardCase> cases = {
        {"dropped mid-DATA", Cat(Envelope(), {"C: *", "X"}), false},
        {"reset mid-DATA", Cat(Envelope(), {"C: *", "A"}), false},
        {"dropped right before the final 250", Cat(Envelope(), {"U: .", "X"}), false},
        {"dropped right after the final 250", Cat(Envelope(), {"U: .", "S: 250 queued", "X"}), true},
        {"stalls after the end of data", Cat(Envelope(), {"U: .", "H"}), false},
        {"stalls before the greeting", {"H"}, false},
        {"multi-line greeting that never ends", {"S: 220-ready", "S: 220-still", "S: 220-more", "H"}, false},
        {"one byte per packet", Trickled(Cat(Envelope(), {"U: .", "S: 250 queued", "C: QUIT", "S: 221 bye"})), true},
        {"bare LF replies",
         {"R: 220 ready\\n", "C: *", "R: 250 hello\\n", "C: *", "R: 250 ok\\n", "C: *", "R: 250 ok\\n", "C: *",
          "R: 250 ok\\n", "C: DATA", "R: 354 go\\n", "U: .", "R: 250 queued\\n", "C: QUIT", "R: 221 bye\\n"},
         true},
        {"NUL bytes in replies", Cat(Envelope(), {"U: .", "R: 250 qu\\0eued\\r\\n", "C: QUIT", "S: 221 bye"}), true},
    };
    SetOption(settings::kSMTPTimeout, "1");
    SetOption(settings::kBackupMessages, "0");
    // Makes the session end with the QUIT that the scripts of the successful rows expect.
    mail.KeepConnectionOpen = false;
    mail.DataEndWaitSeconds = 2;  // the long wait for the end-of-data reply, shortened
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup->FailedServers.clear();  // as at the start of each phase
        ScriptedServer server;
        server.addScript(Script(c.script));
        ASSERT_TRUE(server.listen());
        UseServer(server.host(), server.port());
        windowDone = 0;
        count = 0;
        const auto files = StoreMessages({kStored});
        Forward(context, box, mail, count);
        EXPECT_FALSE(box.Busy());
        EXPECT_EQ(windowDone, 1) << "one done notice for the one session";
        EXPECT_TRUE(server.mismatches().empty()) << server.report();
        if (c.accepted) {
            EXPECT_EQ(count, 1);
            EXPECT_TRUE(box.FMessages.empty());
            EXPECT_TRUE(ListedOnDisk().empty());
            EXPECT_FALSE(host::FileExists(files[0]));
            const std::string data = server.received(0);
            // kStored holds ".dot" and ends without a line end; on the wire the dot is doubled and
            // "last" gets its CRLF before the closing dot.
            EXPECT_NE(data.find("\r\n\r\nbody\r\n..dot\r\nlast\r\n.\r\n"), std::string::npos)
                << fixtures::Printable(data);
            continue;
        }
        EXPECT_EQ(count, 0);
        EXPECT_EQ(box.FMessages, files);
        EXPECT_EQ(ListedOnDisk(), files);
        EXPECT_EQ(ReadFileBytes(files[0]), kStored);

        // The next cycle sends it, once.
        ScriptedServer next;
        next.addScript(Script(Cat(Envelope(), {"U: .", "S: 250 queued", "C: QUIT", "S: 221 bye"})));
        ASSERT_TRUE(next.listen());
        UseServer(next.host(), next.port());
        setup->FailedServers.clear();
        // `count` is still 0 from the failed attempt, so the 1 expected below comes from this run
        // alone.
        Forward(context, box, mail, count);
        EXPECT_TRUE(next.waitFinished(5000)) << next.report();
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(ListedOnDisk().empty());
        EXPECT_FALSE(host::FileExists(files[0]));
    }
}

TEST_F(ForwardFaults, ReplyLineOf256MiBEndsTheSessionWithinBoundedMemory)
{
    // After DATA the step "." skips the message lines; its own ".dot" travels as "..dot" and
    // cannot match. The empty reply sends nothing, so the final answer is "250 " and the endless
    // line.
    StreamingServer server("220 ready\r\n",
                           {{"*", "250 hello\r\n"}, {"*", "250 ok\r\n"}, {"*", "250 ok\r\n"}, {"*", "250 ok\r\n"},
                            {"DATA", "354 go\r\n"}, {".", ""}},
                           "250 ", k256MiB);
    ASSERT_NE(server.port(), 0);
    UseServer("127.0.0.1", server.port());
    SetOption(settings::kSMTPTimeout, "10");
    mail.KeepConnectionOpen = false;
    const auto files = StoreMessages({kStored});
    long growth = 0;
    bool forwarded = false;
    // Forward() returns only when the forwarding is over, so it is started from a timer once
    // PeakGrowthWhile() is already sampling.
    QTimer::singleShot(0, [&] {
        Forward(context, box, mail, count);
        forwarded = true;
    });
    growth = PeakGrowthWhile([&] { return forwarded; }, 30000);
    ASSERT_TRUE(forwarded);
    EXPECT_LT(growth, k64MiB) << "resident size grew by " << growth;
    // Must come before the streamed() checks, as the count may still rise until the server's side
    // is over.
    ASSERT_TRUE(server.waitEnded(15000)) << "the client left the connection open";
    EXPECT_LT(server.streamed(), k256MiB);
    EXPECT_GT(server.streamed(), 0) << "the message went out first";
    EXPECT_EQ(windowDone, 1);
    // The reply began with "250 " but its line never ended, so it is no acceptance and the message
    // has to stay.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ListedOnDisk(), files);
    EXPECT_EQ(ReadFileBytes(files[0]), kStored);
}

}  // namespace
}  // namespace fervane::delivery
