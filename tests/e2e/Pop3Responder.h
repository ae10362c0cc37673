#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace fervane::e2e {

// A small POP3 server of the test's own (RFC 1939: USER, PASS, STAT, LIST,
// UIDL, TOP, RETR, DELE, NOOP, RSET, QUIT), with any number of maildrops, on
// 127.0.0.1, port 0. Deletions take effect only when the client's QUIT is
// answered, as on a real server. It can stall in the middle of a message, so
// tests can stop or kill the program while a download is under way.
//
// It lives in the test's event loop: it only serves while the test waits in
// it (fixtures::WaitUntil).
class Pop3Responder : public QObject {
public:
    Pop3Responder();
    ~Pop3Responder() override;

    void addUser(const std::string& user, const std::string& password);
    // Adds a message to the user's maildrop; LF line ends become CR LF. Its
    // unique id is "<user>-<n>".
    void addMessage(const std::string& user, const QByteArray& bytes);

    // The n-th RETR (1 = the first one this server answers) gets its status
    // line and about half of its lines, then nothing more: the server goes
    // silent on that connection. 0 switches it off.
    void stallAtRetr(int n) { FStallAtRetr = n; }
    bool stalled() const { return FStalled; }

    bool listen();
    std::uint16_t port() const;

    // Messages left in the maildrop (deletions committed by QUIT only).
    int messageCount(const std::string& user) const;
    int sessions() const { return FSessions; }
    int quits() const { return FQuits; }
    int retrs() const { return FRetrs; }
    // Every command received, in order, passwords included.
    const std::vector<std::string>& commands() const { return FCommands; }

private:
    struct Message {
        QByteArray bytes;  // CR LF line ends
        std::string uid;
    };
    struct Maildrop {
        std::string password;
        std::vector<Message> messages;
        int counter = 0;
    };
    struct Session;

    void onNewConnection();
    void onReadyRead(Session& s);
    void handle(Session& s, const std::string& line);
    void sendMessage(Session& s, const Message& m, long bodyLines, bool stall);

    std::unique_ptr<QTcpServer> FServer;
    std::map<std::string, Maildrop> FDrops;
    std::vector<std::unique_ptr<Session>> FConnections;
    std::vector<std::string> FCommands;
    int FStallAtRetr = 0;
    bool FStalled = false;
    int FSessions = 0;
    int FQuits = 0;
    int FRetrs = 0;
};

}  // namespace fervane::e2e
