#pragma once

#include "delivery/DeliveryContext.h"
#include "mailboxes/MailboxActivity.h"
#include "store/MessageStore.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fervane::pop3 {
class GetMail;
}

namespace fervane::mailboxes {
class TPOP3Box;
}

namespace fervane::delivery {

// The download of one mailbox on the POP3 component. For its lifetime the
// session owns the component's message handlers (data, loaded, before QUIT,
// too large, done): it installs its own when it starts and takes them off
// when the session ends, so the component carries no handler of a finished
// download. What the component's user hears of it comes through the
// context's download notices.
class TDownloadSession : public mailboxes::TMailboxActivity {
public:
    TDownloadSession(mailboxes::TPOP3Box& box, const TDeliveryContext& context, pop3::GetMail& mail);
    ~TDownloadSession() override;
    TDownloadSession(const TDownloadSession&) = delete;
    TDownloadSession& operator=(const TDownloadSession&) = delete;

    // Completes what an earlier session of the mailbox left, installs the
    // handlers and starts the session; false (nothing installed, nothing
    // started) when the earlier commit cannot be completed.
    bool Start();
    // From Start until the done notice has been handled.
    bool Running() const override { return FRunning; }

private:
    void DoMessageData(pop3::GetMail& sender, const std::string& line);
    void DoMessageLoaded(pop3::GetMail& sender);
    void DoBeforeQuit(pop3::GetMail& sender);
    void DoMessageTooLarge(pop3::GetMail& sender);
    void DoDone(pop3::GetMail& sender);

    // Makes every pending message durable, listed and known at once. It
    // throws when they are not safely stored: none of them is then listed.
    void CommitDownloads();
    // Completes a commit record an earlier run of this mailbox left; false
    // (reported) when it cannot be completed.
    bool CompleteEarlierCommit();
    void RemoveHandlers();
    // Loads the known ids into the component, with those due for deletion.
    void LoadKnownIds();
    void LogSessionEnd(const pop3::GetMail& sender);

    mailboxes::TPOP3Box& FBox;
    const TDeliveryContext FContext;
    pop3::GetMail& FMail;
    bool FRunning = false;

    // The message being downloaded, under its part name until it is complete.
    std::string FMessageFile;
    store::TPartFile FMessageStream;
    // This mailbox's known-id file, and the ids stored in this session
    // (known on disk already, whatever the session's end).
    std::string FKnownIdsFile;
    std::vector<std::string> FStoredIds;
    std::vector<std::string> FLoadedIds;  // as the file held them at the start
    // Mail kept on the server for a while: the known ids due for deletion in
    // this session (their subjects, or the ids, for the log), and the days.
    std::unordered_map<std::string, std::string> FDue;
    int FDeleteAfterDays = 0;

    // Messages written under their part names but not yet durable, listed
    // or known; CommitDownloads makes them all so at once (before QUIT, or
    // when the session ends without it).
    struct TPendingMessage {
        std::string file;
        std::string id;
        std::string subject;
        std::string logRecord;  // for the mailbox log, stamped when it arrived
    };
    std::vector<TPendingMessage> FPending;

    // Messages over the size limit that the postmaster was warned about
    // once: their ids, kept in a file beside the known-id file.
    std::string FWarnedIdsFile;
    std::vector<std::string> FWarnedIds;
    std::unordered_set<std::string> FTooLargeNow;  // reported in this session
};

}  // namespace fervane::delivery
