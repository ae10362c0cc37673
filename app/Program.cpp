#include "app/Program.h"

#include "app/CommandLine.h"
#include "app/ConfigCheck.h"
#include "app/DesktopModule.h"
#include "app/QuorForm.h"
#include "mailboxes/SetupForm.h"
#include "settings/ConfigFileName.h"
#include "settings/KeyringPasswords.h"
#include "settings/NumberSettings.h"
#include "store/KnownIds.h"
#include "store/LogFile.h"
#include "store/MessageStore.h"
#include "store/SessionJournal.h"
#include "support/Version.h"
#include "support/host/DisplayProbe.h"
#include "support/host/IniFile.h"
#include "support/host/InstanceChannel.h"
#include "support/host/Keyring.h"
#include "support/host/Paths.h"
#include "support/host/QtMessages.h"
#include "support/host/SingleInstance.h"
#include "support/host/Termination.h"
#include "support/ui/MsgBox.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fervane::app {
namespace {

const char* const kTitle = "Fervane";

bool DisplayAvailable()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// The settings object of a run without windows: a failed check or a refused
// write is printed on standard error as its message box would say it.
class THeadlessSetup : public mailboxes::TSetupForm {
public:
    ~THeadlessSetup() override { FormDestroy(); }  // a refused last save is still said

    void ReportProblem(const mailboxes::TSettingsProblem& problem) override
    {
        const int icon = problem.warning ? support::mb::IconExclamation : support::mb::IconStop;
        support::AnswerUnseen(problem.text, icon | support::mb::Ok);
    }
    void ReportWriteError(const std::string& text) override { support::AnswerUnseen(text, kPrintedError); }

private:
    static constexpr int kPrintedError = support::mb::IconStop | support::mb::Ok;
};

void PrintLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stderr, "fervane: %s\n", line.c_str());
}

// What is wrong with the configuration in `file`, and the stored values
// that cannot be used (which a run says itself and goes on with their
// defaults); the file is read, never written.
struct TFileProblems {
    std::vector<std::string> values;
    std::vector<std::string> problems;
};

TFileProblems ProblemsOfFile(const std::string& file)
{
    TFileProblems found;
    settings::SetSettingsReporter([&found](const std::string& text) { found.values.push_back(text); });
    {
        mailboxes::TSetupForm probe(file);
        probe.LeaveFileAlone();
        found.problems = ConfigurationProblems(probe, file);
    }
    settings::SetSettingsReporter({});
    return found;
}

// The keyring of a run in a desktop session: the desktop part's own where
// it is there; else it is loaded once a password is kept in the keyring
// (most runs never ask it anything). None outside a desktop session.
std::unique_ptr<host::TKeyring> SessionKeyring(const TDesktopParts* desktop)
{
    if (!host::SessionBusNamed())
        return nullptr;
    if (desktop)
        return desktop->MakeKeyring();
#if FERVANE_HAVE_KEYCHAIN
    return MakeModuleKeyring();
#else
    return nullptr;  // built without one
#endif
}

// --check: the configuration, then each server; nothing is fetched, sent or
// written, and no window is shown. Another copy may run meanwhile.
int RunCheck(int argc, char** argv, const TDesktopParts* desktop)
{
    host::RouteQtMessages();  // kept, never printed
    QCoreApplication application(argc, argv);
    support::SetHeadless(true);
    support::InitVersionInfo();
    const std::string file = settings::ConfigFilePath();
    if (const int error = host::IniFile(file).ReadError()) {
        std::fprintf(stderr, "fervane: unable to read the configuration file %s: %s\n", file.c_str(),
                     std::strerror(error));
        return kExitSettings;
    }
    const std::unique_ptr<host::TKeyring> keyring = SessionKeyring(desktop);
    settings::SetPasswordKeyring(keyring.get());
    int code = kExitSettings;
    const TFileProblems found = ProblemsOfFile(file);
    PrintLines(found.values);
    PrintLines(found.problems);
    if (found.values.empty() && found.problems.empty()) {
        mailboxes::TSetupForm setup(file);
        setup.LeaveFileAlone();
        code = CheckServers(setup, stdout);
    }
    settings::SetPasswordKeyring(nullptr);
    return code;
}

}  // namespace

int RunProgram(int argc, char** argv, const TStartHook& started, const TDesktopParts* desktop)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TCommandLine commandLine = ParseCommandLine(args);
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "fervane: %s\n\n%s", commandLine.error.c_str(), UsageText().c_str());
        return kExitUsage;
    }
    if (commandLine.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        support::InitVersionInfo();
        std::printf("%s %s\n", support::VersionInfoString("ProductName").c_str(),
                    support::FileVersionText(0).c_str());
        return 0;
    }

    const bool headless = commandLine.headless || commandLine.check || !DisplayAvailable();
    // Windows need the desktop part of the program; a run without them has
    // only Qt Core and never loads a window system's libraries. The part
    // runs the program from the start, before anything is caught or held.
    if (!headless && !desktop)
        return RunDesktopModule(argc, argv);

    // From here on a termination request waits for the event loop (and is
    // never lost), whenever it comes.
    host::CatchTerminationSignals();
    // Output into a closed pipe (`fervane deliver_once | head`) must not end
    // a delivery half done: a failed write is an error return, never a signal.
    std::signal(SIGPIPE, SIG_IGN);

    // Headless, Qt's own notes go to the error log, never to standard error
    // (cron mails it).
    if (headless)
        host::RouteQtMessages();
    if (!host::InitProgramHome(commandLine.home)) {
        std::fputs("fervane: no program home: HOME is not set and the password database names no home "
                   "folder for this user; give one with --home DIR or FERVANE_HOME\n",
                   stderr);
        return kExitSettings;
    }
    if (commandLine.check) {
        // A check writes nothing: a stop ends it at once.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        return RunCheck(argc, argv, desktop);
    }

    // One copy per program home. The lock is taken at once (never probed and
    // then taken, which lets two copies started together both run), and before
    // the application object exists, so the copy that loses says nothing at all.
    // A copy started to show windows asks the running one to show its own; a
    // single delivery or a headless copy asks for nothing.
    host::TSingleInstance instance(host::ProgramHome(), kTitle);
    if (instance.Take(host::TInstanceObject::Application) == host::TSingleInstance::THoldResult::HeldElsewhere) {
        if (!headless && !commandLine.deliverOnce)
            host::RequestShow(instance.ChannelPath());
        return 0;
    }
    // Without a display Qt would abort with a message of its own.
    if (!headless) {
        const std::string tried = host::UnreachableDisplays(host::DisplayEnvironment());
        if (!tried.empty()) {
            std::fprintf(stderr,
                         "fervane: no display could be opened (%s): start it with --headless (or from cron) "
                         "to deliver without windows\n",
                         tried.c_str());
            return kExitSettings;
        }
    }
    // Homes made by older versions were readable by every local user.
    const std::string privacyNote = host::MakeProgramHomePrivate();

    const std::unique_ptr<QCoreApplication> application =
        headless ? std::make_unique<QCoreApplication>(argc, argv) : desktop->MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kTitle));
    // A message box of the start-up: printed headless.
    const auto tell = [headless, desktop](const std::string& text, int flags) {
        return headless ? support::AnswerUnseen(text, flags) : desktop->ShowMessage(text, flags);
    };

    // A signal is noted at once and handled by the event loop; one that
    // comes before the main form exists is handled once it does.
    TQuorForm* mainForm = nullptr;
    host::OnTerminationRequest([&mainForm] {
        if (mainForm)
            mainForm->EndOnRequest();
    });
    support::SetHeadless(headless);
    support::InitVersionInfo();
    // A configuration file that is there but cannot be read (its mode, its
    // owner, a disk error) is left as it is: the run would take it for empty
    // settings and could write a file without them over it.
    if (const int error = host::IniFile(settings::ConfigFilePath()).ReadError()) {
        tell("Unable to read the configuration file " + settings::ConfigFilePath() + ": " + std::strerror(error)
                 + ". Nothing was done; the file is left as it is.",
             support::mb::Ok | support::mb::IconStop);
        return kExitSettings;
    }
    // A download session that was stopped after its commit record was
    // written is completed first (its messages listed, their ids known).
    // Any other part file was never committed: its message is still on the
    // server and is fetched again. Likewise a known-id list half rewritten
    // (the appends kept every id).
    {
        host::IniFile config(settings::ConfigFilePath());
        store::RecoverSessionJournals(config);
    }
    store::SweepPartFiles();
    store::SweepKnownIdTemporaries();

    // Passwords go to the desktop's secret service where one answers. A run
    // outside any desktop session (cron, a service) keeps them in the file
    // as ever, without a word about a keyring it could not have had.
    const std::unique_ptr<host::TKeyring> keyring = SessionKeyring(desktop);
    settings::SetPasswordKeyring(keyring.get());
    // Without windows nobody could mend a configuration that cannot work:
    // the run says why and ends at once, before any delivery.
    if (headless) {
        const TFileProblems found = ProblemsOfFile(settings::ConfigFilePath());
        if (!found.problems.empty()) {
            if (!privacyNote.empty())
                std::printf("%s\n", privacyNote.c_str());
            PrintLines(found.values);
            PrintLines(found.problems);
            settings::SetPasswordKeyring(nullptr);
            return kExitSettings;
        }
    }

    TQuorForm::Options options;
    options.deliverOnce = commandLine.deliverOnce;
    options.headless = headless;
    auto form = std::make_unique<TQuorForm>(options);
    mainForm = form.get();
    std::unique_ptr<TDesktopWindow> window;
    if (!headless)
        window = desktop->MakeWindow(*form);
    if (!privacyNote.empty())
        form->AddToLog(privacyNote);
    instance.Hold(host::TInstanceObject::MainWindow);
    store::SetLogFailureReporter(
        [f = form.get()](const std::string& text) { f->Ask(text, support::mb::Ok | support::mb::IconStop); });
    // A stored setting that cannot be used goes to the log (headless, the
    // log is printed too).
    settings::SetSettingsReporter([f = form.get()](const std::string& text) { f->AddToLog(text + "\r\n"); });
    // Headless runs never show a dialog (a failing check is printed), so the
    // settings object goes without the dialog's widgets.
    std::unique_ptr<mailboxes::TSetupForm> setup =
        headless ? std::make_unique<THeadlessSetup>() : window->MakeSetup();
    form->SetSetupForm(setup.get());
    if (headless)
        host::SetQtMessageSink([f = form.get()](const std::string& text) {
            // Straight to the file: a note of Qt's is no failure of the run.
            QMetaObject::invokeMethod(f, [f, text] { f->Log.LogError(text, false); });
        });
    instance.Hold(host::TInstanceObject::SetupObject);
    instance.Hold(host::TInstanceObject::MailboxDialog);  // made with the setup object

    // Later starts bring the window to the front (from the start-up Setup
    // dialog on); headless, there is none to show.
    if (window)
        window->AnswerLaterStarts(instance.ChannelPath());

    QObject::connect(form.get(), &TQuorForm::closed, application.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (started)
        started(*form);
    form->Launch();
    // A request that came before the window existed ends the run here.
    if (host::TerminationRequested())
        form->EndOnRequest();
    // A close accepted in a dialog's event loop during Launch quit no loop:
    // the main one is not entered then.
    if (!form->Closed()) {
        if (headless) {
            // Nothing becomes active without a window: activate once, as a
            // shown window would be.
            QTimer::singleShot(0, form.get(), &TQuorForm::FormActivate);
        } else {
            window->Show();
        }
        application->exec();
    }
    const int exitCode = commandLine.deliverOnce ? form->DeliverOnceExitCode() : 0;
    host::SetQtMessageSink({});
    // The setup object saves valid settings and deletes unsent warnings.
    mainForm = nullptr;
    form->ShowSetupDialog = nullptr;
    form->CloseSetupDialog = nullptr;
    if (window)
        window->AnswerLaterStarts({});
    form->SetSetupForm(nullptr);
    setup.reset();
    window.reset();
    settings::SetPasswordKeyring(nullptr);
    settings::SetSettingsReporter({});
    return exitCode;
}

}  // namespace fervane::app
