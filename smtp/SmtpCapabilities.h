#pragma once

#include <string>
#include <string_view>
#include <vector>

// What an EHLO reply offers. `capabilities` are the reply's lines without
// their code (the first names the server).
namespace fervane::smtp {

// Whether a line after the first has the extension as its keyword, in any
// letter case ("PIPELINING", "SIZE 1000000").
bool OffersExtension(const std::vector<std::string>& capabilities, std::string_view keyword);

// Whether an AUTH line ("AUTH PLAIN LOGIN", or the old "AUTH=PLAIN") names
// the mechanism, in any letter case.
bool OffersLogin(const std::vector<std::string>& capabilities, std::string_view mechanism);

// Whether a line names STARTTLS.
bool OffersStartTls(const std::vector<std::string>& capabilities);

}  // namespace fervane::smtp
