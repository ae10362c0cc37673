// The check runs a component of its own (never the one the delivery cycle
// borrows), so a test in a dialog cannot disturb a delivery and a delivery
// cannot take over a test. The component is made for one check and goes
// once its outcome is known: always from a timer of the event loop, never
// inside one of the component's own events.
#include "delivery/ConnectionTest.h"

#include "delivery/ConnectionWords.h"
#include "delivery/LmtpServer.h"
#include "imap/AppendMail.h"
#include "net/TokenCommand.h"
#include "pop3/GetMail.h"
#include "settings/DeliverTo.h"
#include "settings/MailboxSettings.h"
#include "settings/Settings.h"
#include "smtp/SendMail.h"
#include "support/host/Convert.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace fervane::delivery {
namespace {

using F = TCheckTrace::TFailure;

// No step of a test waits longer for the server than this, whatever the
// account's time-out: the user is waiting.
constexpr int kStepSeconds = 30;

// Returns the first thing that rules a check out, in the user's words, or nullopt when a session
// can be tried. Start asks this before it makes a component, so a half-filled dialog causes no
// network traffic.
std::optional<std::string> AccountProblem(const TServerAccount& account)
{
    if (host::Trim(account.Server).empty())
        return std::string("Enter the server first.");
    // An LMTP server that starts with a slash is a Unix socket path and has no port, so its Port
    // of 0 must not be refused here. For the others 0 is refused, which also catches a typed SMTP
    // port that is no number.
    const bool socketPath = account.Kind == TServerKind::Lmtp && account.Server.starts_with('/');
    if (!socketPath && (account.Port < 1 || account.Port > 65535))
        return std::string("The port must be a number from 1 to 65535.");
    // SMTP may go without a login and LMTP has none, so an empty user is a problem for the two
    // mailbox protocols only.
    if ((account.Kind == TServerKind::Pop3 || account.Kind == TServerKind::Imap) && account.User.empty())
        return std::string("Enter the user ID first.");
    return std::nullopt;
}

// Access_Denied alone does not say what was refused. It counts as a refused login only once USER
// or AUTH has gone out; before that it is a failure of the session, and the user is not told to
// look at the password.
F Pop3Failure(pop3::GetMailError error, bool loginSent)
{
    using E = pop3::GetMailError;
    switch (error) {
    case E::TLS_Failed: return F::Tls;
    case E::Token_Failed: return F::Token;
    case E::Access_Denied: return loginSent ? F::Login : F::Session;
    default: return F::Session;
    }
}

// There is no case for a failed connect: Failed turns whatever comes before the connection stood
// into F::Connect.
F SmtpFailure(smtp::SendMailError error)
{
    using E = smtp::SendMailError;
    switch (error) {
    case E::TLS_Failed: return F::Tls;
    case E::Token_Failed: return F::Token;
    case E::Login_Rejected: return F::Login;
    default: return F::Session;
    }
}

// Timed_Out lands in the default as F::Session. StartImap works out whether the connection ever
// stood, and Failed then makes it F::Connect if it did not.
F ImapFailure(imap::AppendError error)
{
    using E = imap::AppendError;
    switch (error) {
    case E::Tls_Failed: return F::Tls;
    case E::Token_Failed: return F::Token;
    case E::Login_Rejected: return F::Login;
    case E::Resolution_Error:
    case E::Connect_Failed: return F::Connect;
    default: return F::Session;
    }
}

}  // namespace

// Server, fingerprint and commands are trimmed, since blanks around them come from typing or
// pasting. User and password are taken exactly as stored, because a blank may belong to them.
TServerAccount AccountOf(const settings::TMailboxSettings& box)
{
    TServerAccount account;
    account.Kind = TServerKind::Pop3;
    account.Server = host::Trim(box.FServer);
    account.Port = box.FPort;
    account.TimeoutSeconds = box.FTimeout;
    account.Security = box.FSecurity;
    account.User = box.FUserID;
    account.Password = box.FPassword;
    account.CertificateSHA256 = host::Trim(box.FCertificateSHA256);
    account.TokenCommand = host::Trim(box.FTokenCommand);
    account.PasswordCommand = host::Trim(box.FPasswordCommand);
    return account;
}

TServerAccount SmtpAccountOf(const settings::TSettings& settings)
{
    TServerAccount account;
    account.Kind = TServerKind::Smtp;
    account.Server = host::Trim(settings.SMTPServer);
    // The main options hold their numbers as text. "587" gives 587, while "abc" or an empty field
    // gives 0, which AccountProblem refuses; a time-out that cannot be read becomes 60.
    account.Port = host::StrToIntDef(host::Trim(settings.SMTPPort), 0);
    account.TimeoutSeconds = host::StrToIntDef(host::Trim(settings.SMTPTimeout), 60);
    account.Security = settings.SMTPSecurity;
    account.User = settings.SMTPUser;
    account.Password = settings.SMTPPassword;
    account.CertificateSHA256 = host::Trim(settings.SMTPCertificateSHA256);
    account.TokenCommand = host::Trim(settings.SMTPTokenCommand);
    account.PasswordCommand = host::Trim(settings.SMTPPasswordCommand);
    account.HeloName = host::Trim(settings.HELOName);
    return account;
}

TServerAccount ImapAccountOf(const settings::TMailboxSettings& box, int timeoutSeconds)
{
    TServerAccount account;
    account.Kind = TServerKind::Imap;
    account.Server = host::Trim(box.FImapServer);
    // A port of 0 or less means none was set, and the default for the chosen security stands in
    // for it.
    account.Port = box.FImapPort > 0 ? box.FImapPort : settings::DefaultImapPort(box.FImapSecurity);
    account.TimeoutSeconds = timeoutSeconds;
    account.Security = box.FImapSecurity;
    account.User = box.FImapUser;
    account.Password = box.FImapPassword;
    account.CertificateSHA256 = host::Trim(box.FImapCertificateSHA256);
    account.TokenCommand = host::Trim(box.FImapTokenCommand);
    account.PasswordCommand = host::Trim(box.FImapPasswordCommand);
    return account;
}

// Security, user and commands keep their empty defaults, so no password command runs and the
// result speaks of a connection without encryption and without login.
TServerAccount LmtpAccountOf(const settings::TMailboxSettings& box, int timeoutSeconds)
{
    const TLmtpAddress address = ParseLmtpServer(host::Trim(box.FLmtpServer));
    TServerAccount account;
    account.Kind = TServerKind::Lmtp;
    account.Server = address.Host;
    account.Port = address.Port;
    account.TimeoutSeconds = timeoutSeconds;
    return account;
}

// One check: the component, what it has shown so far, and the timers.
struct TConnectionTest::TRun {
    TServerAccount Account;
    TDone Done;
    // Filled in by the component's callbacks and read once, by DescribeCheck, when the run has
    // finished.
    TCheckTrace Trace;
    std::unique_ptr<pop3::GetMail> Pop3;
    std::unique_ptr<smtp::SendMail> Smtp;
    std::unique_ptr<imap::AppendMail> Imap;
    std::unique_ptr<net::TTokenCommand> PasswordCommand;
    bool PasswordFromCommand = false;  // Account.Password is the command's: wiped at the end
    // Set when USER or AUTH goes out; Pop3Failure needs it to tell a refused login from a refused
    // session.
    bool LoginSent = false;
    // Set by the first Finish; later calls then do nothing, so the result is delivered once.
    bool Finished = false;
    QObject Clock;  // the timers go with the run
    QTimer Limit;

    ~TRun()
    {
        if (PasswordFromCommand)
            net::WipeSecret(Account.Password);
    }
    // The password command first, where it stands for the password.
    bool UsesPasswordCommand() const;
    void StartPasswordCommand(int limitMs);
    void StartComponent();
    void StartPop3();
    void StartSmtp();
    void StartImap();
    void SetServer(net::TStarSocket& socket) const;
    // The first error counts; before the connect it is the connect's.
    void Failed(F kind, const std::string& text, const std::string& reply);
    // The outcome is known: the result follows from the event loop.
    void Finish();
};

void TConnectionTest::TRun::SetServer(net::TStarSocket& socket) const
{
    // An account time-out of 60 becomes 30, 10 stays 10, and 0 or a negative value becomes 1.
    const int seconds = std::clamp(Account.TimeoutSeconds, 1, kStepSeconds);
    socket.SetMail_Server(Account.Server);
    // The cast loses nothing: AccountProblem has already refused ports above 65535.
    socket.Mail_Port = static_cast<std::uint16_t>(Account.Port);
    socket.TimeoutConnect = seconds;
    socket.TimeoutArp = seconds;
}

void TConnectionTest::TRun::Failed(F kind, const std::string& text, const std::string& reply)
{
    // Later errors tend to follow from the first, so they must not replace its text and reply.
    if (Trace.Failure != F::None)
        return;
    // A TLS error reported while Connected is still false is shown as F::Connect. A token failure
    // keeps its kind, because the token command can fail without any connection.
    Trace.Failure = Trace.Connected || kind == F::Token ? kind : F::Connect;
    Trace.ErrorText = text;
    Trace.ServerReply = reply;
}

// A token command takes the place of the password, and SMTP without a user does not log in. In
// both cases running the password command would be pointless.
bool TConnectionTest::TRun::UsesPasswordCommand() const
{
    return !Account.PasswordCommand.empty() && Account.TokenCommand.empty()
           && (Account.Kind != TServerKind::Smtp || !Account.User.empty());
}

// The component starts only from the command's callback, because it needs the password when it is
// set up. The run owns the command, so the captured this stays valid as long as the command can
// call back.
void TConnectionTest::TRun::StartPasswordCommand(int limitMs)
{
    PasswordCommand = std::make_unique<net::TTokenCommand>(net::TCommandOutput::Password);
    PasswordCommand->Start(Account.PasswordCommand, limitMs, [this](const net::TTokenResult& result) {
        if (!result.Ok) {
            // Set directly and not through Failed, which would turn it into F::Connect as nothing
            // is connected yet.
            Trace.Failure = F::PasswordCommand;
            Trace.ErrorText = result.Error;
            Finish();
            return;
        }
        Account.Password = result.Token;
        // From here on the run's destructor wipes the password.
        PasswordFromCommand = true;
        StartComponent();
    });
}

void TConnectionTest::TRun::StartComponent()
{
    switch (Account.Kind) {
    case TServerKind::Pop3: StartPop3(); break;
    case TServerKind::Smtp:
    case TServerKind::Lmtp: StartSmtp(); break;
    case TServerKind::Imap: StartImap(); break;
    }
}

void TConnectionTest::TRun::StartPop3()
{
    Pop3 = std::make_unique<pop3::GetMail>();
    pop3::GetMail& mail = *Pop3;
    SetServer(mail);
    mail.User_ID = Account.User;
    mail.User_Password = Account.Password;
    mail.Security = Account.Security;
    mail.Certificate_SHA256 = Account.CertificateSHA256;
    mail.Token_Command = Account.TokenCommand;
    mail.Opt_CheckOnly = true;
    // Connected decides how Failed classes an error. A message count that cannot be read becomes
    // -1, which the words report as no count given.
    mail.OnMailInfo = [this](pop3::GetMail&, pop3::GetMailInfo info, const std::string& addinfo) {
        using I = pop3::GetMailInfo;
        if (info == I::Connected)
            Trace.Connected = true;
        else if (info == I::Data_Sent && (addinfo.rfind("USER ", 0) == 0 || addinfo.rfind("AUTH ", 0) == 0))
            LoginSent = true;
        else if (info == I::Message_Count)
            Trace.MessageCount = host::StrToIntDef(addinfo, -1);
    };
    mail.OnMailError = [this](pop3::GetMail& sender, pop3::GetMailError error, const std::string& text) {
        Failed(Pop3Failure(error, LoginSent), text, sender.Last_Reply);
    };
    // The TLS details are copied now, since the component is gone by the time the caller hears the
    // result.
    mail.OnDone = [this](pop3::GetMail& sender) {
        Trace.Tls = sender.TlsPeer();
        Finish();
    };
    // Setting the action starts the session, so settings and callbacks have to be in place before
    // this line.
    mail.SetMail_Action(pop3::TGetMailAction::Get_Mail);
}

void TConnectionTest::TRun::StartSmtp()
{
    Smtp = std::make_unique<smtp::SendMail>();
    smtp::SendMail& mail = *Smtp;
    SetServer(mail);
    mail.Security = Account.Security;
    mail.SMTP_User = Account.User;
    mail.SMTP_Password = Account.Password;
    mail.Certificate_SHA256 = Account.CertificateSHA256;
    mail.Token_Command = Account.TokenCommand;
    mail.HELO_Name = Account.HeloName;
    // LMTP shares the SMTP component; this flag is what sets the two apart.
    mail.Lmtp = Account.Kind == TServerKind::Lmtp;
    mail.Check_Only = true;
    mail.OnMailInfo = [this](smtp::SendMail&, smtp::SendMailInfo info, const std::string&) {
        if (info == smtp::SendMailInfo::Connected)
            Trace.Connected = true;
    };
    mail.OnMailError = [this](smtp::SendMail& sender, smtp::SendMailError error, const std::string& text) {
        Failed(SmtpFailure(error), text, sender.Last_Reply);
    };
    mail.OnDone = [this](smtp::SendMail& sender) {
        Trace.Tls = sender.TlsPeer();
        Trace.Capabilities = sender.Capabilities();
        // A send that ended without an error event (a QUIT answered early)
        // still did not finish the check.
        if (Trace.Failure == F::None && sender.Last_Error != smtp::SendMailError::No_Error) {
            // Failed is passed by here too: it would file an end without an error event under
            // F::Connect if no connection had been reported.
            Trace.Failure = F::Session;
            Trace.ErrorText = "the session ended before the check was done";
        }
        Finish();
    };
    mail.SetAction(smtp::TMailAction::Send_Mail);
}

// This component gives no Connected event to listen to, so everything about the session, including
// whether it stood at all, is worked out in OnDone from its last error and what it has learnt.
void TConnectionTest::TRun::StartImap()
{
    Imap = std::make_unique<imap::AppendMail>();
    imap::AppendMail& mail = *Imap;
    mail.Server = Account.Server;
    mail.Port = static_cast<std::uint16_t>(Account.Port);
    mail.Security = Account.Security;
    mail.User = Account.User;
    mail.Password = Account.Password;
    mail.Certificate_SHA256 = Account.CertificateSHA256;
    mail.Token_Command = Account.TokenCommand;
    mail.TimeoutSeconds = std::clamp(Account.TimeoutSeconds, 1, kStepSeconds);
    mail.OnDone = [this](imap::AppendMail& sender) {
        using E = imap::AppendError;
        Trace.Tls = sender.TlsPeer();
        // When the TLS details carry no fingerprint, the component's own record is used, so that a
        // refused certificate can still be shown and pinned.
        if (Trace.Tls.Fingerprint.empty())
            Trace.Tls.Fingerprint = sender.Certificate_Fingerprint;
        Trace.Capabilities = sender.Capabilities();
        // A time-out before any word of the server is one of the connect.
        Trace.Connected = sender.Last_Error != E::Resolution_Error && sender.Last_Error != E::Connect_Failed &&
                          (sender.Last_Error != E::Timed_Out || !Trace.Capabilities.empty() ||
                           !Trace.Tls.Protocol.empty());
        // This has to follow the assignment to Trace.Connected, which Failed reads. A Timed_Out
        // with no capabilities and no TLS protocol leaves it false and is reported as a failed
        // connect.
        if (sender.Last_Error != E::No_Error)
            Failed(ImapFailure(sender.Last_Error), sender.Last_Text, sender.Last_Reply);
        Finish();
    };
    mail.Check();
}

// Reached from a component's OnDone, from a failed password command and from the overall limit.
// Whichever comes first wins and stops the limit, so that a late time-out cannot overwrite the
// outcome.
void TConnectionTest::TRun::Finish()
{
    if (Finished)
        return;
    Finished = true;
    Limit.stop();
    // The zero timer lets the component's own event return before the component is destroyed.
    // Clock is its context, so if Cancel destroys the run first, the call is dropped and no result
    // comes.
    QTimer::singleShot(0, &Clock, [this] {
        const TDone done = Done;
        const TConnectionResult result = DescribeCheck(Account, Trace);
        // The component goes before the caller is told, so a check started from the callback does
        // not overlap with this session.
        Pop3.reset();
        Smtp.reset();
        Imap.reset();
        done(result);  // may start the next check: nothing of this run is used after it
    });
}

TConnectionTest::TConnectionTest() = default;

TConnectionTest::~TConnectionTest() { Cancel(); }

// Replaces any running check, then either reports a problem with the input or starts the limit and
// the session. Either way the callback comes later from the event loop, so the caller can finish
// its own set-up after Start returns.
void TConnectionTest::Start(const TServerAccount& account, TDone done)
{
    Cancel();
    FRun = std::make_unique<TRun>();
    TRun& run = *FRun;
    run.Account = account;
    run.Trace.LimitSeconds = std::max(1, LimitSeconds);
    // Moving FRun into a local first means the callback may call Start again, or destroy this
    // object: no member is touched after it. The run itself must outlive the call, because the
    // timer's lambda that led here belongs to its Clock.
    run.Done = [this, done = std::move(done)](const TConnectionResult& result) {
        std::unique_ptr<TRun> ended = std::move(FRun);  // Running() is false in `done`
        done(result);
        // `ended` goes here, after its timer's call has returned.
        QTimer::singleShot(0, [gone = std::shared_ptr<TRun>(std::move(ended))] {});
    };
    if (const std::optional<std::string> problem = AccountProblem(account)) {
        run.Trace.Failure = F::Session;
        run.Trace.ErrorText = *problem;
        // The problem is given as it stands, without going through DescribeCheck, which would put
        // "Failed: " in front of it. The reference to the run holds because Clock, the timer's
        // context, dies with it.
        QTimer::singleShot(0, &run.Clock, [&run, words = *problem] {
            TConnectionResult result;
            result.words = words;
            run.Done(result);
        });
        return;
    }
    run.Limit.setSingleShot(true);
    QObject::connect(&run.Limit, &QTimer::timeout, &run.Clock, [&run] {
        // Written over any failure already noted: an error whose OnDone never followed is reported
        // as overdue as well.
        run.Trace.Failure = F::Overdue;
        run.PasswordCommand.reset();  // killed
        run.Pop3.reset();  // the session ends at once, without a word to the server
        run.Smtp.reset();
        run.Imap.reset();
        run.Finish();
    });
    // Started before the password command, so the command's time counts towards the limit; 60
    // seconds become 60000 ms.
    run.Limit.start(run.Trace.LimitSeconds * 1000);
    if (run.UsesPasswordCommand())
        run.StartPasswordCommand(PasswordCommandMs);
    else
        run.StartComponent();
}

void TConnectionTest::Cancel()
{
    // The component closes its connection as it goes; no result comes.
    FRun.reset();
}

// Stays true between Finish and the delivery of the result, as FRun is given up only just before
// the callback.
bool TConnectionTest::Running() const { return FRun != nullptr; }

}  // namespace fervane::delivery
