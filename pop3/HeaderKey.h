#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fervane::pop3 {

// Tells the messages of a server without UIDL apart: a digest of a message's
// header block, fed line by line (byte-stuffing undone, no CR LF) from the
// reply to TOP n 0 or from the start of the retrieved message; both give the
// same key. Lines after the blank line that ends the header are passed over.
//
// Fields that servers on mbox files rewrite when a message is read or its
// flags change (Status:, X-Status:, X-UID:, Content-Length:, ...) are left
// out, as are blanks at the ends of lines, so that the key of a message stays
// the same from one session to the next.
class THeaderKey {
public:
    // A unique id is a string of printable characters 0x21..0x7E, and the
    // listing parser drops the blanks before an id: no listed id ever begins
    // with a blank. So a key with this prefix never equals a unique id a
    // server lists, and both kinds can share one known-id list.
    static constexpr std::string_view Prefix = " header-sha256:";

    THeaderKey();
    ~THeaderKey();
    THeaderKey(const THeaderKey&) = delete;
    THeaderKey& operator=(const THeaderKey&) = delete;

    // Starts a new message.
    void Begin();
    void Line(std::string_view line);
    // Prefix + 64 hex digits; the header so far when it has not ended.
    std::string Key() const;

private:
    struct TDigest;
    std::unique_ptr<TDigest> FDigest;
    bool FEnded = false;
    bool FSkipping = false;  // inside a left-out field (and its folded lines)
};

}  // namespace fervane::pop3
