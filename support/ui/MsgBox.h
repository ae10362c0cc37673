#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

// Every message box of the program goes through ShowMsgBox: it picks the
// caption (in the user's language) and the sound from the icon part of the
// style flags. Tests install an answerer; in headless mode a box answers with
// its default button and prints its text to standard error.
namespace fervane::support {

// Style flags: buttons (low four bits), icon (16/32/48/64), default button.
namespace mb {
inline constexpr int Ok = 0x0;
inline constexpr int OkCancel = 0x1;
inline constexpr int AbortRetryIgnore = 0x2;
inline constexpr int YesNoCancel = 0x3;
inline constexpr int YesNo = 0x4;
inline constexpr int RetryCancel = 0x5;
inline constexpr int IconStop = 0x10;
inline constexpr int IconQuestion = 0x20;
inline constexpr int IconExclamation = 0x30;
inline constexpr int IconInformation = 0x40;
inline constexpr int IconMask = 0x70;
inline constexpr int DefButton1 = 0x000;
inline constexpr int DefButton2 = 0x100;
inline constexpr int DefButton3 = 0x200;
}  // namespace mb

// Codes of the pressed button.
namespace id {
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
inline constexpr int Abort = 3;
inline constexpr int Retry = 4;
inline constexpr int Ignore = 5;
inline constexpr int Yes = 6;
inline constexpr int No = 7;
}  // namespace id

enum class TMsgBoxSound { None, Error, Question, Asterisk };

// One box as it would be shown.
struct TMsgBoxRequest {
    std::string text;
    std::string caption;
    int flags = 0;
    QWidget* owner = nullptr;
    TMsgBoxSound sound = TMsgBoxSound::None;
};

using TMsgBoxAnswerer = std::function<int(const TMsgBoxRequest&)>;

int ShowMsgBox(const std::string& text, int flags, QWidget* owner = nullptr);

// The caption and sound for the icon part of `flags`.
std::string MsgBoxCaption(int flags);
TMsgBoxSound MsgBoxSoundFor(int flags);
// The code of the button that is the default of a box with `flags`.
int DefaultButton(int flags);
// The buttons of a box in their order on screen.
std::vector<int> MsgBoxButtons(int flags);
// The answer of a box closed without a button (Escape, the window closed,
// the program ending): Cancel or No where there is one, else the first button.
int ClosedAnswer(int flags);
TMsgBoxRequest MsgBoxRequest(const std::string& text, int flags, QWidget* owner);

// A box nobody sees: the answerer's answer if one is installed, else the
// text goes to standard error and the default button answers (Cancel or No
// once the program is ending). Needs no application object and no widget:
// what a run without windows asks goes here.
int AnswerUnseen(const TMsgBoxRequest& request);
int AnswerUnseen(const std::string& text, int flags);
// Whether ShowMsgBox answers without a window whatever the display: an
// answerer is installed, the run is headless, or the program is ending.
bool MsgBoxAnsweredUnseen();
bool RealBoxesOffscreen();

// Installs an answerer (an empty one removes it) and returns the previous.
TMsgBoxAnswerer SetMsgBoxAnswerer(TMsgBoxAnswerer answerer);
// Headless: no window; the default button answers, the text goes to stderr.
// Without a display (offscreen platform, no application object) boxes are
// answered this way as well, so nothing ever blocks on an unseen box.
void SetHeadless(bool headless);
bool Headless();
// Shows real boxes even on the offscreen platform (tests of the box itself).
void SetRealBoxesOffscreen(bool real);

}  // namespace fervane::support
