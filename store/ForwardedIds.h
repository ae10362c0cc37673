#pragma once

#include "support/host/HostContext.h"

#include <cstdint>
#include <string>
#include <vector>

// When the messages of the known ids were forwarded, kept in the known-id
// file itself (store/KnownIds.h), for mailboxes that leave their mail on the
// server only for a while.
//
// The file stays a list of ids, one a line, as older versions read it; the
// records of this file are lines of their own beside them, each starting
// with a blank, a letter and a tab (no listed id begins with a blank, and a
// header key goes on with "header-"), so an older version takes them for ids
// that never match and drops them with its next rewrite:
//
//   " s\t<file>\t<length>\t<id>\t<subject>"  the id's message stored as <file>
//   " f\t<seconds>\t<file>"                  the message stored as <file> forwarded
//   " d\t<seconds>\t<length>\t<id>\t<subject>"  the id's message forwarded
//
// <file> is the stored form of the message's path (relative to the home),
// <seconds> since the epoch, <length> the id's length in bytes, so that a
// line torn by a stop in the middle of an append names no id and no time.
// "s" is appended with the id when the download commits the message; "f"
// when the forwarding lets its file go (the forwarding knows the file, not
// the id; the later "s" of a reused file name is another message); "d" is
// the form of a rewrite, and of the stamp given to an id without records.
namespace fervane::store {

// What the file says of one id.
struct TKnownId {
    std::string id;
    std::string file;         // of its "s" record; "" when there is none
    std::string subject;
    std::int64_t forwarded = 0;  // seconds since the epoch; 0: no forwarding recorded
    bool Recorded() const { return forwarded > 0 || !file.empty(); }
};

// One message a download commits: its stored file, id and subject.
struct TStoredId {
    std::string file;
    std::string id;
    std::string subject;
};

// Every id of the file in the order of its first line, with its records. An
// id named by a record only (its plain line lost) is known all the same.
// False when the file is missing or cannot be read; `ids` is then empty.
bool LoadForwardedIds(const std::string& path, std::vector<TKnownId>& ids);

// Appends each id (storable ones: not empty, no CR, LF or NUL) with its "s"
// record where its file is given, in one write and one fsync (of the folder
// too for a new file).
bool AppendStoredIds(const std::string& path, const std::vector<TStoredId>& stored,
                     const host::TIoTable& io = host::Io());

// Records that the message stored as `file` was forwarded now (the file
// leaves the waiting list after its verdict). An append without an fsync: a
// record lost with a power cut leaves its message on the server until the
// next download stamps it (see StampUnrecorded); what a deletion relies on
// is synced before it takes effect. Nothing is done when the mailbox has no
// known-id file. False, with errno set, when the append failed.
bool MarkForwarded(const std::string& section, const std::string& file,
                   const host::THostContext& context = host::ProcessHost());

// The ids of `ids` whose forwarding is not recorded while no waiting message
// is theirs: those of an older version's list, and those whose record was
// lost. Empty while the waiting list holds a file that no "s" record names
// (an older version's message, whose id cannot be told): none of them is
// taken for forwarded before those messages have left the list.
std::vector<std::string> UnrecordedIds(const std::vector<TKnownId>& ids, const std::vector<std::string>& waiting,
                                       const host::THostContext& context = host::ProcessHost());
// Appends a "d" record of `when` for each of `which` (ids of `ids`), updating
// `ids` to match; one write, one fsync.
bool StampForwarded(const std::string& path, std::vector<TKnownId>& ids, const std::vector<std::string>& which,
                    std::int64_t when, const host::TIoTable& io = host::Io());

// Makes what was appended to the file durable (an fsync of it), before
// deletions that rely on its records take effect. True when it is missing.
bool SyncForwardedIds(const std::string& path, const host::TIoTable& io = host::Io());

// The ids forwarded at least `days` whole days before `now` (0 days: none).
std::vector<std::string> DueForDeletion(const std::vector<TKnownId>& ids, std::int64_t now, int days);

// Replaces the file with exactly `keep` (in that order), each with what the
// file recorded of it, atomically.
bool RewriteForwardedIds(const std::string& path, const std::vector<std::string>& keep,
                         const host::TIoTable& io = host::Io());

// Seconds since the epoch by the program's clock (host::Now(), which tests fix).
std::int64_t ForwardingClock();

}  // namespace fervane::store
