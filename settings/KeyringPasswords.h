#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace fervane::host {
class IniDocument;
class TKeyring;
}  // namespace fervane::host

// Passwords kept in a keyring. A key of the configuration whose password is
// there holds only the reference kKeyringMark; the entry is named after the
// section and the key ("<section>/<key>"), so no two mailboxes share one.
// Without a keyring, or when it cannot be reached, a password is written
// scrambled into the file as before, and the log says so once. Passwords
// read or written are remembered for the run, so that reading the settings
// again asks the keyring nothing.
namespace fervane::settings {

// Braces and a word, as "{scrambled}": a scrambled value is hexadecimal
// digits behind that mark or bare, so neither can be taken for it.
inline constexpr const char* kKeyringMark = "{keyring}";

// The keyring the settings use from now on; none: passwords go into the
// file. The caller keeps it alive until it sets another one.
void SetPasswordKeyring(host::TKeyring* keyring);

std::string KeyringEntry(std::string_view section, std::string_view key);

// The password a reference stands for. A missing entry, a keyring that
// cannot be reached or none at all give an empty password and a log line
// naming the mailbox (never the mark's text as a password).
std::string ReadKeyringPassword(std::string_view section, std::string_view key);
// What the file holds for `password`: the reference once the keyring has
// taken it, else the scrambled form. An empty password removes the entry.
// A reference whose entry could not be read this run stays as it is when
// no new password was entered, so a run without the keyring loses nothing.
std::string StoredPasswordValue(const host::IniDocument& doc, std::string_view section, std::string_view key,
                                const std::string& password);

// Removes the entries the keys of `section` refer to (a mailbox deleted or
// renamed).
void RemoveKeyringEntries(const host::IniDocument& doc, std::string_view section);

// The passwords behind every reference of a file, by entry, to put back
// what a cancelled edit changed: the entries the file `now` refers to but
// `before` did not are removed, those of `before` written again.
struct TKeyringSnapshot {
    std::map<std::string, std::string> secrets;  // the entries that could be read
    std::set<std::string> referred;              // every entry referred to
};
TKeyringSnapshot KeyringSnapshot(const host::IniDocument& doc);
void RestoreKeyringSnapshot(const host::IniDocument& now, const TKeyringSnapshot& before);

}  // namespace fervane::settings
