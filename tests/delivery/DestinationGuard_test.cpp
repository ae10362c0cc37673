// A destination in the file that is not an address (written by hand, or by
// an older version) never reaches a RCPT command: the message goes to the
// other destinations, and waits when there is none.
#include "tests/delivery/ForwardFixture.h"

#include "support/host/Files.h"
#include "tests/fixtures/SmtpSink.h"

#include <algorithm>

namespace fervane::delivery {
namespace {

using testing::SmtpSink;

const std::string kMessage = "From: ann@example.org\r\nSubject: Hello\r\n\r\nBody\r\n";

using DestinationGuardTest = ForwardFixture;

TEST_F(DestinationGuardTest, EntriesThatAreNotAddressesAreLeftOutWithAnErrorLine)
{
    const std::string error = "ERROR !!! Destination \"this is not an address\" is not an address (it holds a "
                              "blank); the message is not sent to it.";
    const struct Row {
        const char* name;
        std::vector<std::string> destinations;
        std::vector<std::string> sentTo;  // {}: nothing is sent, the message waits
    } rows[] = {
        {"one of two", {"this is not an address|Name", "dest2@example.test"}, {"dest2@example.test"}},
        {"the only one", {"this is not an address"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SmtpSink sink;
        FERVANE_START_SMTP_SINK(sink);
        UseServer(sink.host(), sink.port());
        ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kToAddress, row.destinations));
        logLines.clear();
        errorLog.clear();
        count = 0;
        const auto files = StoreMessages({kMessage});

        Forward(context, box, mail, count);
        EXPECT_NE(std::find(logLines.begin(), logLines.end(), error), logLines.end())
            << ::testing::PrintToString(logLines);
        EXPECT_NE(std::find(errorLog.begin(), errorLog.end(), error), errorLog.end());
        if (row.sentTo.empty()) {
            EXPECT_EQ(count, 0);
            EXPECT_TRUE(sink.messages().empty());
            EXPECT_EQ(ListedOnDisk(), files);  // it waits for a destination
            EXPECT_TRUE(host::FileExists(files[0]));
        } else {
            ASSERT_TRUE(sink.waitForMessages(1));
            EXPECT_EQ(sink.messages()[0].rcptTo, row.sentTo);
            EXPECT_EQ(count, 1);
            EXPECT_TRUE(ListedOnDisk().empty());
        }
        mail.AbortSession();
        mail.CloseSocket();
    }
}

}  // namespace
}  // namespace fervane::delivery
