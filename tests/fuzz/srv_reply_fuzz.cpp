// DNS replies from a name server we do not control: the input as a whole
// reply, and as the answer section behind a well-formed header and question
// (so that the answers are reached). Whatever comes, the parser ends, keeps
// within the bytes, and gives only host names we could hand on; the order
// of the records keeps every usable one, lowest priority first.

#include "net/SrvReply.h"
#include "tests/fuzz/FuzzInput.h"

#include <vector>

using namespace fervane::net;

namespace {

constexpr const char* kName = "_pop3s._tcp.example.test";

void Check(std::span<const std::uint8_t> reply, std::uint16_t id)
{
    const TSrvAnswer answer = ParseSrvReply(reply, id, kName);
    FUZZ_CHECK(answer.Status == TSrvStatus::Found || answer.Records.empty());
    FUZZ_CHECK(answer.Status != TSrvStatus::Found || !answer.Records.empty());
    std::size_t usable = 0;
    for (const TSrvRecord& record : answer.Records) {
        FUZZ_CHECK(record.Target.size() <= 254);
        for (const char c : record.Target)
            FUZZ_CHECK(c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z'));
        usable += record.Target.empty() ? 0 : 1;
    }
    std::uint32_t turn = id;
    const auto ordered = OrderSrvRecords(answer.Records, [&](std::uint32_t upper) {
        turn = turn * 1103515245u + 12345u;
        return upper == 0 ? 0 : (turn >> 8) % (upper + 1);
    });
    FUZZ_CHECK(ordered.size() == usable);
    for (std::size_t i = 1; i < ordered.size(); ++i)
        FUZZ_CHECK(ordered[i - 1].Priority <= ordered[i].Priority);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto id = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    Check({data, size}, id);

    std::vector<std::uint8_t> reply = BuildSrvQuery(kName, id);
    reply[2] = 0x81;
    reply[3] = 0x80;
    reply[7] = data[1] % 8;  // answer count
    reply.insert(reply.end(), data + 2, data + size);
    Check(reply, id);
    return 0;
}
