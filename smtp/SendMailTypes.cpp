/*
 * Translates a socket error number through the net layer's classifier, instantiated for
 * SendMailError, into code and text.
 */
#include "smtp/SendMailTypes.h"

#include "net/SocketErrors.h"

namespace fervane::smtp {

TMappedSocketError MapSocketError(std::uint32_t socketError)
{
    const auto mapped = net::ClassifySocketError<SendMailError>(socketError);
    return {mapped.Code, mapped.Text};
}

}  // namespace fervane::smtp
