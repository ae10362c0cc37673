#pragma once

#include "support/host/HostContext.h"

#include <string>
#include <string_view>
#include <vector>

// The unique ids of the messages a mailbox has already fetched, kept in a
// file of its own in the program home (one id per line), so mailboxes that
// leave their mail on the server never make each other fetch it again.
// Ids are kept and compared exactly as the server listed them; for a server
// without UIDL the list holds header keys instead (pop3::THeaderKey, which
// never equal a listed id).
namespace fervane::store {

// Program home + SafeFileName(displayName) + ".uid"; creates nothing.
std::string KnownIdsFileName(const std::string& displayName, const host::THostContext& context = host::ProcessHost());

// The ids in the file, in file order (empty lines and records skipped, a CR
// before the LF dropped). False when the file is missing or cannot be read; `ids` is
// then empty.
bool LoadKnownIds(const std::string& path, std::vector<std::string>& ids);

// Adds one id at the end of the file (created when missing) and makes it
// durable (fsync of the file, and of the folder for a new file) before it
// returns. The cost does not depend on the length of the list. False, with
// errno set, when the id is not safely on disk.
bool AppendKnownId(const std::string& path, const std::string& id, const host::TIoTable& io = host::Io());
// The same for a batch of ids: one write, one fsync. Ids that cannot be
// stored (empty, or holding CR, LF or NUL) are passed over.
bool AppendKnownIds(const std::string& path, const std::vector<std::string>& ids,
                    const host::TIoTable& io = host::Io());

// Appends `text` (whole lines, each starting with a line break) to the file.
// With `sync` it is durable (fsync of the file, and of the folder for a new
// one) before this returns; without `create` a missing file is left missing
// (true, nothing written). False, with errno set, when the append failed.
bool AppendToIdFile(const std::string& path, const std::string& text, bool sync, bool create,
                    const host::TIoTable& io = host::Io());

// Takes the next line off `rest` (a CR before its LF dropped); false at the end.
bool NextIdFileLine(std::string_view& rest, std::string_view& line);

// A line of the file that is a record of store/ForwardedIds.h, not an id:
// its kind letter, or 0.
char IdFileRecordKind(std::string_view line);

// Replaces the file with exactly these ids, atomically. False on failure.
bool SaveKnownIds(const std::string& path, const std::vector<std::string>& ids,
                  const host::TIoTable& io = host::Io());

// Removes the temporary files ("*.uid.tmp") that a stop in the middle of
// SaveKnownIds left in the program home. Returns how many were removed.
int SweepKnownIdTemporaries(const host::THostContext& context = host::ProcessHost());

}  // namespace fervane::store
