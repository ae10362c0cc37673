// A message box that comes up after the program was asked to end (SIGTERM
// at logout) must not wait for an answer that nobody gives.
#include "support/ui/MsgBox.h"

#include "support/host/Termination.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace fervane::support {
namespace {

int AnswersOnceEnding()
{
    SetRealBoxesOffscreen(true);  // real boxes would wait here
    QTimer::singleShot(10000, [] { std::_Exit(3); });
    host::CatchTerminationSignals();
    std::raise(SIGTERM);
    const bool closed =
        ShowMsgBox("Do you want to CANCEL current operation?", mb::YesNo | mb::IconQuestion) == id::No &&
        ShowMsgBox("Save?", mb::YesNoCancel) == id::Cancel &&
        ShowMsgBox("Unable to write the log.", mb::Ok | mb::IconStop) == id::Ok;
    return closed ? 0 : 1;
}

TEST(TerminationBox, BoxesAfterATerminationRequestAnswerAsClosedAndSayTheirText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(AnswersOnceEnding()), ::testing::ExitedWithCode(0),
                "Confirm: Do you want to CANCEL current operation\\?");
}

}  // namespace
}  // namespace fervane::support
