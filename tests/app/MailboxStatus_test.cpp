// The status model on its own: rows that follow the mailboxes, the texts of
// a check, the error's lifetime, the progress and the next check.
#include "app/MailboxStatus.h"

#include <gtest/gtest.h>

namespace fervane::app {
namespace {

using TCheck = TMailboxStatus::TCheck;

const QDateTime kAt(QDate(1999, 12, 21), QTime(14, 3, 5));

TEST(MailboxStatus, RowsFollowTheMailboxesAndKeepTheirState)
{
    TMailboxStatus status;
    status.SetMailboxes({{"a", 0}, {"b", 2}});
    status.CheckDone(1, TCheck::Failed, 0, kAt, "timed out");
    // "a" goes, "c" comes, "b" moves up and keeps its check; waiting is new.
    status.SetMailboxes({{"b", 5}, {"c", 1}});
    ASSERT_EQ(status.rowCount(), 2);
    EXPECT_EQ(status.Row(0).name, "b");
    EXPECT_EQ(status.Row(0).check, TCheck::Failed);
    EXPECT_EQ(status.Row(0).error, "timed out");
    EXPECT_EQ(status.Row(0).waiting, 5);
    EXPECT_EQ(status.Row(1).check, TCheck::None);
    EXPECT_EQ(status.data(status.index(0, TMailboxStatus::colWaiting)).toInt(), 5);
    EXPECT_EQ(status.data(status.index(0, TMailboxStatus::colLastError)).toString(), "timed out");
    // Rows out of range change nothing.
    status.CheckDone(7, TCheck::Ok, 1, kAt);
    status.SetError(-1, "x");
    EXPECT_EQ(status.rowCount(), 2);
}

TEST(MailboxStatus, CheckTextsAndTheLastError)
{
    struct Row {
        TCheck check;
        int stored;
        const char* error;
        const char* text;
        const char* errorAfter;  // with "earlier" as the error before
    };
    const Row rows[] = {
        {TCheck::Ok, 3, "", "14:03  ok, 3 new", ""},
        {TCheck::Ok, 0, "", "14:03  ok", ""},
        {TCheck::Failed, 2, "refused", "14:03  failed", "refused"},
        {TCheck::Stopped, 4, "", "14:03  stopped, 4 new", "earlier"},
        {TCheck::Stopped, 0, "", "14:03  stopped", "earlier"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TMailboxStatus status;
        status.SetMailboxes({{"a", 0}});
        EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), "");
        status.SetError(0, "earlier");
        int changed = 0;
        QObject::connect(&status, &QAbstractItemModel::dataChanged, [&] { ++changed; });
        status.CheckDone(0, row.check, row.stored, kAt, row.error);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), row.text);
        EXPECT_EQ(status.Row(0).error, row.errorAfter);
    }
}

TEST(MailboxStatus, ProgressAndNextCheck)
{
    TMailboxStatus status;
    int changed = 0;
    QObject::connect(&status, &TMailboxStatus::progressChanged, [&] { ++changed; });
    EXPECT_EQ(status.ProgressText(), "");
    EXPECT_EQ(status.NextCheckText(), "");
    status.CycleStarted();
    status.PhaseStarted("Downloading", 3);
    EXPECT_EQ(status.ProgressText(), "Downloading");
    status.MailboxStarted(1);
    EXPECT_EQ(status.ProgressText(), "Downloading: mailbox 2 of 3");
    status.PhaseStarted("Warnings to the postmaster", 0);  // no count: a busy bar
    status.MailboxStarted(0);
    EXPECT_EQ(status.ProgressText(), "Warnings to the postmaster");
    status.CycleEnded();
    EXPECT_FALSE(status.Progress().running);
    EXPECT_EQ(status.ProgressText(), "");
    status.SetNextCheck(kAt.addSecs(30 * 60));
    status.SetNextCheck(kAt.addSecs(30 * 60));  // the same: no signal
    EXPECT_EQ(status.NextCheckText(), "Next check at 14:33");
    EXPECT_EQ(changed, 7);
}

}  // namespace
}  // namespace fervane::app
