#include "delivery/SendSession.h"

#include "smtp/SendMail.h"
#include "support/host/EventLoop.h"

namespace fervane::delivery {

TSendSession::TSendSession(const TDeliveryContext& context, smtp::SendMail& mail, TReports reports)
    : FContext(context), FMail(mail), FReports(reports)
{
    if (FReports == TReports::Quiet && FContext.QuietSmtpReports)
        FContext.QuietSmtpReports(true);
    FMail.OnDone = [this](smtp::SendMail& sender) {
        FSending = false;
        if (FContext.SendDone)
            FContext.SendDone(sender);
    };
}

TSendSession::~TSendSession()
{
    FMail.OnDone = nullptr;
    FMail.OnPrepareNext = nullptr;
    if (FReports == TReports::Quiet && FContext.QuietSmtpReports)
        FContext.QuietSmtpReports(false);
}

void TSendSession::PrepareNext(std::function<bool(smtp::SendMail::TNextMessage& next)> next)
{
    FMail.OnPrepareNext = [next = std::move(next)](smtp::SendMail&, smtp::SendMail::TNextMessage& message) {
        return next(message);
    };
}

void TSendSession::SendAndWait(std::string* current, const std::string& file)
{
    if (current)
        *current = file;
    FSending = true;
    FMail.SetAction(smtp::TMailAction::Send_Mail);
    // Once the component is no longer busy its done notice has been handled;
    // a component that never became busy posts none, so waiting ends there too.
    while (FSending && FMail.Busy())
        host::WaitMessage();
    FSending = false;
    if (current)
        current->clear();
}

}  // namespace fervane::delivery
