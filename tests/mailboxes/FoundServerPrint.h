#pragma once

#include "mailboxes/FoundServer.h"

#include <ostream>

namespace fervane::mailboxes {

// Found servers in failure messages as words, not bytes.
inline void PrintTo(const TFoundServer& server, std::ostream* out)
{
    *out << server.Host << ":" << server.Port << " mode " << static_cast<int>(server.Security) << " user "
         << server.User;
}

}  // namespace fervane::mailboxes
