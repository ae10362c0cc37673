// What a message box answers when none is shown (a headless run, a test's
// answerer, a program that is ending), and the rules every box follows:
// its buttons, caption, sound and default. Qt Core only, so that a run
// without windows needs no widget library for its messages.
#include "support/ui/MsgBox.h"

#include "support/Language.h"
#include "support/host/Termination.h"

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

}  // namespace

std::vector<int> MsgBoxButtons(int flags)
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

int ClosedAnswer(int flags)
{
    const std::vector<int> codes = MsgBoxButtons(flags);
    for (int wanted : {id::Cancel, id::No})
        for (int code : codes)
            if (code == wanted)
                return code;
    return codes.front();
}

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
    std::vector<int> codes = MsgBoxButtons(flags);
    std::size_t index = static_cast<std::size_t>((flags >> 8) & 0xF);
    return index < codes.size() ? codes[index] : codes.front();
}

TMsgBoxRequest MsgBoxRequest(const std::string& text, int flags, QWidget* owner)
{
    TMsgBoxRequest request;
    request.text = text;
    request.caption = MsgBoxCaption(flags);
    request.flags = flags;
    request.owner = owner;
    request.sound = MsgBoxSoundFor(flags);
    return request;
}

bool MsgBoxAnsweredUnseen()
{
    // Once the program has been asked to end (logout, a service stop) no box
    // may wait for an answer.
    return State().answerer || State().headless || host::TerminationRequested();
}

bool RealBoxesOffscreen() { return State().realOffscreen; }

int AnswerUnseen(const TMsgBoxRequest& request)
{
    if (State().answerer)
        return State().answerer(request);
    // Said on standard error; once the program is ending, taken as closed.
    if (request.caption.empty())
        std::fprintf(stderr, "%s\n", request.text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return host::TerminationRequested() ? ClosedAnswer(request.flags) : DefaultButton(request.flags);
}

int AnswerUnseen(const std::string& text, int flags)
{
    return AnswerUnseen(MsgBoxRequest(text, flags, nullptr));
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
