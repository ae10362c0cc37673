#include "smtp/SendMailTypes.h"

#include "net/SocketErrors.h"

namespace fervane::smtp {

MappedSocketError MapSocketError(std::uint32_t socketError)
{
    static_assert(static_cast<int>(net::TSocketFailure::Resolution_Error)
                  == static_cast<int>(SendMailError::Resolution_Error));
    const net::TSocketFailureText failure = net::ClassifySocketError(socketError);
    if (failure.Failure == net::TSocketFailure::Host_Unreachable)
        return {SendMailError::Host_Unreachable, failure.Text};
    return {static_cast<SendMailError>(failure.Failure), failure.Text};
}

}  // namespace fervane::smtp
