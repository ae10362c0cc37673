#pragma once

// The client messages of the SASL mechanisms the mail components log in with
// (PLAIN, LOGIN, XOAUTH2, OAUTHBEARER), already base64-encoded for the wire,
// and a check of an AUTH capability list. No I/O.

#include <string>
#include <string_view>

namespace fervane::net {

std::string EncodeBase64(std::string_view bytes);

// PLAIN (RFC 4616): "" NUL user NUL password.
std::string SaslPlain(std::string_view user, std::string_view password);
// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A.
std::string SaslXOAuth2(std::string_view user, std::string_view token);
// OAUTHBEARER (RFC 7628): gs2 header with the user, host and port, bearer token.
std::string SaslOAuthBearer(std::string_view user, std::string_view token, std::string_view host, unsigned port);

// Whether a capability line ("AUTH PLAIN LOGIN", "SASL PLAIN XOAUTH2", the
// text after "250-") names the mechanism; letter case is ignored.
bool OffersMechanism(std::string_view capabilityLine, std::string_view mechanism);

// What a log shows instead of a secret.
inline constexpr const char* SecretMask = "********";

}  // namespace fervane::net
