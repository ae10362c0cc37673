// The real program with a test's hand on it. Each window shown or hidden is
// announced on standard output ("shown SetupForm", "hidden QuorForm"), as are
// the log lines, so a test waits for states, never for times. FERVANE_DRIVE
// names one step taken once a window shows:
//     hide      the main window hides (each time it shows), as into the notification area
//     stop      a cycle starts and Stop asks whether to cancel it
//     mailbox   the setup dialog opens the mailbox dialog (Add)
//     early     a SIGTERM is raised before Launch, so it waits for an event loop
// Message boxes are real windows here, on the offscreen platform too.
#include "app/DesktopProgram.h"
#include "app/QuorForm.h"
#include "dialogs/SetupDialog.h"
#include "support/ui/MsgBox.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>

namespace {

using fervane::app::TQuorForm;

class TDriver : public QObject {
public:
    TDriver(TQuorForm& form, QByteArray plan) : QObject(&form), form_(form), plan_(std::move(plan)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool shown = event->type() == QEvent::Show;
        if (!widget || !widget->isWindow() || (!shown && event->type() != QEvent::Hide))
            return false;
        QString name = widget->objectName();
        if (name.isEmpty())
            name = QString::fromLatin1(widget->metaObject()->className());
        std::printf("%s %s\n", shown ? "shown" : "hidden", name.toUtf8().constData());
        std::fflush(stdout);
        if (shown && !stepTaken_)
            Step(name, widget);
        return false;
    }

private:
    void Step(const QString& shown, QWidget* window)
    {
        if (plan_ == "hide" && shown == QLatin1String("QuorForm")) {
            QTimer::singleShot(0, window, [window] { window->hide(); });  // each time it shows
        } else if (plan_ == "stop" && shown == QLatin1String("QuorForm")) {
            stepTaken_ = true;
            // The second step runs inside the cycle's wait for its mailbox.
            QTimer::singleShot(0, &form_, [this] { form_.mitDeliverClick(); });
            QTimer::singleShot(0, &form_, [this] { form_.mitStopClick(); });
        } else if (plan_ == "mailbox" && shown == QLatin1String("SetupForm")) {
            stepTaken_ = true;
            auto* setup = dynamic_cast<fervane::dialogs::TSetupDialog*>(form_.SetupForm());
            QTimer::singleShot(0, &form_, [setup] { setup->btnAddClick(); });
        }
    }

    TQuorForm& form_;
    QByteArray plan_;
    bool stepTaken_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    return fervane::app::RunDesktopProgram(argc, argv, [](TQuorForm& form) {
        form.Log.SetEcho(stdout);
        fervane::support::SetRealBoxesOffscreen(true);
        qApp->installEventFilter(new TDriver(form, qgetenv("FERVANE_DRIVE")));
        if (qgetenv("FERVANE_DRIVE") == "early")
            std::raise(SIGTERM);
    });
}
