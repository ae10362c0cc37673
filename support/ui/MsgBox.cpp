/*
 * Shows a message box or has it answered without one. ShowMsgBox builds the full request, then
 * sends it to AnswerUnseen when no window may or can be shown, else to ShowRealBox, which maps the
 * button codes to Qt's buttons, runs the box and maps the click back. Both ways answer in the same
 * codes, so callers need not know which was taken.
 */
#include "support/ui/MsgBox.h"

#include "support/ui/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <vector>

namespace fervane::support {
namespace {

QMessageBox::StandardButton StandardButton(int code)
{
    switch (code) {
    case id::Cancel: return QMessageBox::Cancel;
    case id::Abort: return QMessageBox::Abort;
    case id::Retry: return QMessageBox::Retry;
    case id::Ignore: return QMessageBox::Ignore;
    case id::Yes: return QMessageBox::Yes;
    case id::No: return QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

// An application object that is not a QApplication counts as no display too, since widgets need
// one.
bool NoDisplay()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    return QGuiApplication::platformName() == QLatin1String("offscreen") ||
           QGuiApplication::platformName() == QLatin1String("minimal");
}

void PlaySound(TMsgBoxSound sound)
{
    if (sound != TMsgBoxSound::None)
        QApplication::beep();
}

int ShowRealBox(const TMsgBoxRequest& request)
{
    // Centred on its owner while that is on screen; an owner hidden in the
    // tray would put it where that window last was, so it centres on the
    // screen then.
    QMessageBox box(VisibleOwner(request.owner));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    // For example, flags of 0x124 give a question icon with Yes and No, of which the second, No,
    // is the default.
    switch (request.flags & mb::IconMask) {
    case mb::IconStop: box.setIcon(QMessageBox::Critical); break;
    case mb::IconQuestion: box.setIcon(QMessageBox::Question); break;
    case mb::IconExclamation: box.setIcon(QMessageBox::Warning); break;
    case mb::IconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<int> codes = MsgBoxButtons(request.flags);
    for (int code : codes)
        box.addButton(StandardButton(code));
    box.setDefaultButton(StandardButton(DefaultButton(request.flags)));
    PlaySound(request.sound);
    box.exec();
    // Null when the box ended without a button; the loop then matches nothing and ClosedAnswer
    // decides, with No for a box of Yes and No.
    QAbstractButton* clicked = box.clickedButton();
    for (int code : codes)
        if (clicked && clicked == box.button(StandardButton(code)))
            return code;
    return ClosedAnswer(request.flags);
}

}  // namespace

int ShowMsgBox(const std::string& text, int flags, QWidget* owner)
{
    const TMsgBoxRequest request = MsgBoxRequest(text, flags, owner);
    // An answerer, headless mode or a pending end wins over RealBoxesOffscreen, which lifts only
    // the display check.
    if (MsgBoxAnsweredUnseen() || (NoDisplay() && !(RealBoxesOffscreen() && QApplication::instance())))
        return AnswerUnseen(request);
    return ShowRealBox(request);
}

}  // namespace fervane::support
