/*
 * Moves passwords between the settings file and the keyring, one keyring entry per section and
 * key. State shared under one mutex holds the keyring pointer, the passwords seen so far and the
 * references that failed to read. Reading goes through Fetch, which asks the memory first; saving
 * writes only changed passwords and returns the text for the file. ReadKeyringPassword marks an
 * unreachable entry as unread, and a later save relies on that mark to keep the reference.
 * Snapshots taken before an edit let a cancelled one be undone in the keyring.
 */
#include "settings/KeyringPasswords.h"

#include "settings/NumberSettings.h"
#include "settings/Password.h"
#include "settings/SettingsKeys.h"
#include "support/host/Convert.h"
#include "support/host/IniDocument.h"
#include "support/host/Keyring.h"

#include <mutex>

namespace fervane::settings {
namespace {

// Fetch and Forget take no lock themselves: std::mutex is not recursive, so their callers must
// hold it for the whole read or change.
struct TKeyringState {
    std::mutex lock;
    host::TKeyring* keyring = nullptr;
    // Entry -> the password it holds, as far as this run has seen it.
    std::map<std::string, std::string> known;
    // References whose entry could not be read: kept as they are.
    std::set<std::string> unread;
};

TKeyringState& State()
{
    static TKeyringState state;
    return state;
}

// Whose password a key holds, for the log.
std::string Owner(std::string_view section, std::string_view key)
{
    if (host::SameText(section, kMainOptions))
        return "the SMTP password";
    const char* which = key == kIMAPPassword ? "the IMAP password" : "the password";
    return which + std::string(" of mailbox \"") + std::string(section) + "\"";
}

bool IsReference(const host::IniDocument& doc, std::string_view section, std::string_view key)
{
    return doc.ReadString(section, key, "") == kKeyringMark;
}

// The entry's password from the keyring or what this run knows of it;
// false when it cannot be had (`result` says why).
bool Fetch(TKeyringState& state, const std::string& entry, std::string& password, host::TKeyringResult& result)
{
    if (const auto known = state.known.find(entry); known != state.known.end()) {
        password = known->second;
        return true;
    }
    if (!state.keyring) {
        result = {host::TKeyringStatus::Unavailable, {}, "this program was built without one"};
        return false;
    }
    result = state.keyring->Read(entry);
    if (result.status != host::TKeyringStatus::Done)
        return false;
    password = result.secret;
    // Remembered only after a successful read, so a failed one is tried again at the next call.
    state.known[entry] = password;
    return true;
}

void Forget(TKeyringState& state, const std::string& entry)
{
    state.known.erase(entry);
    state.unread.erase(entry);
    if (state.keyring)
        state.keyring->Remove(entry);
}

}  // namespace

void SetPasswordKeyring(host::TKeyring* keyring)
{
    TKeyringState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.keyring = keyring;
    // What was remembered describes the previous keyring's contents and says nothing about the new
    // one's.
    state.known.clear();
    state.unread.clear();
}

// The key keeps its letter case: section "Work" with key "Password" gives "work/Password".
std::string KeyringEntry(std::string_view section, std::string_view key)
{
    // Section names are matched without regard to case, and so are entries.
    return host::LowerAscii(section) + "/" + std::string(key);
}

std::string ReadKeyringPassword(std::string_view section, std::string_view key)
{
    TKeyringState& state = State();
    std::unique_lock<std::mutex> hold(state.lock);
    const std::string entry = KeyringEntry(section, key);
    std::string password;
    host::TKeyringResult result;
    if (Fetch(state, entry, password, result)) {
        state.unread.erase(entry);
        return password;
    }
    std::string text;
    if (result.status == host::TKeyringStatus::Missing) {
        state.unread.erase(entry);  // gone for good: a save may drop the reference
        text = "Passwords: " + Owner(section, key) + " is not in the keyring: enter it in Setup.";
    } else {
        // The caller gets an empty password; without this note StoredPasswordValue would take that
        // for a removal and delete the entry.
        state.unread.insert(entry);
        text = "Passwords: " + Owner(section, key) + " is kept in the keyring, which cannot be reached (" +
               result.reason + "): it is left there; enter it in Setup once the keyring is back.";
    }
    // Released first, since the reporter is supplied from outside and could deadlock if it called
    // back into these functions.
    hold.unlock();
    ReportSettingsProblem(text);
    return {};
}

std::string StoredPasswordValue(const host::IniDocument& doc, std::string_view section, std::string_view key,
                                const std::string& password)
{
    TKeyringState& state = State();
    std::unique_lock<std::mutex> hold(state.lock);
    const std::string entry = KeyringEntry(section, key);
    if (password.empty()) {
        if (IsReference(doc, section, key) && state.unread.count(entry))
            return kKeyringMark;
        Forget(state, entry);
        return {};
    }
    state.unread.erase(entry);
    if (const auto known = state.known.find(entry); known != state.known.end() && known->second == password)
        return kKeyringMark;
    host::TKeyringResult result{host::TKeyringStatus::Unavailable, {}, "this program was built without one"};
    if (state.keyring)
        result = state.keyring->Write(entry, password);
    if (result.status == host::TKeyringStatus::Done) {
        state.known[entry] = password;
        return kKeyringMark;
    }
    // After a failed write it is unclear what the entry holds, so the next read must ask the
    // keyring.
    state.known.erase(entry);
    // Said once: the reason is the same for every password.
    const std::string where = doc.FileName().empty() ? "the configuration file" : doc.FileName();
    // Taken under the lock because the pointer may change once it is released; with no keyring the
    // scrambled form is used without a report.
    const bool quiet = !state.keyring;
    hold.unlock();
    if (!quiet)
        ReportSettingsProblem("Passwords: the keyring cannot be reached (" + result.reason +
                              "): passwords are written scrambled into " + where + ".");
    return ScramblePassword(password);
}

void RemoveKeyringEntries(const host::IniDocument& doc, std::string_view section)
{
    TKeyringState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // Must run while the document still holds the section, since its references are the only guide
    // to the entries.
    for (const std::string& key : doc.KeyNames(section))
        if (IsReference(doc, section, key))
            Forget(state, KeyringEntry(section, key));
}

TKeyringSnapshot KeyringSnapshot(const host::IniDocument& doc)
{
    TKeyringState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    TKeyringSnapshot snapshot;
    for (const std::string& section : doc.SectionNames())
        for (const std::string& key : doc.KeyNames(section)) {
            if (!IsReference(doc, section, key))
                continue;
            const std::string entry = KeyringEntry(section, key);
            // Recorded before the read, so an entry that cannot be read still counts as referred
            // to and RestoreKeyringSnapshot does not remove it.
            snapshot.referred.insert(entry);
            std::string password;
            host::TKeyringResult result;
            if (Fetch(state, entry, password, result))
                snapshot.secrets[entry] = password;
        }
    return snapshot;
}

void RestoreKeyringSnapshot(const host::IniDocument& now, const TKeyringSnapshot& before)
{
    TKeyringState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // Entries first referred to during the edit are removed; the document must still be the edited
    // one, as a restored one would no longer name them.
    for (const std::string& section : now.SectionNames())
        for (const std::string& key : now.KeyNames(section)) {
            const std::string entry = KeyringEntry(section, key);
            if (IsReference(now, section, key) && !before.referred.count(entry))
                Forget(state, entry);
        }
    if (!state.keyring)
        return;
    for (const auto& [entry, password] : before.secrets) {
        // An entry whose remembered password is unchanged costs no write; one that Forget dropped
        // is no longer remembered and is written again.
        if (const auto known = state.known.find(entry); known != state.known.end() && known->second == password)
            continue;
        if (state.keyring->Write(entry, password).status == host::TKeyringStatus::Done)
            state.known[entry] = password;
        else
            state.known.erase(entry);
    }
}

}  // namespace fervane::settings
