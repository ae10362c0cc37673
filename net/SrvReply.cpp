/*
 * Turns a domain name into the bytes of an SRV query, turns the reply back into records, and puts
 * those records into the order in which to try them. The sender matches a reply to its query by
 * the id and then has it parsed; parsing walks the message front to back with one offset that
 * every read moves on. Nothing is kept between calls and malformed input is reported through the
 * return value: an empty query, or an answer with status Failed. Ordering takes its random numbers
 * from the caller, so a fixed source gives a repeatable order.
 */
#include "net/SrvReply.h"

#include <algorithm>
#include <cctype>
#include <optional>

// DNS messages (RFC 1035 4.1): a 12-byte header (id, flags, four counts),
// the questions (name, type, class), then resource records (name, type,
// class, ttl, rdlength, rdata). An SRV record's rdata is priority, weight,
// port and the target name (RFC 2782). Names are labels of 1 to 63 bytes
// ended by a zero byte, or a two-byte pointer (top bits 11) to an earlier
// name; a whole name is at most 255 bytes.

namespace fervane::net {
namespace {

constexpr std::uint16_t kTypeSrv = 33;
constexpr std::uint16_t kClassIn = 1;
// A backward pointer can land on labels that lead up to the same pointer again. This count and the
// 255-byte limit end such a walk: the 17th pointer in one name makes it fail.
constexpr int kMaxPointers = 16;

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view WithoutFinalDot(std::string_view name)
{
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Bounds-checked reads over bytes it does not own, which must outlive it. The caller holds the
// offset; a read that fails leaves that offset where it was, though Name may leave part of a name
// in its output.
class TReader {
public:
    explicit TReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool U16(std::size_t& at, std::uint16_t& value) const
    {
        if (at + 2 > bytes_.size())
            return false;
        value = static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
        at += 2;
        return true;
    }

    // Reads the name at `at` into `out` (labels joined by ".", "" for the
    // root) and moves `at` past it in the message.
    bool Name(std::size_t& at, std::string& out) const
    {
        out.clear();
        std::size_t pos = at;
        std::optional<std::size_t> after;
        // Counts the encoded size, starting at 1 for the closing zero byte. "a.bc" gives 1 + 2 + 3
        // = 6.
        std::size_t length = 1;
        for (int pointers = 0;;) {
            if (pos >= bytes_.size())
                return false;
            const std::uint8_t len = bytes_[pos];
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= bytes_.size() || ++pointers > kMaxPointers)
                    return false;
                // The low 14 bits are an offset from the start of the message: C0 0C is 12, the
                // first byte after the header.
                const std::size_t target = static_cast<std::size_t>(len & 0x3F) << 8 | bytes_[pos + 1];
                if (target >= pos)  // only backwards: no loops
                    return false;
                // Only the first pointer decides where reading resumes, since it ends the name in
                // place; later ones lie within the bytes jumped to.
                if (!after)
                    after = pos + 2;
                pos = target;
                continue;
            }
            // Top bits 01 and 10 are neither label nor pointer. Past this check len is at most 63.
            if ((len & 0xC0) != 0)
                return false;
            if (len == 0) {
                at = after ? *after : pos + 1;
                return true;
            }
            length += len + 1;
            if (length > 255 || pos + 1 + len > bytes_.size())
                return false;
            if (!out.empty())
                out += '.';
            for (std::size_t i = pos + 1; i <= pos + len; ++i) {
                const auto c = static_cast<char>(bytes_[i]);
                // A dot inside a label would look like a separator once the labels are joined.
                if (c == '.' || static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                    return false;  // no host name we could hand on
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            pos += 1 + len;
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> BuildSrvQuery(std::string_view name, std::uint16_t id)
{
    name = WithoutFinalDot(name);
    // Text of n characters encodes to n + 2 bytes (a first length byte and the closing zero), so
    // 253 is the most that fits in 255.
    if (name.empty() || name.size() > 253)
        return {};
    // Flags 0x0100 ask for recursion; the first of the four counts announces one question.
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00,
                                     0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    // Equality matters: "a.." loses one dot, and the pass with start == size then finds the empty
    // last label and refuses the name. For "a.bc" start goes 0, 2, 5 and the loop ends.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::size_t len = dot - start;
        if (len == 0 || len > 63)
            return {};
        out.push_back(static_cast<std::uint8_t>(len));
        for (std::size_t i = start; i < dot; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (c <= 0x20 || c >= 0x7F)
                return {};
            out.push_back(c);
        }
        start = dot + 1;
    }
    // The first zero is the root label that ends the name; type and class follow, high byte first.
    out.insert(out.end(), {0, 0, kTypeSrv, 0, kClassIn});
    return out;
}

// Ids fill 0 to 65535, so -1 cannot be mistaken for one.
int ReplyId(std::span<const std::uint8_t> reply)
{
    return reply.size() < 2 ? -1 : reply[0] << 8 | reply[1];
}

TSrvAnswer ParseSrvReply(std::span<const std::uint8_t> reply, std::uint16_t id, std::string_view name)
{
    TSrvAnswer failed;
    const TReader read(reply);
    std::size_t at = 0;
    std::uint16_t gotId = 0, flags = 0, questions = 0, answers = 0, authority = 0, additional = 0;
    if (!read.U16(at, gotId) || !read.U16(at, flags) || !read.U16(at, questions) || !read.U16(at, answers)
        || !read.U16(at, authority) || !read.U16(at, additional))
        return failed;
    // A response (QR), a standard query, not truncated, to our one question.
    if (gotId != id || (flags & 0x8000) == 0 || (flags & 0x7800) != 0 || (flags & 0x0200) != 0 || questions != 1)
        return failed;
    std::string qname;
    std::uint16_t qtype = 0, qclass = 0;
    if (!read.Name(at, qname) || !read.U16(at, qtype) || !read.U16(at, qclass))
        return failed;
    // Name has already lowered the reply's letters, so the expected name is lowered too. The
    // question is checked before the response code, so an error for another name is not taken as
    // ours.
    if (qname != Lower(WithoutFinalDot(name)) || qtype != kTypeSrv || qclass != kClassIn)
        return failed;
    switch (flags & 0x000F) {
    case 0:
        break;
    case 3:  // no such name
        return {TSrvStatus::NoRecords, {}};
    default:
        return failed;
    }
    // Stays NoRecords when the reply is good but holds no SRV record, for example only a CNAME.
    TSrvAnswer out{TSrvStatus::NoRecords, {}};
    for (std::uint16_t i = 0; i < answers; ++i) {
        std::string owner;
        std::uint16_t type = 0, rclass = 0, ttlHigh = 0, ttlLow = 0, length = 0;
        // The ttl is read in two halves merely to step over it. A record that runs past the end
        // fails the whole reply, including the records already read.
        if (!read.Name(at, owner) || !read.U16(at, type) || !read.U16(at, rclass) || !read.U16(at, ttlHigh)
            || !read.U16(at, ttlLow) || !read.U16(at, length) || at + length > reply.size())
            return failed;
        const std::size_t end = at + length;
        // Other types (a CNAME on the way) are passed over.
        if (type == kTypeSrv && rclass == kClassIn) {
            TSrvRecord record;
            // A compressed target still ends right after its pointer, so the fields must fill the
            // rdata exactly; bytes left over or overrun mean a malformed record.
            if (!read.U16(at, record.Priority) || !read.U16(at, record.Weight) || !read.U16(at, record.Port)
                || !read.Name(at, record.Target) || at != end)
                return failed;
            out.Records.push_back(std::move(record));
        }
        at = end;
    }
    if (!out.Records.empty())
        out.Status = TSrvStatus::Found;
    return out;
}

std::vector<TSrvRecord> OrderSrvRecords(std::vector<TSrvRecord> records,
                                        const std::function<std::uint32_t(std::uint32_t)>& pick)
{
    std::erase_if(records, [](const TSrvRecord& r) { return r.Target.empty(); });
    std::stable_sort(records.begin(), records.end(),
                     [](const TSrvRecord& a, const TSrvRecord& b) { return a.Priority < b.Priority; });
    std::vector<TSrvRecord> ordered;
    ordered.reserve(records.size());
    for (auto group = records.begin(); group != records.end();) {
        auto groupEnd = std::find_if(group, records.end(),
                                     [&](const TSrvRecord& r) { return r.Priority != group->Priority; });
        // Works on a copy, so moving records out and erasing them leaves the group's iterators and
        // priorities in `records` intact.
        std::vector<TSrvRecord> left(group, groupEnd);
        // Weight 0 first, so that they are chosen only when the sum allows.
        std::stable_partition(left.begin(), left.end(), [](const TSrvRecord& r) { return r.Weight == 0; });
        while (!left.empty()) {
            // The sum is taken afresh each round because the record chosen last has left the list.
            std::uint32_t sum = 0;
            for (const TSrvRecord& r : left)
                sum += r.Weight;
            // Guards against a pick above its range. With weights 0, 1, 3 the sum is 4: pick 0
            // takes the first, 1 the second, and 2 to 4 the third.
            const std::uint32_t chosen = std::min(pick(sum), sum);
            std::uint32_t running = 0;
            auto it = left.begin();
            for (; it != left.end(); ++it) {
                running += it->Weight;
                if (running >= chosen)
                    break;
            }
            if (it == left.end())
                it = std::prev(left.end());
            ordered.push_back(std::move(*it));
            left.erase(it);
        }
        group = groupEnd;
    }
    return ordered;
}

}  // namespace fervane::net
