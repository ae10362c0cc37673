// SendMail on a kept connection that hands each next message to the component
// (as the forwarding does): with PIPELINING its envelope goes behind the end
// of data, and every reply still belongs to its own message; with CHUNKING the
// content goes as BDAT. Played against a scripted server that reads the
// envelope sent ahead before it answers the message before it.
#include "smtp/SendMail.h"
#include "tests/fixtures/ScriptedServer.h"
#include "tests/smtp/PipelinedClient.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace fervane::smtp {
namespace {

using fixtures::Script;
using fixtures::ScriptedServer;

// Numbers in the text are one above the index. The first message has 23 octets: 11 for the subject
// line, 4 for the two line breaks, 6 for "body 1" and 2 for its break.
std::string Content(std::size_t i)
{
    return "Subject: m" + std::to_string(i + 1) + "\r\n\r\nbody " + std::to_string(i + 1) + "\r\n";
}

std::vector<std::string> Hello(bool pipelining, bool chunking)
{
    std::vector<std::string> s{"S~ 220 ready", "C: *", "S~ 250-sink", "S~ 250-AUTH PLAIN"};
    if (pipelining)
        s.push_back("S~ 250-PIPELINING");
    if (chunking)
        s.push_back("S~ 250-CHUNKING");
    // In a reply of several lines the last has a space after its code, so the optional extensions
    // must go in ahead of "250 HELP". The wildcard after it takes the login.
    s.insert(s.end(), {"S~ 250 HELP", "C: *", "S~ 235 ok"});
    return s;
}

// Message i's envelope (to r<i>@y), with DATA or without (BDAT follows).
std::vector<std::string> Envelope(std::size_t i, bool data = true)
{
    std::vector<std::string> s{"C: MAIL FROM:<a@x>", "C: RCPT TO:<r" + std::to_string(i + 1) + "@y>"};
    if (data)
        s.push_back("C: DATA");
    return s;
}

// A chunk is ended by its size, not by a line with a dot. The script therefore names the last line
// of the content where the DATA scripts name ".".
std::vector<std::string> Chunk(std::size_t i)
{
    return {"C: BDAT " + std::to_string(Content(i).size()) + " LAST", "U: body " + std::to_string(i + 1)};
}

// The replies to MAIL, RCPT and DATA in that order, given together because the commands came
// together.
const std::vector<std::string> kTaken = {"S~ 250 ok", "S~ 250 ok", "S~ 354 go"};
const std::vector<std::string> kQuit = {"C: QUIT", "S~ 221 bye"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Outcome {
    bool accepted;
    SendMailError lastError;
};

// The time-out is not a parameter: a row that needs another value sets it after construction, as
// the one with the unanswered envelope does.
struct Row {
    Row(const char* n, std::vector<std::vector<std::string>> s, std::vector<Outcome> o, std::vector<std::string> e = {},
        std::size_t m = 0, std::string instead = {}, std::string last = {})
        : name(n), scripts(std::move(s)), outcomes(std::move(o)), errors(std::move(e)), messages(m),
          sentInstead(std::move(instead)), lastLine(std::move(last))
    {
    }
    const char* name;
    std::vector<std::vector<std::string>> scripts;  // one per connection
    std::vector<Outcome> outcomes;                  // one per message sent
    std::vector<std::string> errors;                // the error events of all sends
    // Larger than the number of outcomes when a message is handed over but not sent, as in the
    // stop row: 2 messages, one outcome.
    std::size_t messages = 0;                       // messages waiting (more than sent: the rest stay)
    std::string sentInstead;                        // message 2 goes to this address, not the one handed over
    std::string lastLine;                           // the last line the server got, when it matters
    int timeout = 5;                                // the component's time-out, seconds
};

// Sends the row's messages one by one, each handing over the next (stored
// files, as the forwarding sends them), then ends the session.
struct Session {
    QTemporaryDir dir;
    std::vector<std::string> paths;
    // OnPrepareNext hands out pointers to these elements, so the vector gets its full size before
    // the first send and is not resized after that.
    std::vector<TBlockFile> files;
    std::vector<std::size_t> writesAtDone;  // writes made when each done notice came
    int asked = 0;                          // calls of OnPrepareNext

    void Play(const Row& row)
    {
        // Declared first so that it is destroyed last: the client is gone before the real send is
        // bound again. Its constructor also clears the writes of the row before.
        RecordedWrites writes;
        ScriptedServer server;
        for (const auto& script : row.scripts)
            server.addScript(Script(script));
        ASSERT_TRUE(server.listen());
        const std::size_t count = std::max(row.messages, row.outcomes.size());
        files.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            paths.push_back(dir.path().toStdString() + "/m" + std::to_string(i + 1) + ".eml");
            std::ofstream(paths[i], std::ios::binary) << Content(i);
            ASSERT_TRUE(files[i].Open(paths[i]));
        }
        Client client(server);
        client.mail.TimeoutConnect = row.timeout;
        client.mail.KeepConnectionOpen = true;
        // Copied before it is replaced: the new handler notes the number of writes and then calls
        // the old one, which counts the notice that send() waits for.
        const auto done = client.mail.OnDone;
        client.mail.OnDone = [&](SendMail& sender) {
            writesAtDone.push_back(RecordedWrites::Writes().size());
            done(sender);
        };
        std::size_t current = 0;
        // Called while message current is on its way, so the one handed over is current + 1. Its
        // file stays in the vector and is lent by pointer; it is moved out on its own turn in the
        // loop below.
        client.mail.OnPrepareNext = [&](SendMail&, SendMail::TNextMessage& next) {
            ++asked;
            if (current + 1 >= count)
                return false;
            Fill(next.Fields, current + 1);
            next.File = &files[current + 1];
            return true;
        };
        for (current = 0; current < row.outcomes.size(); ++current) {
            SCOPED_TRACE("message " + std::to_string(current + 1));
            client.mail.ResetMessageFields();
            // Sets the same values that the handler gave for this message, so that it matches the
            // envelope sent ahead. With sentInstead the recipient differs, and the message has to
            // go on a new connection.
            Fill(client.mail, current);
            if (current == 1 && !row.sentInstead.empty())
                client.mail.TO_Address = row.sentInstead;
            client.mail.Direct_File = std::move(files[current]);
            ASSERT_TRUE(client.send()) << server.report();
            EXPECT_EQ(client.mail.Message_Accepted, row.outcomes[current].accepted);
            EXPECT_EQ(int(client.mail.Last_Error), int(row.outcomes[current].lastError));
        }
        client.mail.QuitSession();
        ASSERT_TRUE(fixtures::WaitUntil([&] { return !client.mail.Busy(); }, 5000));
        EXPECT_TRUE(server.waitFinished(5000)) << server.report();
        EXPECT_TRUE(server.ok()) << server.report();
        // One connection per script, so a needless reconnect fails here as much as a missing one.
        EXPECT_EQ(server.connectionCount(), row.scripts.size());
        EXPECT_EQ(client.errors, row.errors);
        // One done notice for each message sent; QuitSession must not add another.
        EXPECT_EQ(client.done, int(row.outcomes.size()));
        // The close is awaited first, since another line could come until then. With "DATA" as the
        // last line, neither a dot nor QUIT followed the envelope sent ahead.
        if (!row.lastLine.empty()) {
            EXPECT_TRUE(server.waitClientClosed(row.scripts.size() - 1, 5000));
            EXPECT_EQ(server.receivedLines(row.scripts.size() - 1).back(), row.lastLine);
        }
        // A message's content goes only once the one before has its verdict.
        const auto& w = RecordedWrites::Writes();
        // The writes below index writesAtDone[0] were made before the first message's done notice,
        // so "body 2" in one of them would be content sent too early. Later pairs are checked in
        // the same way.
        for (std::size_t i = 1; i < writesAtDone.size(); ++i)
            for (std::size_t k = 0; k < writesAtDone[i - 1]; ++k)
                EXPECT_EQ(w[k].find("body " + std::to_string(i + 1)), std::string::npos)
                    << "message " << i + 1 << "'s content before message " << i << "'s verdict";
        client.mail.CloseSocket();
    }

    void Fill(TMessageFields& f, std::size_t i)
    {
        f.FROM_Address = "a@x";
        f.TO_Address = "r" + std::to_string(i + 1) + "@y";
        f.MailText.clear();
        f.DirectMessage = paths[i];
    }
};

// The order within a script matters: Envelope(1) stands before "S~ 250 stored 1", so the first
// message gets no verdict until the second envelope has arrived, and a client that waited for the
// verdict would time out. The replies are then matched by order: the verdict belongs to the first
// message, the three of kTaken to the second.
TEST(SendMailAhead, NextEnvelopeBehindTheEndOfDataRepliesKeptApart)
{
    const Outcome sent{true, SendMailError::No_Error};
    // A 5xx reply to the end of data gives Recipient_Rejected and a 451 gives Unexpected_Response;
    // either way the envelope behind it stays valid and its message goes on over the same
    // connection. If the next MAIL is refused instead, the RCPT and DATA sent with it are answered
    // 503, the session ends with QUIT, and the third message opens a new connection.
    std::vector<Row> rows = {
        {"three messages, each envelope ahead",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 250 stored 1"}, kTaken,
                {"U: ."}, Envelope(2), {"S~ 250 stored 2"}, kTaken, {"U: .", "S~ 250 stored 3"}, kQuit})},
         {sent, sent, sent}},
        {"the next MAIL refused: only the next fails",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1),
                {"S~ 250 stored 1", "S~ 550 sender refused", "S~ 503 no", "S~ 503 no"}, kQuit}),
          Join({Hello(true, false), Envelope(2), kTaken, {"U: .", "S~ 250 stored 3"}, kQuit})},
         {sent, {false, SendMailError::Unexpected_Response}, sent},
         {"E13 550 sender refused"}},
        {"the end of data refused with the next envelope in flight",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 554 5.6.0 refused"}, kTaken,
                {"U: .", "S~ 250 stored 2"}, kQuit})},
         {{false, SendMailError::Recipient_Rejected}, sent},
         {"E13 554 5.6.0 refused"}},
        {"the end of data refused for now",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 451 later"}, kTaken,
                {"U: .", "S~ 250 stored 2"}, kQuit})},
         {{false, SendMailError::Unexpected_Response}, sent},
         {"E13 451 later"}},
        {"a close after the 250: the next goes on a new connection",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 250 stored 1", "X"}}),
          Join({Hello(true, false), Envelope(1), kTaken, {"U: .", "S~ 250 stored 2"}, kQuit})},
         {sent, sent}},
        {"a stop with the next envelope in flight: no end of data, no QUIT",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 250 stored 1"}, kTaken})},
         {sent},
         {},
         2,
         {},
         "DATA"},
        {"another message than the one handed over: a new connection",
         {Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 250 stored 1"}}),
          Join({Hello(true, false), {"C: MAIL FROM:<a@x>", "C: RCPT TO:<q@y>", "C: DATA"}, kTaken,
                {"U: .", "S~ 250 stored 2"}, kQuit})},
         {sent, sent},
         {},
         0,
         "q@y"},
        {"no PIPELINING: command by command, nothing ahead",
         {Join({Hello(false, false), {"C: MAIL FROM:<a@x>", "S~ 250 ok", "C: RCPT TO:<r1@y>", "S~ 250 ok", "C: DATA",
                                       "S~ 354 go", "U: .", "S~ 250 stored 1"},
                {"C: MAIL FROM:<a@x>", "S~ 250 ok", "C: RCPT TO:<r2@y>", "S~ 250 ok", "C: DATA", "S~ 354 go", "U: .",
                 "S~ 250 stored 2"},
                kQuit})},
         {sent, sent}},
        {"BDAT, the next envelope behind the chunk",
         {Join({Hello(true, true), Envelope(0, false), Chunk(0), Envelope(1, false),
                {"S~ 250 ok", "S~ 250 ok", "S~ 250 stored 1", "S~ 250 ok", "S~ 250 ok"}, Chunk(1),
                {"S~ 250 stored 2"}, kQuit})},
         {sent, sent}},
        {"BDAT refused: the next message goes on",
         {Join({Hello(true, true), Envelope(0, false), Chunk(0), Envelope(1, false),
                {"S~ 250 ok", "S~ 250 ok", "S~ 552 5.3.4 too big", "S~ 250 ok", "S~ 250 ok"}, Chunk(1),
                {"S~ 250 stored 2"}, kQuit})},
         {{false, SendMailError::Recipient_Rejected}, sent},
         {"E13 552 5.3.4 too big"}},
        {"BDAT refused, nothing ahead: QUIT",
         {Join({Hello(true, true), Envelope(0, false), Chunk(0), {"S~ 250 ok", "S~ 250 ok", "S~ 554 no"}, kQuit})},
         {{false, SendMailError::Recipient_Rejected}},
         {"E13 554 no"}},
        {"BDAT, every recipient refused: the chunk's refusal ends the send",
         {Join({Hello(true, true), Envelope(0, false), Chunk(0), {"S~ 250 ok", "S~ 550 no", "S~ 554 no recipients"},
                kQuit})},
         {{false, SendMailError::Recipient_Rejected}},
         {"E20 r1@y"}},
        {"CHUNKING without PIPELINING: BDAT after the RCPT reply",
         {Join({Hello(false, true), {"C: MAIL FROM:<a@x>", "S~ 250 ok", "C: RCPT TO:<r1@y>", "S~ 250 ok"}, Chunk(0),
                {"S~ 250 stored 1"}, kQuit})},
         {sent}},
    };
    // The envelope sent ahead gets no reply: its send times out as any does.
    rows.emplace_back("the next envelope never answered",
                      std::vector<std::vector<std::string>>{
                          Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1), {"S~ 250 stored 1"}})},
                      std::vector<Outcome>{sent, {false, SendMailError::Timed_Out}},
                      std::vector<std::string>{"E8 Connection timed out"});
    // The server gives no answer here, so the time-out is waited out in full; one second replaces
    // the default of five.
    rows.back().timeout = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new Session, because Play appends to paths but reads them from index 0.
        Session run;
        run.Play(row);
        // A match at position 0 means that the name starts with these words, so the row "CHUNKING
        // without PIPELINING" is not picked.
        if (std::string(row.name).rfind("no PIPELINING", 0) == 0) {
            EXPECT_EQ(run.asked, 0) << "nothing is asked for without PIPELINING";
        }
    }
}

// The first message's content, its end and the second message's envelope
// leave in one write; BDAT's chunk goes in the envelope's write.
TEST(SendMailAhead, WhatGoesTogether)
{
    for (const bool chunking : {false, true}) {
        SCOPED_TRACE(chunking ? "BDAT" : "DATA");
        const Row row{"two messages",
                      {chunking ? Join({Hello(true, true), Envelope(0, false), Chunk(0), Envelope(1, false),
                                        {"S~ 250 ok", "S~ 250 ok", "S~ 250 stored 1", "S~ 250 ok", "S~ 250 ok"},
                                        Chunk(1), {"S~ 250 stored 2"}, kQuit})
                                : Join({Hello(true, false), Envelope(0), kTaken, {"U: ."}, Envelope(1),
                                        {"S~ 250 stored 1"}, kTaken, {"U: .", "S~ 250 stored 2"}, kQuit})},
                      {{true, SendMailError::No_Error}, {true, SendMailError::No_Error}}};
        Session run;
        run.Play(row);
        // The list is static and outlives the RecordedWrites inside Play; it is cleared when the
        // next one is constructed.
        const auto& w = RecordedWrites::Writes();
        const std::string next = chunking ? "MAIL FROM:<a@x>\r\nRCPT TO:<r2@y>\r\n"
                                          : "MAIL FROM:<a@x>\r\nRCPT TO:<r2@y>\r\nDATA\r\n";
        // After DATA the client must wait for the 354 before it sends content, so the first
        // envelope goes out earlier and the joint write starts at the content. BDAT has no such
        // pause: the envelope, the chunk of 23 octets and the next envelope form a single write.
        const std::string first = chunking ? "MAIL FROM:<a@x>\r\nRCPT TO:<r1@y>\r\nBDAT 23 LAST\r\n" + Content(0) + next
                                           : Content(0) + ".\r\n" + next;
        // Whole writes are compared, so the text split over two writes, or sent with anything
        // more, would not count.
        EXPECT_EQ(std::count(w.begin(), w.end(), first), 1) << ::testing::PrintToString(w);
    }
}

}  // namespace
}  // namespace fervane::smtp
