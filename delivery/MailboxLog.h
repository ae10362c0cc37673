#pragma once

#include <string>

namespace fervane::mailboxes {
class TPOP3Box;
}

// The log of one mailbox: a file in the Log folder named after the mailbox,
// opened at its first record and written through the mailbox's log stream.
// The file stays open from the first record of a mailbox's step in a phase to
// CloseLog at the step's end, so each record costs one write.
namespace fervane::delivery {

// Opens the mailbox's log (header and "MAILBOX : [name]" in a new file). When
// it cannot be opened the mailbox stops logging: FUseLog turns false, which is
// saved with its section.
void OpenLog(mailboxes::TPOP3Box& box);

// Appends one record (the text and CR LF), opening the log first when needed;
// nothing is written when it cannot be opened.
void WriteLog(mailboxes::TPOP3Box& box, const std::string& text);

// Lets go of the log file after a mailbox's step; the next record opens it
// again (where it is then: another program may have rotated it meanwhile).
void CloseLog(mailboxes::TPOP3Box& box);

}  // namespace fervane::delivery
