#include "support/ui/MsgBox.h"

#include "support/Language.h"
#include "support/host/Termination.h"
#include "support/ui/WindowPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdio>
#include <vector>

namespace fervane::support {
namespace {

struct TMsgBoxState {
    TMsgBoxAnswerer answerer;
    bool headless = false;
    bool realOffscreen = false;
};

TMsgBoxState& State()
{
    static TMsgBoxState state;
    return state;
}

// The buttons of a box in their order on screen.
std::vector<int> Buttons(int flags)
{
    switch (flags & 0xF) {
    case mb::OkCancel: return {id::Ok, id::Cancel};
    case mb::AbortRetryIgnore: return {id::Abort, id::Retry, id::Ignore};
    case mb::YesNoCancel: return {id::Yes, id::No, id::Cancel};
    case mb::YesNo: return {id::Yes, id::No};
    case mb::RetryCancel: return {id::Retry, id::Cancel};
    default: return {id::Ok};
    }
}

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

// The answer of a box closed without a button (Escape, the window closed,
// the program ending): Cancel or No where there is one, else the first button.
int ClosedAnswer(int flags)
{
    const std::vector<int> codes = Buttons(flags);
    for (int wanted : {id::Cancel, id::No})
        for (int code : codes)
            if (code == wanted)
                return code;
    return codes.front();
}

int ShowRealBox(const TMsgBoxRequest& request)
{
    // Centred on its owner while that is on screen; an owner hidden in the
    // tray would put it where that window last was, so it centres on the
    // screen then.
    QMessageBox box(VisibleOwner(request.owner));
    box.setWindowTitle(QString::fromStdString(request.caption));
    box.setText(QString::fromStdString(request.text));
    switch (request.flags & mb::IconMask) {
    case mb::IconStop: box.setIcon(QMessageBox::Critical); break;
    case mb::IconQuestion: box.setIcon(QMessageBox::Question); break;
    case mb::IconExclamation: box.setIcon(QMessageBox::Warning); break;
    case mb::IconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    std::vector<int> codes = Buttons(request.flags);
    for (int code : codes)
        box.addButton(StandardButton(code));
    box.setDefaultButton(StandardButton(DefaultButton(request.flags)));
    PlaySound(request.sound);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (int code : codes)
        if (clicked && clicked == box.button(StandardButton(code)))
            return code;
    return ClosedAnswer(request.flags);
}

}  // namespace

std::string MsgBoxCaption(int flags)
{
    switch (flags & mb::IconMask) {
    case mb::IconStop: return GetLangString("sError", "Error");
    case mb::IconQuestion: return GetLangString("sConfirmation", "Confirm");
    case mb::IconExclamation: return GetLangString("sWarning", "Warning");
    case mb::IconInformation: return GetLangString("sInformation", "Information");
    default: return {};
    }
}

TMsgBoxSound MsgBoxSoundFor(int flags)
{
    switch (flags & mb::IconMask) {
    case mb::IconStop: return TMsgBoxSound::Error;
    case mb::IconQuestion: return TMsgBoxSound::Question;
    case mb::IconExclamation: return TMsgBoxSound::Asterisk;
    default: return TMsgBoxSound::None;
    }
}

int DefaultButton(int flags)
{
    std::vector<int> codes = Buttons(flags);
    std::size_t index = static_cast<std::size_t>((flags >> 8) & 0xF);
    return index < codes.size() ? codes[index] : codes.front();
}

int ShowMsgBox(const std::string& text, int flags, QWidget* owner)
{
    TMsgBoxRequest request;
    request.text = text;
    request.caption = MsgBoxCaption(flags);
    request.flags = flags;
    request.owner = owner;
    request.sound = MsgBoxSoundFor(flags);
    TMsgBoxState& state = State();
    if (state.answerer)
        return state.answerer(request);
    // Once the program has been asked to end (logout, a service stop) no box
    // may wait for an answer: it is said on standard error and taken as closed.
    const bool ending = host::TerminationRequested();
    if (ending || state.headless || (NoDisplay() && !(state.realOffscreen && QApplication::instance()))) {
        if (request.caption.empty())
            std::fprintf(stderr, "%s\n", request.text.c_str());
        else
            std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return ending ? ClosedAnswer(flags) : DefaultButton(flags);
    }
    return ShowRealBox(request);
}

TMsgBoxAnswerer SetMsgBoxAnswerer(TMsgBoxAnswerer answerer)
{
    TMsgBoxAnswerer previous = std::move(State().answerer);
    State().answerer = std::move(answerer);
    return previous;
}

void SetHeadless(bool headless) { State().headless = headless; }
void SetRealBoxesOffscreen(bool real) { State().realOffscreen = real; }
bool Headless() { return State().headless; }

}  // namespace fervane::support
