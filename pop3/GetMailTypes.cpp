/*
 * Turns a socket error number into the component's own error code and text.
 */
#include "pop3/GetMailTypes.h"

#include "net/SocketErrors.h"

namespace fervane::pop3 {

TGetMailFailure MapSocketError(std::uint16_t code)
{
    const auto mapped = net::ClassifySocketError<GetMailError>(code);
    return {mapped.Code, mapped.Text};
}

}  // namespace fervane::pop3
