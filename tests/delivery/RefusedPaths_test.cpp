// A hand-edited record whose relative path leads out of the program home
// ("../") never makes the program send, move or delete the file it names: the
// entry is refused with a log line and stays as it was written; the rest of
// the work goes on.
#include "tests/delivery/ForwardFixture.h"

#include "support/host/Files.h"
#include "tests/fixtures/SmtpSink.h"

#include <algorithm>

namespace fervane::delivery {
namespace {

using testing::SmtpSink;

const std::string kMessage = "From: ann@example.org\r\nSubject: Waiting\r\n\r\nBody.\r\n";
const std::string kOutside = "From: eve@example.org\r\nSubject: Not a message of the home\r\n\r\nSecret.\r\n";

using RefusedPathsTest = ForwardFixture;

bool Logged(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST_F(RefusedPathsTest, WaitingEntryLeadingOutOfTheHomeIsNeitherSentNorDropped)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kBackupMessages, "0");
    const std::string outside = dir.path().toStdString() + "/outside.eml";  // next to the home
    WriteFileBytes(outside, kOutside);
    const std::vector<std::string> files = StoreMessages({kMessage});
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kMessage, {files[0], "../outside.eml"}));

    Forward(context, box, mail, count);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(sink.waitForMessages(1));
    const auto got = sink.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, kMessage);
    EXPECT_EQ(ReadFileBytes(outside), kOutside) << "the file outside the home is left alone";
    EXPECT_FALSE(host::FileExists(files[0]));
    EXPECT_TRUE(Logged(logLines, "\"../outside.eml\" is not read")) << "the refusal is logged";
    EXPECT_EQ(setup->ConfigIni->ReadNumberedList(kSection, settings::kMessage), std::vector<std::string>{"../outside.eml"})
        << "kept as written, for the user to mend";
    EXPECT_TRUE(box.FMessages.empty());
}

TEST_F(RefusedPathsTest, WarningAttachmentLeadingOutOfTheHomeIsNotAttachedNorDeleted)
{
    SmtpSink sink;
    FERVANE_START_SMTP_SINK(sink);
    UseServer(sink.host(), sink.port());
    SetOption(settings::kKeepUndelivered, "0");  // a carried message would be deleted once mailed
    const std::string outside = dir.path().toStdString() + "/outside.eml";
    WriteFileBytes(outside, kOutside);
    const std::string warning = store::NewTempFileName();
    WriteFileBytes(warning, "\r\nERROR !!! refused\r\n");
    setup->Postmaster->QueueWarning(warning);
    ASSERT_EQ(setup->Postmaster->FMessages.size(), 1u);
    WriteFileBytes(store::WarningAttachmentFileName(setup->Postmaster->FMessages[0]), "../outside.eml\n");

    ForwardWarnings(context, *setup->Postmaster, mail, count);
    EXPECT_EQ(count, 1) << "the warning goes without it";
    ASSERT_TRUE(sink.waitForMessages(1));
    EXPECT_EQ(sink.messages()[0].data.find("Secret."), std::string::npos);
    EXPECT_EQ(ReadFileBytes(outside), kOutside);
    EXPECT_TRUE(Logged(logLines, "\"../outside.eml\" is not attached")) << "the refusal is logged";
}

}  // namespace
}  // namespace fervane::delivery
