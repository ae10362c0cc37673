#include "pop3/GetMailTypes.h"

#include "net/SocketErrors.h"

namespace fervane::pop3 {

TGetMailFailure MapSocketError(std::uint16_t code)
{
    static_assert(static_cast<int>(net::TSocketFailure::Host_Unreachable)
                  == static_cast<int>(GetMailError::Host_Unreachable));
    static_assert(static_cast<int>(net::TSocketFailure::Resolution_Error)
                  == static_cast<int>(GetMailError::Resolution_Error));
    const net::TSocketFailureText failure = net::ClassifySocketError(code);
    return {static_cast<GetMailError>(failure.Failure), failure.Text};
}

}  // namespace fervane::pop3
