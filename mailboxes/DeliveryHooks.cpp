/*
 * Holds the program's one set of callbacks and forwards calls to them, with silence or version
 * data standing in for a hook that is unset.
 */
#include "mailboxes/DeliveryHooks.h"

#include "support/Version.h"

namespace fervane::mailboxes {

// Built on first use and returned by reference, so whoever installs a hook changes the set that
// all callers see.
TDeliveryHooks& DeliveryHooks()
{
    static TDeliveryHooks hooks;
    return hooks;
}

void HookAddToLog(const std::string& text)
{
    if (DeliveryHooks().AddToLog)
        DeliveryHooks().AddToLog(text);
}

void HookLogError(const std::string& text, bool withSubject)
{
    if (DeliveryHooks().LogError)
        DeliveryHooks().LogError(text, withSubject);
}

std::string HookApplicationTitle()
{
    if (DeliveryHooks().ApplicationTitle)
        return DeliveryHooks().ApplicationTitle();
    return support::VersionInfoString("ProductName");
}

std::string HookProgramVersion()
{
    if (DeliveryHooks().ProgramVersion)
        return DeliveryHooks().ProgramVersion();
    return support::FileVersionText(0);
}

std::string HookMainCaption()
{
    if (DeliveryHooks().MainCaption)
        return DeliveryHooks().MainCaption();
    return support::VersionInfoString("ProductName") + " v" + support::FileVersionText(1);
}

}  // namespace fervane::mailboxes
