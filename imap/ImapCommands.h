#pragma once

// The client's side of an IMAP command line: tags, strings in the form the
// grammar takes them (atom, quoted string with escapes, or a literal), and
// a folder name in modified UTF-7 (RFC 3501 5.1.3). No I/O.

#include <optional>
#include <string>
#include <string_view>

namespace fervane::imap {

// "A0001", "A0002", ... (more digits past 9999).
std::string TagOf(unsigned number);

// A CR, LF or NUL would end the command line early or break it.
bool HasLineBreakOrNul(std::string_view text);

// How a string goes on a command line.
enum class TStringForm {
    Atom,     // as it stands
    Quoted,   // "..." with \" and \\ escaped
    Literal,  // {n} and the octets: 8-bit bytes, which a quoted string cannot carry
};
TStringForm FormOf(std::string_view text);
// The atom or quoted string; only for a text whose form is not Literal.
std::string AString(std::string_view text);
std::string Quoted(std::string_view text);

// The folder name for the wire: plain printable ASCII stays ("&" becomes
// "&-"), other characters go in modified UTF-7. Nothing when the name is not
// valid UTF-8 or holds a control character.
std::optional<std::string> FolderName(std::string_view utf8);

}  // namespace fervane::imap
