#pragma once

namespace fervane::mailboxes {

// What a mailbox holds of the download of it that runs now or ran last. The
// layer that downloads hands the box its session; the box keeps it until the
// next one replaces it or the box goes, which ends whatever the session still
// holds of the POP3 component.
class TMailboxActivity {
public:
    virtual ~TMailboxActivity() = default;
    // From the start until its done notice has been handled.
    virtual bool Running() const = 0;
};

}  // namespace fervane::mailboxes
