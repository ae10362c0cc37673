/*
 * Serves POP3 maildrops from memory over Qt sockets, driven by signals. A new connection gets a
 * session; arriving bytes collect there until a whole line can be cut off, recorded and answered.
 * Maildrops are shared by the sessions, while login state and deletion marks belong to one
 * session, and only QUIT carries the marks over to the maildrop. The server must be listening
 * before its port is of use.
 */
#include "tests/e2e/Pop3Responder.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cctype>
#include <set>
#include <sstream>

namespace fervane::e2e {

// The readyRead handler keeps a plain pointer to its session. Sessions are held by unique_ptr and
// stay in FConnections until the responder goes, so growth of the vector doesn't move them.
struct Pop3Responder::Session {
    QTcpSocket* socket = nullptr;
    QByteArray pending;
    std::string user;
    bool authorised = false;
    bool silent = false;  // stalled: nothing more is answered
    // Zero-based, while the protocol counts from 1. QUIT relies on the ascending order of the set.
    std::set<std::size_t> deleted;  // indexes marked by DELE
};

namespace {

// Going through LF first keeps existing CR LF pairs from gaining a second CR: "a\r\nb\n" becomes
// "a\nb\n", then "a\r\nb\r\n".
QByteArray ToCrLf(const QByteArray& bytes)
{
    QByteArray lf = bytes;
    lf.replace("\r\n", "\n");
    lf.replace("\n", "\r\n");
    return lf;
}

// A final CR LF yields no extra empty entry, but an unended last line is kept: "a\r\n\r\nb" gives
// "a", "" and "b".
std::vector<QByteArray> Lines(const QByteArray& crlf)
{
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    while (start < crlf.size()) {
        qsizetype end = crlf.indexOf("\r\n", start);
        if (end < 0) {
            lines.push_back(crlf.mid(start));
            break;
        }
        lines.push_back(crlf.mid(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace

Pop3Responder::Pop3Responder() : FServer(std::make_unique<QTcpServer>()) {}

Pop3Responder::~Pop3Responder()
{
    // The sockets are children of FServer and so still exist here; they are closed before the
    // sessions their handlers point to are destroyed.
    for (auto& s : FConnections)
        if (s->socket)
            s->socket->abort();
}

void Pop3Responder::addUser(const std::string& user, const std::string& password)
{
    FDrops[user].password = password;
}

void Pop3Responder::addMessage(const std::string& user, const QByteArray& bytes)
{
    Maildrop& drop = FDrops[user];
    // The counter never goes down, so an id isn't reused: after "u-1" and "u-2" are deleted, the
    // next is "u-3". An unknown user gets a maildrop here, with an empty password until addUser
    // sets one.
    drop.messages.push_back({ToCrLf(bytes), user + "-" + std::to_string(++drop.counter)});
}

bool Pop3Responder::listen()
{
    QObject::connect(FServer.get(), &QTcpServer::newConnection, this, [this] { onNewConnection(); });
    return FServer->listen(QHostAddress::LocalHost, 0);
}

std::uint16_t Pop3Responder::port() const { return FServer->serverPort(); }

int Pop3Responder::messageCount(const std::string& user) const
{
    auto it = FDrops.find(user);
    return it == FDrops.end() ? 0 : static_cast<int>(it->second.messages.size());
}

void Pop3Responder::onNewConnection()
{
    // One signal may stand for several waiting connections, so all are taken.
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        ++FSessions;
        auto session = std::make_unique<Session>();
        session->socket = socket;
        Session* s = session.get();
        FConnections.push_back(std::move(session));
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(*s); });
        socket->write("+OK fake POP3 server ready\r\n");
    }
}

void Pop3Responder::onReadyRead(Session& s)
{
    s.pending += s.socket->readAll();
    // TCP keeps no line limits: "STAT\r\nLI" answers STAT and leaves "LI" for the next read. The
    // silent flag is tested on each round because the command just handled may have set it; later
    // ones are then neither answered nor recorded.
    for (;;) {
        if (s.silent)
            return;
        qsizetype end = s.pending.indexOf("\r\n");
        if (end < 0)
            return;
        std::string line = s.pending.left(end).toStdString();
        s.pending.remove(0, end + 2);
        FCommands.push_back(line);
        handle(s, line);
    }
}

// A negative bodyLines sends the whole message. The octet count is that of the stored message,
// without doubled dots, also for TOP.
void Pop3Responder::sendMessage(Session& s, const Message& m, long bodyLines, bool stall)
{
    const std::vector<QByteArray> lines = Lines(m.bytes);
    QByteArray out = "+OK " + QByteArray::number(m.bytes.size()) + " octets\r\n";
    bool inBody = false;
    long body = 0;
    const std::size_t stop = stall ? lines.size() / 2 : lines.size();
    for (std::size_t i = 0; i < stop; ++i) {
        const QByteArray& line = lines[i];
        // Tested before the blank line sets inBody, so the separator isn't counted: a limit of 1
        // sends the headers, the blank line and one body line, and 0 stops after the blank line.
        if (inBody && bodyLines >= 0 && body++ >= bodyLines)
            break;
        if (line.isEmpty())
            inBody = true;
        // A doubled dot tells the client that this line isn't the end mark.
        if (line.startsWith('.'))
            out += '.';
        out += line + "\r\n";
    }
    // Without the end mark the client must go on waiting; of 8 lines it has received 4.
    if (stall) {
        s.silent = true;
        FStalled = true;
    } else {
        out += ".\r\n";
    }
    s.socket->write(out);
}

void Pop3Responder::handle(Session& s, const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    for (char& c : command)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    long n = 0;
    long k = 0;
    // Missing or unreadable numbers leave these false; "TOP 2" has n but no k.
    const bool hasN = static_cast<bool>(words >> n);
    const bool hasK = hasN && static_cast<bool>(words >> k);
    auto reply = [&s](const std::string& text) { s.socket->write(QByteArray::fromStdString(text + "\r\n")); };

    if (command == "QUIT") {
        if (s.authorised) {
            auto& messages = FDrops[s.user].messages;
            // Erasing from the highest index down keeps the others right: for marks 0 and 2,
            // removing 0 first would shift the message at 2 to 1.
            for (auto it = s.deleted.rbegin(); it != s.deleted.rend(); ++it)
                messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        ++FQuits;
        reply("+OK bye");
        s.socket->disconnectFromHost();
        return;
    }
    if (!s.authorised) {
        if (command == "USER") {
            // The rest of the line is taken whole, so a password may contain spaces: "PASS a b"
            // gives "a b".
            std::string user = line.size() > 5 ? line.substr(5) : std::string();
            s.user = user;
            reply(FDrops.count(user) ? "+OK" : "-ERR no such user");
        } else if (command == "PASS") {
            std::string password = line.size() > 5 ? line.substr(5) : std::string();
            auto it = FDrops.find(s.user);
            if (it != FDrops.end() && it->second.password == password) {
                s.authorised = true;
                reply("+OK logged in");
            } else {
                reply("-ERR authentication failed");
            }
        } else {
            reply("-ERR not logged in");
        }
        return;
    }

    const std::vector<Message>& messages = FDrops[s.user].messages;
    // Marked messages count as gone, but the others keep their numbers until QUIT.
    auto valid = [&](long number) {
        return number >= 1 && number <= static_cast<long>(messages.size()) &&
               !s.deleted.count(static_cast<std::size_t>(number - 1));
    };
    if (command == "NOOP") {
        reply("+OK");
    } else if (command == "RSET") {
        s.deleted.clear();
        reply("+OK");
    } else if (command == "STAT") {
        long count = 0;
        long long size = 0;
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (!s.deleted.count(i)) {
                ++count;
                size += messages[i].bytes.size();
            }
        reply("+OK " + std::to_string(count) + " " + std::to_string(size));
    } else if (command == "LIST" || command == "UIDL") {
        const bool uidl = command == "UIDL";
        auto entry = [&](std::size_t i) {
            return std::to_string(i + 1) + " " +
                   (uidl ? messages[i].uid : std::to_string(messages[i].bytes.size()));
        };
        if (hasN) {
            reply(valid(n) ? "+OK " + entry(static_cast<std::size_t>(n - 1)) : "-ERR no such message");
            return;
        }
        std::string out = "+OK\r\n";
        for (std::size_t i = 0; i < messages.size(); ++i)
            if (!s.deleted.count(i))
                out += entry(i) + "\r\n";
        // The final "." gets its CR LF from reply.
        out += ".";
        reply(out);
    } else if (command == "RETR" || command == "TOP") {
        if (!valid(n) || (command == "TOP" && (!hasK || k < 0))) {
            reply("-ERR no such message");
            return;
        }
        bool stall = false;
        if (command == "RETR") {
            ++FRetrs;
            // FRetrs counts over all connections and only for valid numbers. Equality stalls just
            // that one download, so a later RETR on a new connection is served in full.
            stall = FStallAtRetr > 0 && FRetrs == FStallAtRetr;
        }
        sendMessage(s, messages[static_cast<std::size_t>(n - 1)], command == "TOP" ? k : -1, stall);
    } else if (command == "DELE") {
        if (!valid(n)) {
            reply("-ERR no such message");
            return;
        }
        s.deleted.insert(static_cast<std::size_t>(n - 1));
        reply("+OK deleted");
    } else {
        reply("-ERR unknown command");
    }
}

}  // namespace fervane::e2e
