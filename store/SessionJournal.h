#pragma once

#include "support/host/HostContext.h"

#include <string>
#include <vector>

namespace fervane::host {
class IniFile;
}

// The commit record of a download session; each routine takes the home and
// the file calls from its context (the running program's by default). The messages of a session are
// written under their part names without waiting for the disk; before the
// session's QUIT one flush makes them all durable, and this record, written
// atomically, names them. Then they get their own names, join the waiting
// list and their ids become known. The record makes those three one step: a
// stop in between is completed from it at the next start (or at the next
// download of the mailbox), and completing it twice changes nothing.
namespace fervane::store {

struct TJournalEntry {
    std::string file;  // the message's own path in the Mailbox folder (recorded relative to the home)
    std::string id;    // its unique id; empty when the server listed none
    std::string subject = {};  // for the known-id list's record; not part of the commit record
};

struct TSessionJournal {
    std::string section;  // the mailbox (its section and display name)
    std::vector<TJournalEntry> entries;
    // The known-id list records each message's stored file with its id (a
    // mailbox that deletes kept mail after some days); not part of the
    // commit record: a record completed at start gives plain ids.
    bool recordFiles = false;
};

// Program home + SafeFileName(section) + ".journal"; creates nothing.
std::string JournalFileName(const std::string& section, const host::THostContext& context = host::ProcessHost());

// Writes the record atomically and durably. False (errno set) when it is not
// safely on disk; a record that may have reached the disk is then removed.
bool WriteJournal(const TSessionJournal& journal, const host::THostContext& context = host::ProcessHost());
// Reads a record. False when it is missing, unreadable or not one of ours.
bool ReadJournal(const std::string& path, TSessionJournal& journal,
                 const host::THostContext& context = host::ProcessHost());

// Completes the record: each entry still under its part name gets its own
// name (the Mailbox folder then synced), every entry whose file is there is
// appended to the section's waiting list unless listed already, and their
// ids are appended to the mailbox's known-id file unless known. An entry whose
// file is gone (forwarded since) is passed over. The list appended to is
// `listed` when `fromMemory` (the caller's list in memory, which the list on
// disk must equal), else the one on disk; `listed` gets the result, which is
// written to `ini` (when given). False with `error` set when a step failed;
// the record can be completed again later.
bool ApplyJournal(const TSessionJournal& journal, host::IniFile* ini, bool fromMemory,
                  std::vector<std::string>& listed, std::string& error,
                  const host::THostContext& context = host::ProcessHost());

// Completes and removes every record in the program home, and removes the
// temporary files of records that a stop left half written. Call it once at
// start, before the part files are swept. Returns the number completed; a
// record that cannot be completed stays for the mailbox's next download.
int RecoverSessionJournals(host::IniFile& ini, const host::THostContext& context = host::ProcessHost());

}  // namespace fervane::store
