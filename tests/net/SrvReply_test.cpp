/*
 * Tests the SRV wire format without a network: building a query, parsing a reply and ordering the
 * records. Small helpers assemble replies byte by byte, so a row can hold a good message or one
 * damaged at a chosen place. The parser gets the reply together with the id and name that were
 * asked, and both must match. The ordering test replaces the random choice with a fixed number to
 * make each result predictable.
 */
#include "net/SrvReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fervane::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kId = 0x1234;
constexpr const char* kName = "_pop3s._tcp.example.test";

// High byte first, as DNS sends numbers: 995 becomes 0x03 0xE3.
void Put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes each label behind its length and ends with a zero byte: "p.test" gives 1 p 4 t e s t 0.
// An empty name gives the zero byte alone, which is the root. Names are passed without a final
// dot, as that would add a second zero byte.
void PutName(Bytes& out, const std::string& name)
{
    std::size_t start = 0;
    while (!name.empty() && start <= name.size()) {
        // Without a further dot, find gives npos and min turns it into the end of the name, so the
        // last label needs no special case.
        const std::size_t dot = std::min(name.find('.', start), name.size());
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

// A reply as a name server writes it: header, our question, answers.
Bytes Reply(unsigned flags, const std::vector<Bytes>& answers, const std::string& question = kName,
            std::uint16_t id = kId)
{
    Bytes out;
    Put16(out, id);
    Put16(out, flags);
    Put16(out, 1);
    // The answer count is taken from the list, so header and content agree; damaged rows are
    // damaged inside a record or in the flags, id or question.
    Put16(out, static_cast<unsigned>(answers.size()));
    Put16(out, 0);
    Put16(out, 0);
    PutName(out, question);
    // Type 33 is SRV and class 1 is Internet, the same pair the query sends.
    Put16(out, 33);
    Put16(out, 1);
    for (const Bytes& answer : answers)
        out.insert(out.end(), answer.begin(), answer.end());
    return out;
}

// One answer record, its owner a pointer to the question (offset 12).
Bytes Record(unsigned type, const Bytes& rdata)
{
    // The two top bits of 0xC0 mark a compression pointer, and the rest is the offset, here 12,
    // right behind the fixed header.
    Bytes out = {0xC0, 0x0C};
    Put16(out, type);
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 300);
    Put16(out, static_cast<unsigned>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
    return out;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Srv(unsigned priority, unsigned weight, unsigned port, const std::string& target)
{
    Bytes out;
    Put16(out, priority);
    Put16(out, weight);
    Put16(out, port);
    PutName(out, target);
    return out;
}

TEST(SrvReply, QueryAsksOneRecursiveSrvQuestion)
{
    // The final dot of the name must not add an empty label: after "org" comes one zero byte, then
    // the type and class. The flags 0x0100 ask for recursion.
    const Bytes query = BuildSrvQuery("_pop3._tcp.ex.org.", 0xBEEF);
    const Bytes expected = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 5, '_', 'p', 'o', 'p', '3', 4, '_',
                            't',  'c',  'p',  2,    'e', 'x', 3, 'o', 'r', 'g', 0, 0, 33, 0, 1};
    EXPECT_EQ(query, expected);
    for (const char* bad : {"", ".", "a..b", "a b.org", "x\n.org"})
        EXPECT_TRUE(BuildSrvQuery(bad, 1).empty()) << bad;
    // A label holds at most 63 bytes, so 64 is refused and 63 accepted.
    EXPECT_TRUE(BuildSrvQuery(std::string(64, 'a') + ".org", 1).empty());
    EXPECT_FALSE(BuildSrvQuery(std::string(63, 'a') + ".org", 1).empty());
}

TEST(SrvReply, RepliesTable)
{
    // Where the target of the first record starts: header and question,
    // owner pointer, type, class, ttl, length, then priority, weight, port.
    const auto targetAt = static_cast<std::uint8_t>(Reply(0x8180, {}).size() + 12 + 6);
    // Offset 24 is where "example" begins in the question: 12 bytes of header, 7 for "_pop3s" with
    // its length and 5 for "_tcp" with its length.
    Bytes compressedTarget = {0, 0, 0, 5, 0x03, 0xE3, 3, 'p', 'o', 'p', 0xC0, 24};  // "pop." + "example.test"
    struct Row {
        const char* what;
        Bytes reply;
        TSrvStatus status;
        std::vector<TSrvRecord> records;
    };
    // In the flags, 0x8000 marks a response, 0x0200 a truncated one, and the low four bits are the
    // result code. Code 3, no such name, counts as NoRecords, while 2 and 5 count as Failed. One
    // malformed record fails the whole reply. For the pointer to itself, targetAt is 60: 42 bytes
    // of header and question, 12 of record head and 6 of numbers.
    const Row rows[] = {
        {"one record", Reply(0x8180, {Record(33, Srv(10, 5, 995, "pop.example.test"))}), TSrvStatus::Found,
         {{10, 5, 995, "pop.example.test"}}},
        {"two records, names lower-cased",
         Reply(0x8180, {Record(33, Srv(20, 0, 995, "B.Example.Test")), Record(33, Srv(10, 0, 1995, "a.example.test"))}),
         TSrvStatus::Found, {{20, 0, 995, "b.example.test"}, {10, 0, 1995, "a.example.test"}}},
        {"compressed target", Reply(0x8180, {Record(33, compressedTarget)}), TSrvStatus::Found,
         {{0, 5, 995, "pop.example.test"}}},
        {"target . kept as empty", Reply(0x8180, {Record(33, Srv(0, 0, 1, ""))}), TSrvStatus::Found, {{0, 0, 1, ""}}},
        {"CNAME on the way passed over",
         Reply(0x8180, {Record(5, {3, 'a', 'b', 'c', 0}), Record(33, Srv(1, 1, 110, "p.test"))}), TSrvStatus::Found,
         {{1, 1, 110, "p.test"}}},
        {"no answers", Reply(0x8180, {}), TSrvStatus::NoRecords, {}},
        {"no such name", Reply(0x8183, {}), TSrvStatus::NoRecords, {}},
        {"server failure", Reply(0x8182, {}), TSrvStatus::Failed, {}},
        {"refused", Reply(0x8185, {}), TSrvStatus::Failed, {}},
        {"truncated", Reply(0x8380, {Record(33, Srv(1, 1, 1, "p.test"))}), TSrvStatus::Failed, {}},
        {"a query, not a response", Reply(0x0100, {}), TSrvStatus::Failed, {}},
        {"another id", Reply(0x8180, {Record(33, Srv(1, 1, 1, "p.test"))}, kName, 0x4321), TSrvStatus::Failed, {}},
        {"another question", Reply(0x8180, {Record(33, Srv(1, 1, 1, "p.test"))}, "_pop3._tcp.example.test"),
         TSrvStatus::Failed, {}},
        {"pointer forward (a loop)", Reply(0x8180, {Record(33, {0, 0, 0, 0, 0, 1, 0xC0, 0xFF})}), TSrvStatus::Failed,
         {}},
        {"pointer to itself", Reply(0x8180, {Record(33, {0, 0, 0, 0, 0, 1, 0xC0, targetAt})}), TSrvStatus::Failed, {}},
        {"label with a dot", Reply(0x8180, {Record(33, {0, 0, 0, 0, 0, 1, 3, 'a', '.', 'b', 0})}), TSrvStatus::Failed,
         {}},
        {"target runs past rdata", Reply(0x8180, {Record(33, {0, 0, 0, 0, 0, 1, 5, 'a', 'b'})}), TSrvStatus::Failed,
         {}},
        {"extra bytes in rdata", Reply(0x8180, {Record(33, Cat(Srv(1, 1, 1, "p.test"), {0}))}), TSrvStatus::Failed,
         {}},
    };
    for (const Row& row : rows) {
        const TSrvAnswer answer = ParseSrvReply(row.reply, kId, kName);
        EXPECT_EQ(answer.Status, row.status) << row.what;
        EXPECT_EQ(answer.Records, row.records) << row.what;
    }
}

TEST(SrvReply, EveryCutOfAGoodReplyFails)
{
    const Bytes good =
        Reply(0x8180, {Record(33, Srv(10, 5, 995, "pop.example.test")),
                       Record(33, Srv(20, 5, 995, "pop2.example.test"))});
    ASSERT_EQ(ParseSrvReply(good, kId, kName).Status, TSrvStatus::Found);
    // Includes the cut exactly between the two records: the header still promises two, so one
    // whole record must not pass as a complete answer.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_EQ(ParseSrvReply({good.data(), length}, kId, kName).Status, TSrvStatus::Failed) << length;
    // An id needs two bytes. The result -1 lies outside the 16-bit range and so cannot be mistaken
    // for an id.
    EXPECT_EQ(ReplyId({good.data(), 1}), -1);
    EXPECT_EQ(ReplyId(good), kId);
}

TEST(SrvReply, OrderByPriorityThenWeight)
{
    const std::vector<TSrvRecord> records = {
        {20, 0, 1, "late"}, {10, 0, 1, "zero"}, {10, 60, 1, "heavy"}, {10, 40, 1, "light"}, {5, 0, 1, ""}};
    const auto names = [](const std::vector<TSrvRecord>& ordered) {
        std::string out;
        for (const TSrvRecord& r : ordered)
            out += r.Target + " ";
        return out;
    };
    // pick(n) chooses a point on the running sums: zero-weight records sit
    // first, so a pick of 0 takes one of them; "." is never offered.
    struct Row {
        // The value handed back for each choice, lowered to the upper bound when it is larger.
        std::uint32_t pick;
        const char* order;
    };
    // For 61 the sums at priority 10 are zero 0, heavy 60, light 100, so light is the first to
    // reach 61. Then zero 0 and heavy 60 remain, the pick is lowered to 60 and takes heavy. "late"
    // has priority 20 and comes last whatever the pick.
    for (const Row& row : {Row{0, "zero heavy light late "}, Row{1, "heavy light zero late "},
                           Row{60, "heavy light zero late "}, Row{61, "light heavy zero late "},
                           Row{1000, "light heavy zero late "}}) {
        // The bound is inclusive: a pick equal to the sum of the remaining weights takes the last
        // record.
        const auto ordered = OrderSrvRecords(records, [&](std::uint32_t upper) { return std::min(row.pick, upper); });
        EXPECT_EQ(names(ordered), row.order) << row.pick;
    }
}

}  // namespace
}  // namespace fervane::net
