#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fervane::net {

// One service record (RFC 2782). An empty Target is the root name ".": the
// domain says it does not offer the service.
struct TSrvRecord {
    std::uint16_t Priority = 0;
    std::uint16_t Weight = 0;
    std::uint16_t Port = 0;
    std::string Target;  // lower case, no final dot

    bool operator==(const TSrvRecord&) const = default;
};

// For failure messages.
inline std::ostream& operator<<(std::ostream& out, const TSrvRecord& r)
{
    return out << r.Priority << " " << r.Weight << " " << r.Port << " " << (r.Target.empty() ? "." : r.Target);
}

enum class TSrvStatus {
    Found,      // one or more SRV records
    NoRecords,  // the name or its SRV records do not exist
    Failed,     // no usable answer: server failure, refusal, truncation, malformed bytes
};

struct TSrvAnswer {
    TSrvStatus Status = TSrvStatus::Failed;
    std::vector<TSrvRecord> Records;
};

// The bytes of a recursive query for the SRV records of `name` with the
// given id; empty when `name` is no valid domain name.
std::vector<std::uint8_t> BuildSrvQuery(std::string_view name, std::uint16_t id);

// The id of a reply, or -1 when the bytes are too short to hold one.
int ReplyId(std::span<const std::uint8_t> reply);

// Reads a reply to BuildSrvQuery(name, id): bytes in, records out, no I/O.
// The reply must be a response with that id whose question is `name`; names
// may be compressed (pointers only backwards, bounded), every length is
// checked against the end of the bytes.
TSrvAnswer ParseSrvReply(std::span<const std::uint8_t> reply, std::uint16_t id, std::string_view name);

// The order in which to try the records (RFC 2782): lowest priority first;
// within one priority a weighted random order, where pick(n) gives a number
// from 0 to n inclusive. Records with target "." are left out.
std::vector<TSrvRecord> OrderSrvRecords(std::vector<TSrvRecord> records,
                                        const std::function<std::uint32_t(std::uint32_t)>& pick);

}  // namespace fervane::net
