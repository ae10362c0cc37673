// Delivery to Dovecot's LMTP service, over loopback TCP and its Unix socket:
// the known destination gets the message byte for byte below the lines
// Dovecot puts on top, the unknown one is refused for good and reported, and
// a message only for unknown ones is kept as undelivered.
#include "tests/delivery/ForwardFixture.h"

#include "store/StoredPaths.h"
#include "support/host/Files.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ImapPeek.h"

#include <algorithm>

namespace fervane::delivery {
namespace {

using testing::Dovecot;
using testing::ImapPeek;

const std::string kMessage = "From: \"Ann\" <ann@example.org>\r\nSubject: Via LMTP\r\nDate: Tue, 21 Dec 1999 14:03:05 "
                             "+0100\r\n\r\n.leading dot\r\n..two\r\n\xc3\xa4 8-bit\r\n" + std::string(3000, 'x') + "\r\n";

class LmtpDeliveryDovecotTest : public ForwardFixture {};

TEST_F(LmtpDeliveryDovecotTest, KnownDestinationGetsTheStoredBytesUnknownOneIsRefusedForGood)
{
    Dovecot dovecot;
    dovecot.enableLmtp();
    dovecot.enableImap();
    FERVANE_START_DOVECOT(dovecot);
    const std::string known = "fervane@example.test", unknown = "nobody@example.test";
    ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kDeliverTo, "LMTP"));
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kToAddress, {unknown, known}));
    const std::string tcp = "127.0.0.1:" + std::to_string(dovecot.lmtpPort());
    const std::string socket = dovecot.lmtpSocket().toStdString();
    int delivered = 0;
    for (const std::string& server : {tcp, socket}) {
        SCOPED_TRACE(server);
        ASSERT_TRUE(setup->ConfigIni->WriteString(kSection, settings::kLmtpServer, server));
        windowErrors.clear();
        count = 0;
        const auto files = StoreMessages({kMessage});

        DeliverByLmtp(context, box, mail, count);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(ListedOnDisk().empty());
        EXPECT_FALSE(host::FileExists(files[0]));
        EXPECT_FALSE(host::FileExists(store::DueRecipientsFileName(files[0])));
        EXPECT_TRUE(setup->FailedServers.empty());
        EXPECT_EQ(windowErrors, std::vector<std::string>{"20 " + unknown});
        ++delivered;

        ImapPeek peek;
        ASSERT_TRUE(peek.open(dovecot.imapPort(), dovecot.user(), dovecot.password())) << peek.error().toStdString();
        const auto got = peek.messages(QStringLiteral("INBOX"));
        ASSERT_TRUE(got.has_value()) << peek.error().toStdString();
        ASSERT_EQ(got->size(), delivered);
        const std::string bytes = got->back().bytes.toStdString();
        EXPECT_TRUE(bytes.starts_with("Return-Path: <ann@example.org>\r\n")) << fixtures::Printable(bytes, 300);
        EXPECT_NE(bytes.find("Delivered-To: " + known + "\r\n"), std::string::npos);
        EXPECT_TRUE(bytes.ends_with(kMessage)) << fixtures::Printable(bytes, 600);
        // Only its own lines on top: the header lines before the stored
        // bytes are Dovecot's.
        const std::string added = bytes.substr(0, bytes.size() - kMessage.size());
        EXPECT_EQ(added.find("Subject:"), std::string::npos);
    }

    // Nobody known: refused for good, kept in Undelivered/.
    ASSERT_TRUE(setup->ConfigIni->WriteNumberedList(kSection, settings::kToAddress, {unknown}));
    const auto files = StoreMessages({kMessage});
    count = 0;
    DeliverByLmtp(context, box, mail, count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ListedOnDisk().empty());
    EXPECT_EQ(ReadFileBytes(store::UndeliveredFolder() + host::NameOf(files[0])), kMessage);
    EXPECT_TRUE(setup->FailedServers.empty());
}

}  // namespace
}  // namespace fervane::delivery
