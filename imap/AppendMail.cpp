// Placeholder until the client lands: every Append and Check fails at once
// (no connection is made), through the same done notice as the real one.
#include "imap/AppendMail.h"

namespace fervane::imap {

struct AppendMail::TImpl {
    std::vector<std::string> capabilities;
};

bool EndsThePhase(AppendError error)
{
    switch (error) {
    case AppendError::Resolution_Error:
    case AppendError::Connect_Failed:
    case AppendError::Timed_Out:
    case AppendError::Tls_Failed:
    case AppendError::Login_Rejected:
    case AppendError::Token_Failed:
    case AppendError::Over_Quota: return true;
    default: return false;
    }
}

AppendMail::AppendMail() : FImpl(std::make_unique<TImpl>()) {}
AppendMail::~AppendMail() = default;

void AppendMail::Append(const std::string&, const std::string&)
{
    Appended = false;
    Last_Error = AppendError::Connect_Failed;
    Last_Text = "IMAP delivery is not available yet.";
    if (OnDone)
        OnDone(*this);
}

void AppendMail::Check() { Append({}, {}); }
void AppendMail::Logout() {}
void AppendMail::Abort() {}
bool AppendMail::Busy() const { return false; }
const std::vector<std::string>& AppendMail::Capabilities() const { return FImpl->capabilities; }
void AppendMail::HostResolved() {}

}  // namespace fervane::imap
