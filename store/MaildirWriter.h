#pragma once

#include "support/host/Files.h"

#include <cstdint>
#include <string>
#include <string_view>

// Delivery of a stored message into a Maildir (tmp/, new/, cur/): written
// under a unique name in tmp/, with LF line ends, made durable, then moved
// into new/ and new/ made durable. Until all of that succeeded nothing is
// delivered and new/ holds nothing of the message; the stored file is only
// read.
namespace fervane::store {

struct TMaildirDelivery {
    bool Delivered = false;
    // Not delivered because of the Maildir itself (its path, its disk, its
    // permissions), so that every further message would fail the same way;
    // false when only this message's stored file could not be read.
    bool MaildirFault = false;
    int Error = 0;      // errno of the failure
    std::string Text;   // the failure in words
    std::string Path;   // delivered: the message's path in new/
    int64_t Size = 0;   // delivered: its size there
};

// Delivers the stored message at `messagePath` into the Maildir at `maildir`
// ("~" expanded; made, with tmp/ new/ cur/ at mode 0700, when missing). Every
// file call goes through `io`; the message is read in pieces, never held.
TMaildirDelivery WriteToMaildir(const std::string& messagePath, const std::string& maildir,
                                const host::TIoTable& io = host::Io());

// A new file name per the Maildir rules: "<seconds>.M<microseconds>P<pid>
// Q<counter>R<random>.<host>", the host name with "/" as "\057" and ":" as
// "\072". Never the same twice in one process.
std::string NewMaildirName();
std::string MaildirHostPart(std::string_view hostName);

// The wire's line ends made LF: each CR LF becomes LF, every other byte
// (a lone CR, a bare LF, a last line without line end) stays as it is. Fed in
// pieces of any size; a CR at the end of a piece waits for the next one.
class TLineEndFilter {
public:
    void Feed(std::string_view bytes, std::string& out);
    // The end of the message: a CR still waiting goes out as it is.
    void Finish(std::string& out);

private:
    bool FHeldCr = false;
};

}  // namespace fervane::store
