#pragma once

#include "delivery/DeliveryContext.h"

#include "smtp/SendMail.h"

#include <functional>
#include <string>

namespace fervane::delivery {

// A forwarding phase on the SMTP component (a mailbox's messages, or the
// postmaster's warnings). For its lifetime it owns the component's done
// handler, which ends the wait for the current send and passes the notice on
// (the context's SendDone); it takes the handler off when it goes, and so
// the host's preparation of the next message. A quiet
// session holds the SMTP reports back meanwhile.
class TSendSession {
public:
    enum class TReports { Shown, Quiet };

    TSendSession(const TDeliveryContext& context, smtp::SendMail& mail, TReports reports = TReports::Shown);
    ~TSendSession();
    TSendSession(const TSendSession&) = delete;
    TSendSession& operator=(const TSendSession&) = delete;

    // Starts the prepared send and keeps the event loop running (blocking,
    // never spinning) until its done notice has come. Meanwhile `*current`
    // (when given) names the message being sent, `file`, for the reports.
    void SendAndWait(std::string* current = nullptr, const std::string& file = {});

    // While the session lasts, the component asks `next` for the message after
    // the one being sent (see SendMail::OnPrepareNext); false: none follows.
    void PrepareNext(std::function<bool(smtp::SendMail::TNextMessage& next)> next);

private:
    const TDeliveryContext& FContext;
    smtp::SendMail& FMail;
    TReports FReports;
    bool FSending = false;
};

}  // namespace fervane::delivery
