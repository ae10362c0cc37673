// Renders the program's icon files and pictures of the main window for the
// documentation: render-art <folder>. Runs on the offscreen platform.
#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "support/ui/IconArt.h"
#include "support/host/DateTime.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>

using namespace fervane;

namespace {

// Reports each picture by name, failures on stderr, and leaves it to the caller to go on.
bool Save(const QPixmap& pixmap, const QString& path)
{
    const bool ok = pixmap.save(path);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform while this object is built, so the variable has to be set before. The
    // 0 in setenv keeps a platform the user has already chosen.
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: render-art <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    bool ok = true;
    // &= does not short-circuit, so one failed picture does not keep the others from being
    // written.
    for (int size : {16, 32, 48, 64, 128, 256})
        ok &= Save(support::ApplicationPixmap(size), folder + QStringLiteral("/fervane-%1.png").arg(size));
    for (int frame = 1; frame <= support::kAnimationFrames; ++frame)
        ok &= Save(support::AnimationFrame(frame).pixmap(64), folder + QStringLiteral("/anim-%1.png").arg(frame));

    // The clock is fixed before the form exists and logs anything, so times in the pictures do not
    // change from run to run.
    host::SetFixedClock(QDateTime(QDate(2026, 12, 21), QTime(14, 3, 5)));
    app::TQuorForm form(app::TQuorForm::Options{});
    app::TMainWindow window(form);
    window.resize(720, 420);
    // The look of a running delivery is set by hand: phase, tray state, log lines and the disabled
    // action.
    form.FNextPhase = app::phDownload;
    form.SetTrayState(app::TTrayIconState::tsAnimated);
    for (const char* line : {"Fervane launched\r\n", "DOWNLOADING started...", "", "Mailbox : \"alice - pop.example.org\"",
                             "Resolving pop.example.org", "Connecting to [192.0.2.10]", "Connected", "Logging in",
                             "Logged in to server.", "Getting message list", "Total Messages: 3"})
        form.AddToLog(line);
    window.Action("mitDeliver")->setEnabled(false);
    window.show();
    ok &= Save(window.grab(), folder + QStringLiteral("/main-window-delivering.png"));

    QMenu* tray = window.PopupMenu1();
    // popup() returns at once, where exec() would wait for a choice, so the open menu can be
    // grabbed next.
    tray->popup(QPoint(0, 0));
    ok &= Save(tray->grab(), folder + QStringLiteral("/tray-menu.png"));
    tray->hide();
    return ok ? 0 : 1;
}
