// The receive buffer over a scripted recv: what each outcome of the call
// means for the owner, and bytes taken in pieces of any size.
#include "net/ReceiveBuffer.h"
#include "net/SocketFunctions.h"
#include "net/WinsockCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace fervane::net {
namespace {

// The next answer of recv: bytes (up to the room asked), or a result with errno.
struct TAnswer {
    std::string bytes;
    ssize_t result = 0;  // used when bytes is empty
    int error = 0;
};
TAnswer gAnswer;
std::size_t gAsked = 0;

ssize_t ScriptedRecv(int, void* buffer, std::size_t capacity, int)
{
    gAsked = capacity;
    if (!gAnswer.bytes.empty()) {
        const std::size_t n = std::min(capacity, gAnswer.bytes.size());
        std::memcpy(buffer, gAnswer.bytes.data(), n);
        return static_cast<ssize_t>(n);
    }
    errno = gAnswer.error;
    return gAnswer.result;
}

TEST(ReceiveBuffer, EachOutcomeOfOneReceive)
{
    TSocketFunctions table;
    table.recv = ScriptedRecv;
    using F = TReceiveBuffer::TFill;
    const struct Row {
        const char* name;
        TAnswer answer;
        F state;
        std::uint16_t error;
        bool mayHoldMore;
    } rows[] = {
        {"short read: all that waited", {"+OK\r\n"}, F::Data, 0, false},
        {"room filled: more may wait", {std::string(TReceiveBuffer::Capacity, 'x')}, F::Data, 0, true},
        {"orderly close", {"", 0, 0}, F::Closed, 0, false},
        {"nothing waits", {"", -1, EAGAIN}, F::Nothing, 0, false},
        {"interrupted: ask again", {"", -1, EINTR}, F::Nothing, 0, true},
        {"reset by the peer", {"", -1, ECONNRESET}, F::Failed, WSAECONNRESET, false},
    };
    for (const Row& row : rows) {
        TReceiveBuffer buffer;
        gAnswer = row.answer;
        const TReceiveBuffer::TOutcome outcome = buffer.Fill(3, table);
        EXPECT_EQ(outcome.State, row.state) << row.name;
        EXPECT_EQ(outcome.Error, row.error) << row.name;
        EXPECT_EQ(buffer.MayHoldMore(), row.mayHoldMore) << row.name;
        EXPECT_EQ(buffer.Size(), row.answer.bytes.size()) << row.name;
    }
}

// Bytes come out in order whatever the sizes taken; what is left moves to the
// front for the next receive, which is never asked for more than the room,
// and a full buffer asks nothing.
TEST(ReceiveBuffer, TakesInPiecesAndNeverGrowsBeyondItsBound)
{
    TSocketFunctions table;
    table.recv = ScriptedRecv;
    TReceiveBuffer buffer;
    std::string sent;
    for (std::size_t i = 0; i < TReceiveBuffer::Capacity; ++i)
        sent += static_cast<char>('a' + i % 26);
    gAnswer = {sent};
    ASSERT_EQ(buffer.Fill(3, table).State, TReceiveBuffer::TFill::Data);
    EXPECT_TRUE(buffer.Full());
    gAsked = 0;
    EXPECT_EQ(buffer.Fill(3, table).State, TReceiveBuffer::TFill::Nothing);
    EXPECT_EQ(gAsked, 0u) << "no receive into a full buffer";

    std::string taken(100, '\0');
    ASSERT_EQ(buffer.Take(taken.data(), 7), 7u);
    taken.resize(7);
    gAnswer = {"TAIL-BYTES"};
    ASSERT_EQ(buffer.Fill(3, table).State, TReceiveBuffer::TFill::Data);
    EXPECT_EQ(gAsked, 7u) << "asked for the room only";
    EXPECT_TRUE(buffer.Full());
    std::string rest(2 * TReceiveBuffer::Capacity, '\0');
    std::size_t got = 0;
    for (std::size_t piece : {1u, 3u, 4096u, 65536u, 65536u})
        got += buffer.Take(rest.data() + got, piece);
    rest.resize(got);
    EXPECT_EQ(taken + rest, sent + "TAIL-BY");
    EXPECT_EQ(buffer.Size(), 0u);
    char one = 0;
    EXPECT_EQ(buffer.Take(&one, 1), 0u);
}

}  // namespace
}  // namespace fervane::net
