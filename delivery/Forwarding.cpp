// Forwarding of a mailbox's waiting messages through the SMTP component, by
// the loop that the delivery to an LMTP server shares.
#include "delivery/DeliverySteps.h"

#include "delivery/DeliveryContext.h"
#include "delivery/Disposal.h"
#include "delivery/ForwardLoop.h"
#include "delivery/ForwardingSteps.h"
#include "delivery/HeaderValues.h"
#include "delivery/MailboxLog.h"
#include "delivery/MessageLines.h"
#include "delivery/PasswordCommands.h"
#include "delivery/SendSession.h"
#include "mailboxes/AddressChecks.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/HeaderDecode.h"
#include "settings/SettingsKeys.h"
#include "smtp/BlockFile.h"
#include "store/DueRecords.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "store/StoredPaths.h"
#include "support/host/Convert.h"
#include "support/host/Files.h"
#include "support/host/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fervane::delivery {
namespace {

// What an earlier send left of a message's destinations.
enum class TDueRead {
    All,         // no record: every destination of the mailbox
    Some,        // the destinations named in the record
    Unreadable,  // a record is there but cannot be read
};

// The entries of `destinations` the message is still due to.
TDueRead ReadDueRecipients(const std::string& message, const std::vector<std::string>& destinations,
                           std::vector<std::string>& due, store::TDueRecords& records)
{
    due = destinations;
    if (!records.MayHave(message))
        return TDueRead::All;
    const std::string record = store::DueRecipientsFileName(message);
    std::ifstream in(record, std::ios::binary);
    if (!in)
        return host::FileExists(record) ? TDueRead::Unreadable : TDueRead::All;
    std::vector<std::string> addresses;
    for (std::string line; std::getline(in, line);)
        if (const std::string address = TrimValue(line); !address.empty())
            addresses.push_back(address);
    if (in.bad())
        return TDueRead::Unreadable;
    due.clear();
    for (const std::string& entry : destinations) {
        const std::string address = smtp::SplitRecipient(entry).address;
        if (std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return host::SameText(a, address); }))
            due.push_back(entry);
    }
    return TDueRead::Some;
}

// Leaves out the destinations that are not addresses: such an entry must
// never reach a RCPT command. Returns the error line of each.
std::vector<std::string> DropNonAddresses(std::vector<std::string>& due)
{
    std::vector<std::string> texts;
    std::erase_if(due, [&](const std::string& entry) {
        const mailboxes::TAddressProblem problem = mailboxes::DestinationProblem(entry);
        if (problem == mailboxes::TAddressProblem::None)
            return false;
        texts.push_back("ERROR !!! Destination \"" + std::string(mailboxes::DestinationAddress(entry))
                        + "\" is not an address (" + mailboxes::AddressProblemReason(problem).text
                        + "); the message is not sent to it.");
        return true;
    });
    return texts;
}

// A waiting message as read before its send, without a word to the logs:
// its file opened once (the send reads the same open), the header values,
// and the destinations it is due to. The next message is read so while the
// one before is still being sent, so that its envelope can go ahead.
struct TPrepared {
    std::string File;
    smtp::TBlockFile Stored;  // open while the message is to be sent
    bool Readable = false;
    std::vector<std::string> Values;
    std::vector<std::string> Due;
    TDueRead DueRead = TDueRead::All;
    std::vector<std::string> NotAddresses;  // the error line of each destination left out
    std::uint64_t Size = 0;

    bool Sends() const { return Readable && DueRead != TDueRead::Unreadable && !Due.empty(); }
};

TPrepared Prepare(const std::string& file, const std::vector<std::string>& destinations,
                  const std::vector<std::string_view>& lines, store::TDueRecords& records)
{
    TPrepared p;
    p.File = file;
    if (p.Stored.Open(file))
        p.Values = ReadHeaderValues(p.Stored, lines, kHeaderReadBlock, &p.Readable);
    else
        p.Values.assign(lines.size(), std::string());
    p.Size = p.Stored.Size();
    if (p.Readable) {
        p.DueRead = ReadDueRecipients(file, destinations, p.Due, records);
        p.NotAddresses = DropNonAddresses(p.Due);
    }
    if (!p.Sends())
        p.Stored.Close();
    return p;
}

// What the send of a message is given: the fields as the component takes
// them. The same for the send itself and for its envelope sent ahead.
struct TSendForm {
    bool AsAttachment = false;
    std::string EnvelopeSender;
    std::string Section;
    std::string Title;  // the program's name and version, for the covering text
};

void FillFields(smtp::TMessageFields& f, const TPrepared& p, const TSendForm& form)
{
    const std::string& from = p.Values[0];
    f.ListTo = p.Due;
    f.FROM_Address = AddressPart(from);
    // Names and subject as their sender wrote them: the covering message
    // encodes them again, the logs and warnings show them.
    f.FROM_Name = DecodedNamePart(from);
    f.Subject = pop3::DecodeHeaderWords(p.Values[1]);
    if (form.AsAttachment) {
        f.Attachments.push_back(p.File);
        f.MailText.push_back(form.Title);
        f.MailText.push_back("Redirected message. Please, see attachment.");
        f.MailText.push_back("Received from " + f.FROM_Name + " <" + AddressPart(f.FROM_Address) + "> at "
                             + p.Values[2] + ".");
        f.MailText.push_back("Mailbox [" + form.Section + "]");
    } else {
        f.DirectMessage = p.File;
    }
}

// The messages read ahead of their turn, in order: those after the one being
// sent, up to the first that will be sent too (whose envelope may go ahead).
class TReadAhead {
public:
    static constexpr std::size_t kLimit = 16;  // messages read ahead at most

    TReadAhead(const std::vector<std::string>& messages, const std::vector<std::string>& destinations,
               const std::vector<std::string_view>& lines, store::TDueRecords& records)
        : FMessages(messages), FDestinations(destinations), FLines(lines), FRecords(records)
    {
    }

    // The message at `index`, read now unless it was read ahead.
    TPrepared Take(std::size_t index)
    {
        FCurrent = index;
        if (FAhead.empty())
            return Prepare(FMessages[index], FDestinations, FLines, FRecords);
        TPrepared p = std::move(FAhead.front());
        FAhead.pop_front();
        return p;
    }

    // The next message after the current one that will be sent, read ahead;
    // null when none follows within the limit. A later entry that names the
    // current file again is read only in its turn, after this one's file went.
    const TPrepared* NextToSend()
    {
        for (std::size_t i = 0;; ++i) {
            if (i == FAhead.size()) {
                const std::size_t at = FCurrent + 1 + i;
                if (at >= FMessages.size() || i >= kLimit || FMessages[at] == FMessages[FCurrent])
                    return nullptr;
                FAhead.push_back(Prepare(FMessages[at], FDestinations, FLines, FRecords));
            }
            if (FAhead[i].Sends())
                return &FAhead[i];
        }
    }

private:
    const std::vector<std::string>& FMessages;
    const std::vector<std::string>& FDestinations;
    const std::vector<std::string_view>& FLines;
    store::TDueRecords& FRecords;
    std::deque<TPrepared> FAhead;  // FMessages[FCurrent + 1, ...)
    std::size_t FCurrent = 0;
};

// The addresses of `due` that took the message just sent: those the server
// refused, for now or for good, are not among them.
std::vector<std::string> AcceptedBy(const std::vector<std::string>& due, const smtp::SendMail& sender)
{
    std::vector<std::string> accepted;
    for (const std::string& entry : due) {
        const std::string address = smtp::SplitRecipient(entry).address;
        auto named = [&](const auto& refused) { return host::SameText(refused.Address, address); };
        if (std::none_of(sender.Refused_For_Now.begin(), sender.Refused_For_Now.end(), named)
            && std::none_of(sender.Refused_For_Good.begin(), sender.Refused_For_Good.end(), named))
            accepted.push_back(address);
    }
    return accepted;
}

// Records the addresses a message is still due to, before its state changes.
bool WriteDueRecipients(const std::string& message, const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses)
        text += address + "\n";
    return host::WriteFileAtomically(store::DueRecipientsFileName(message), text);
}

}  // namespace

void SetSmtpPortAndTimeouts(smtp::SendMail& mail, const mailboxes::TSetupForm& setup)
{
    // The port is a 16-bit value: only the low 16 bits of the setting count.
    mail.SetSMTP_Port(static_cast<std::uint16_t>(setup.ReadSMTPPort()));
    std::int32_t timeout = setup.ReadSMTPTimeout();
    if (timeout < 1)
        timeout = 60;
    mail.TimeoutConnect = timeout;
    mail.TimeoutArp = timeout;
    mail.Security = setup.ReadSMTPSecurity();
    mail.SMTP_User = setup.ReadSMTPUser();
    mail.SMTP_Password = setup.ReadSMTPPassword();
    mail.Certificate_SHA256 = setup.ReadSMTPCertificateSHA256();
    mail.Token_Command = setup.ReadSMTPTokenCommand();
    mail.HELO_Name = setup.ReadHELOName();
}

mailboxes::TSetupForm* StartSmtpPhase(const TDeliveryContext& context, smtp::SendMail& mail, bool waiting,
                                      const char* skipped)
{
    mailboxes::TSetupForm* setup = context.Setup;
    if (!waiting || !setup)
        return nullptr;
    mail.SetSMTP_Server(setup->ReadSMTPServer());
    if (setup->IsFailedServer(mail.SMTP_Server())) {
        if (skipped)
            context.Log(skipped);
        return nullptr;
    }
    SetSmtpPortAndTimeouts(mail, *setup);
    if (!SmtpPasswordFromCommand(context, mail, *setup))
        return nullptr;
    return setup;
}

void Forward(const TDeliveryContext& context, mailboxes::TPOP3Box& box, smtp::SendMail& sender, std::int32_t& count)
{
    const std::string section = LoadForPhase(context, box);
    mailboxes::TSetupForm* setup = StartSmtpPhase(context, sender, !box.FMessages.empty(), "Mailbox skipped !");
    if (!setup)
        return;
    TSendWay way;
    // Read once for the phase: each read looks at the whole configuration
    // file, and that file holds the waiting list.
    way.AsAttachment = setup->ReadSendAsAttachment();
    way.FailedKey = sender.SMTP_Server();
    SendWaiting(context, box, section, *setup, sender, way, count);
}

void SendWaiting(const TDeliveryContext& context, mailboxes::TPOP3Box& box, const std::string& section,
                 mailboxes::TSetupForm& setupForm, smtp::SendMail& sender, const TSendWay& way, std::int32_t& count)
{
    host::IniFile* ini = context.ConfigIni();
    mailboxes::TSetupForm* setup = &setupForm;
    box.FBusy = true;
    const bool asAttachment = way.AsAttachment;
    const bool backup = setup->ReadBackupMessages();
    // The lines a message is sent with, found in one read of its file. The
    // date is sought only where it is used: a message without one would be
    // read to its end for nothing. No To: line is needed: the recipients are
    // the mailbox's destinations.
    static const std::vector<std::string_view> kInlineLines{"From:", "Subject:"};
    static const std::vector<std::string_view> kAttachmentLines{"From:", "Subject:", "Date:"};
    const std::vector<std::string_view>& lines = asAttachment ? kAttachmentLines : kInlineLines;

    // box.FMessages keeps the list as the phase found it until the loop ends;
    // the loop walks a copy of its own.
    TSendSession session(context, sender);
    TWaitingList waiting(context, section, box.FMessages);
    std::vector<std::string> unremoved;  // accepted, but the file could not go
    store::TDueRecords dueRecords;
    TPhaseEnd end([&] {
        // Their keys stay as well when the list cannot be written: a record
        // that nothing is due keeps the next cycle from sending them again.
        if (!waiting.WriteAtEnd(unremoved.empty()))
            for (const std::string& file : unremoved)
                WriteDueRecipients(file, {});
        box.LoadFromIni(ini, section);
        box.FBusy = false;
    });
    const std::vector<std::string>& messages = waiting.Messages();
    TSendForm form;
    form.AsAttachment = asAttachment;
    // Empty: the message's own From: address is the reverse path.
    form.EnvelopeSender = setup->ReadSMTPEnvelopeSender();
    form.Section = section;
    form.Title = context.Title() + " " + context.Version();
    TReadAhead readAhead(messages, box.FToAddresses, lines, dueRecords);
    // The next message's envelope may go behind this one's end of data.
    session.PrepareNext([&](smtp::SendMail::TNextMessage& next) {
        if (context.StopAsked())
            return false;
        const TPrepared* prepared = readAhead.NextToSend();
        if (!prepared)
            return false;
        FillFields(next.Fields, *prepared, form);
        next.Envelope_Sender = form.EnvelopeSender;
        next.File = &prepared->Stored;
        return true;
    });
    for (std::size_t index = 0; index < messages.size(); ++index) {
        // Stop: the messages not yet tried wait for the next cycle.
        if (context.StopAsked())
            break;
        waiting.WriteWhenDue();
        const std::string& file = messages[index];
        sender.Message_Accepted = false;
        TDisposal disposal = TDisposal::Keep;
        std::string logRecord;
        std::optional<std::size_t> warningIndex;  // the warning that carries a refused message

        TPrepared prepared = readAhead.Take(index);
        const bool readable = prepared.Readable;
        const std::string& from = prepared.Values[0];
        const std::vector<std::string>& due = prepared.Due;
        const TDueRead dueRead = prepared.DueRead;
        const bool dropped = !prepared.NotAddresses.empty();
        for (const std::string& text : prepared.NotAddresses) {
            context.Log(text);
            context.Error(text, false);
        }
        if (!readable || dueRead == TDueRead::Unreadable) {
            // Nothing of this message could be read: the entry carries no
            // subject, not the one of the message before.
            sender.Subject.clear();
            disposal = ReportUnopened(context, file);
        } else if (box.FToAddresses.empty()) {
            // No destination at all (a list emptied by hand, a mailbox meant
            // for another way of delivery): nothing was reached, so nothing
            // may go.
            context.Log("The mailbox has no destination; the message waits.");
        } else if (due.empty() && dropped) {
            context.Log("The message has no destination that is an address; it waits.");
        } else if (due.empty()) {
            // An earlier send reached every destination still configured.
            context.Log("The message has reached every destination.");
            disposal = TDisposal::Redirected;
        } else {
            sender.ResetMessageFields();
            if (dueRead == TDueRead::Some) {
                std::string names;
                for (const std::string& entry : due)
                    names += (names.empty() ? "" : ", ") + smtp::SplitRecipient(entry).address;
                context.Log("Sending to the destinations still due: " + names);
            }
            FillFields(sender, prepared, form);
            sender.Envelope_Sender = form.EnvelopeSender;
            if (!asAttachment)
                sender.Direct_File = std::move(prepared.Stored);
            // Not every failure records its own code, so a refusal for good of
            // an earlier message must not be taken for this one's.
            sender.Last_Error = smtp::SendMailError::No_Error;
            mailboxes::TPostmaster* postmaster = setup->Postmaster.get();
            const std::size_t warningsBefore = postmaster ? postmaster->FMessages.size() : 0;
            session.SendAndWait(&box.FSendingFile, file);

            for (const auto& refused : sender.Refused_For_Now)
                context.Log("Recipient " + refused.Address + " refused for now (" + refused.Reply
                             + "); the message waits for it.");
            // The destinations still due after this send: those refused for
            // now when some recipient took it; all but those refused for good
            // when it did not go at all. Written before the message's state
            // changes; a record that cannot be written leaves the old one
            // (at worst a destination gets the message twice, none misses it).
            bool refusedForGood = !sender.Message_Accepted
                && sender.Last_Error == smtp::SendMailError::Recipient_Rejected;
            std::vector<std::string> stillDue;
            bool recordDue = false;
            if (sender.Message_Accepted && !sender.Refused_For_Now.empty()) {
                for (const auto& refused : sender.Refused_For_Now)
                    stillDue.push_back(refused.Address);
                recordDue = true;
            } else if (!sender.Message_Accepted && !refusedForGood && !sender.Refused_For_Good.empty()) {
                for (const std::string& entry : due) {
                    const std::string address = smtp::SplitRecipient(entry).address;
                    if (std::none_of(sender.Refused_For_Good.begin(), sender.Refused_For_Good.end(),
                                     [&](const auto& r) { return host::SameText(r.Address, address); }))
                        stillDue.push_back(address);
                }
                // Every destination refused for good, whatever ended the
                // send afterwards: the message is refused for good.
                recordDue = !stillDue.empty();
                refusedForGood = stillDue.empty();
            }
            if (recordDue)
                dueRecords.Written(file);
            if (recordDue && !WriteDueRecipients(file, stillDue))
                context.StoreError("Unable to record the destinations still due for \"" + file + "\": "
                                 + std::strerror(errno));

            if (sender.Message_Accepted) {
                ++count;
                const auto size = static_cast<long long>(prepared.Size);
                context.Log(SentLine(sender.Subject, size, AcceptedBy(due, sender)));
                // Written once the file is gone: a stop between the
                // acceptance and the removal sends the message again, so
                // that span is kept short.
                if (box.FUseLog) {
                    const std::string from_text = NamePart(from) + " <" + AddressPart(from) + ">";
                    logRecord = store::LogRecord("Message redirected", sender.Subject, from_text, size);
                }
                disposal = recordDue ? TDisposal::Keep : TDisposal::Redirected;
            } else if (refusedForGood) {
                // Refused for good: sending it again would meet the same refusal.
                disposal = TDisposal::Undelivered;
                // The warning written for the refusal carries the message.
                if (postmaster && postmaster->FMessages.size() > warningsBefore)
                    warningIndex = postmaster->FMessages.size() - 1;
            }
        }
        if (disposal == TDisposal::Keep && !logRecord.empty())
            WriteLog(box, logRecord);

        if (disposal == TDisposal::Keep) {
            waiting.Stays(index);
            // A server that cannot be had (not found, no answer, login or
            // token refused; for LMTP also a refused connect, greeting or
            // LHLO) is not asked again in this phase: the rest wait.
            if (smtp::EndsThePhase(sender.Last_Error) || (way.EndsOnOpening && sender.Failed_Before_Mail)) {
                setup->AddFailedServer(way.FailedKey);
                break;
            }
            continue;
        }
        // Only now, after the server's verdict, do the file and its key go.
        if (!Leave(context, box, waiting, index, {disposal, backup, &dueRecords, warningIndex, logRecord})
            && disposal == TDisposal::Redirected)
            unremoved.push_back(file);
    }
    end.Run();
}

}  // namespace fervane::delivery
