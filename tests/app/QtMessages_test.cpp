// Qt's own notes in a run without windows: warnings wait for the error log's
// sink, chatter before it is dropped, nothing goes to standard error.
#include "support/host/QtMessages.h"

#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QtMessages, WarningsWaitForTheSinkChatterBeforeItIsDropped)
{
    fervane::host::RouteQtMessages();
    qDebug("chatter before");
    qWarning("a warning before");
    std::vector<std::string> got;
    fervane::host::SetQtMessageSink([&got](const std::string& text) { got.push_back(text); });
    qDebug("chatter after");
    fervane::host::SetQtMessageSink({});
    qWarning("after the sink");
    EXPECT_EQ(got, (std::vector<std::string>{"Qt: a warning before", "Qt: chatter after"}));
}

}  // namespace
