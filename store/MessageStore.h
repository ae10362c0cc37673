#pragma once

#include "support/host/HostContext.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The folders and files of the message store under the program home: where
// downloaded messages wait, where forwarded and undeliverable ones go, the log
// folder, and how new message and warning files are named. Each routine takes
// the home and the file calls from its context (the running program's by
// default).
namespace fervane::store {

// The store's folders, each ending in "/". Only LogFolder creates its folder;
// the others are created by the routine that first writes into them.
std::string MailboxFolder(const host::THostContext& context = host::ProcessHost());
std::string BackupFolder(const host::THostContext& context = host::ProcessHost());
std::string UndeliveredFolder(const host::THostContext& context = host::ProcessHost());
// Creates the folder, with its parents, whenever it is missing.
std::string LogFolder(const host::THostContext& context = host::ProcessHost());

// Program home + "messages.uid"; creates nothing.
std::string UidFileName(const host::THostContext& context = host::ProcessHost());

// "ddmmmyy" of the current date: day in two digits, the locale's short month
// name, year in two digits ("21Dec99").
std::string MessageDateText();

// A free path in the Mailbox folder (created when missing): date text, a
// counter of at least three digits, ".eml". A name is never handed out twice,
// nor while a file of that name (or its part file or record of destinations)
// is in the Mailbox folder or a copy of it is in the Backup or Undelivered
// folder. The folders are listed once, at the first name of a day after
// ResetMessageNameCounters (the start of each download phase); from then on
// the names come from the counter alone, with no look at the disk.
std::string NewMessageFileName(const host::THostContext& context = host::ProcessHost());

// A new, empty file "tempNNN.eml" in the private folder (created with O_EXCL,
// mode 0600), or "" when none can be made. Its path is returned.
std::string NewTempFileName(const host::THostContext& context = host::ProcessHost());
// Lets the next NewTempFileName start again at temp000 (after the queue was
// emptied).
void ResetTempFileCounter();

// Moves a message file into the Backup / Undelivered folder (created when
// missing) under its own name; never replaces a file there. Callers ignore a
// failure: the file then stays where it was.
bool MoveToBackup(const std::string& path, const host::THostContext& context = host::ProcessHost());
bool MoveToUndelivered(const std::string& path, const host::THostContext& context = host::ProcessHost());

// "<message>.rcpt": the destinations a waiting message is still due to, one
// address a line, when an earlier send reached only some of them. A message
// without it is due to every destination of its mailbox.
std::string DueRecipientsFileName(const std::string& messagePath);

// Warnings waiting for the postmaster, kept until the SMTP server accepted
// them: "<home>/Warnings/" (mode 0700), one "warnNNNNNN.txt" each, in the
// order they were kept.
std::string WarningFolder(const host::THostContext& context = host::ProcessHost());
// Moves a written warning file there under the next free name, durably; its
// new path, or "" when it could not be kept (the file then stays as it was).
std::string KeepWarning(const std::string& path, const host::THostContext& context = host::ProcessHost());
// The kept warnings, oldest first.
std::vector<std::string> KeptWarnings(const host::THostContext& context = host::ProcessHost());
// "<warning>.att": the path of the refused message a warning carries.
std::string WarningAttachmentFileName(const std::string& warningPath);

// The number in decimal, "0"s in front up to `width`; longer numbers stay whole.
std::string ZeroPad(int64_t number, int width);

// The file's size in bytes; -1 when it cannot be opened.
int64_t FileSizeOf(const std::string& path);

// "<path>.part": where a message file is written until it is complete.
std::string PartFileName(const std::string& messagePath);

// Removes left-over "*.part" files from the Mailbox folder (a run that stopped
// while writing a message). Returns how many were removed.
int SweepPartFiles(const host::THostContext& context = host::ProcessHost());

// The log file of a mailbox (its name made fit for one file name in the Log
// folder, SafeFileName) and the title line of a new one.
std::string MailboxLogPath(const std::string& displayName, const host::THostContext& context = host::ProcessHost());
std::string MailboxLogTitle(const std::string& displayName);

// The text of one mailbox log record (without the final CR LF that writing
// it adds): CR LF, stamp, event, then subject, size and sender each on a line
// of its own indented under the event.
std::string LogRecord(const std::string& event, const std::string& subject, const std::string& sender,
                      int64_t size);

// Forgets the remembered counters, so the next name of a day lists the
// folders again (the start of a download phase; tests). The number of names
// looked at by NewMessageFileName so far (a test seam).
void ResetMessageNameCounters();
uint64_t MessageNameProbes();

// One message file being written. It lives under "<path>.part": Close leaves
// the whole message there, and the download record that lists it renames it
// to <path> once the batch is durable, so a stop at any moment leaves either
// no file or the whole message under its name. A part file that is neither
// closed nor aborted is removed when the object goes.
class TPartFile {
public:
    // The writes go through `io` (the process-wide table by default).
    explicit TPartFile(const host::TIoTable& io = host::Io()) : FIo(io) {}
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;
    ~TPartFile();

    // Creates "<messagePath>.part" (O_EXCL, mode 0600). False when it cannot.
    bool Open(const std::string& messagePath);
    // Buffered; false once a write has failed (the part file is then useless).
    bool Append(std::string_view bytes);
    // Flush and close under the part name without waiting for the disk, and
    // hand the part file over to the caller (the object is then closed and
    // forgets it). For a batch that is made durable at once later. False when
    // anything failed; the part file is then removed.
    bool Close();
    // Closes and removes the part file.
    void Abort();

    // From Open until Close or Abort.
    bool IsOpen() const { return FHandle >= 0; }
    const std::string& MessagePath() const { return FPath; }
    // errno of the first failure, 0 when none.
    int Error() const { return FError; }

private:
    bool Flush();
    void Fail();
    // Flush (and fsync with `sync`) and close under the part name; the part
    // file is removed when anything failed.
    bool CloseHandle(bool sync);

    const host::TIoTable& FIo;
    std::string FPath;
    std::string FBuffer;
    int FHandle = -1;
    int FError = 0;
};

}  // namespace fervane::store
