// The status model (rows that follow the mailboxes, the texts of a check,
// the error's lifetime, the progress and the next check), the status view
// over it, the error lines of the log view, and a picture of the main window
// with both (for the documentation; FERVANE_SCREENSHOT_DIR names the folder,
// else the build folder's "screenshots").
#include "app/LogHighlighter.h"
#include "app/MailboxStatus.h"
#include "app/StatusView.h"
#include "tests/app/WindowFixture.h"

#include "support/Version.h"
#include "support/host/DateTime.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextLayout>

#include <cstdlib>

namespace fervane::app {
namespace {

using TCheck = TMailboxStatus::TCheck;

// The one moment the expected texts below are worked out from: 14:03:05 shows as "14:03", half an
// hour later as "14:33", five minutes later as "14:08".
const QDateTime kAt(QDate(1999, 12, 21), QTime(14, 3, 5));

// A row's state is matched by the mailbox name, not by the row number. The failed check lands on
// "b" in row 1, and after the second SetMailboxes it is found in row 0, while "c", now in row 1,
// starts with no check. The waiting count is the exception: it comes from the new list, so 2
// becomes 5.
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
    // The low end of the range, after row 7 at the high end; only rows 0 and 1 exist.
    status.SetError(-1, "x");
    EXPECT_EQ(status.rowCount(), 2);
}

// The text of a check depends on the clock as well as on the row, so clock and locale are fixed
// here and released at the end.
TEST(MailboxStatus, CheckTextsAndTheLastError)
{
    // Today is the day of the check, which is why the texts in the table carry no date.
    host::SetFixedClock(kAt);
    struct Row {
        TCheck check;
        int stored;
        const char* error;
        const char* text;
        const char* errorAfter;  // with "earlier" as the error before
    };
    // A count of zero is left out, and a failed check shows no count even with 2 stored. The error
    // before it is cleared by Ok, replaced by Failed and kept by Stopped, since a stopped check
    // settles nothing about it.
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
        // Connected only after SetMailboxes and SetError, so the count covers CheckDone alone: one
        // signal, though check and error may both change.
        int changed = 0;
        QObject::connect(&status, &QAbstractItemModel::dataChanged, [&] { ++changed; });
        status.CheckDone(0, row.check, row.stored, kAt, row.error);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), row.text);
        EXPECT_EQ(status.Row(0).error, row.errorAfter);
    }
    // A check of another day says which.
    host::SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
    host::SetFixedClock(kAt.addDays(1));
    TMailboxStatus status;
    status.SetMailboxes({{"a", 0}});
    status.CheckDone(0, TCheck::Ok, 0, kAt);
    EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), "21.12.99 14:03  ok");
    // Nothing in the model changes here, only the clock, back to 15:03:05 on the day of the check.
    // The date goes again because the text is made anew at each call.
    host::SetFixedClock(kAt.addSecs(3600));
    EXPECT_EQ(TMailboxStatus::CheckText(status.Row(0)), "14:03  ok");
    // Only EXPECT checks stand above, so this is reached after a failed check too, and the fixed
    // clock and locale do not leak into later tests.
    host::SetFixedClock(std::nullopt);
    host::SetFixedLocale(std::nullopt);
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
    // The index counts from 0 and the text from 1, so 1 gives "mailbox 2 of 3".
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
    // One signal for each call from CycleStarted to CycleEnded makes six, the first SetNextCheck
    // is the seventh, and its repeat adds none.
    EXPECT_EQ(changed, 7);
}

// The test drives the model alone; the view has to follow through the model's signals.
TEST(StatusView, ShowsTheProgressOnlyWhileACycleRuns)
{
    // Declared before the window, so it is destroyed after it and outlives the view, a child of
    // the window that refers to it.
    TMailboxStatus status;
    QWidget window;
    auto* view = new TStatusView(status, &window);
    status.SetMailboxes({{"a", 0}, {"b", 0}, {"c", 0}});
    EXPECT_EQ(view->Table()->model()->rowCount(), 3);
    // The window is never shown, so isVisible would be false throughout; isVisibleTo asks whether
    // the bar would show if the window did.
    EXPECT_FALSE(view->ProgressBar()->isVisibleTo(&window));

    status.CycleStarted();
    status.PhaseStarted("Downloading", 3);
    status.MailboxStarted(1);
    EXPECT_TRUE(view->ProgressBar()->isVisibleTo(&window));
    EXPECT_EQ(view->ProgressBar()->maximum(), 3);
    // The bar takes the number of the mailbox in work, counted from 1 as in its text, so index 1
    // gives 2.
    EXPECT_EQ(view->ProgressBar()->value(), 2);
    EXPECT_EQ(view->ProgressBar()->format(), "Downloading: mailbox 2 of 3");
    status.PhaseStarted("Warnings to the postmaster", 0);
    EXPECT_EQ(view->ProgressBar()->maximum(), 0) << "a busy bar where the count is unknown";
    status.CycleEnded();
    EXPECT_FALSE(view->ProgressBar()->isVisibleTo(&window));

    status.SetNextCheck(kAt.addSecs(5 * 60));
    EXPECT_EQ(view->NextCheckLabel()->text(), "Next check at 14:08");
}

TEST(StatusView, ErrorLinesStandOutAndKeepTheirText)
{
    // The kind is decided by how the message after the time begins. "ERROR !!!" inside a quoted
    // subject leaves the line plain, so a mail's subject cannot pass for an error.
    const std::pair<const char*, TLogHighlighter::TKind> kinds[] = {
        {"21.12.99 14:03:05 - ERROR !!! Recipient rejected.", TLogHighlighter::TKind::Error},
        {"21.12.99 14:03:05 - Warning: the password is sent without encryption", TLogHighlighter::TKind::Warning},
        {"21.12.99 14:03:05 - Mailbox : \"a - b\"", TLogHighlighter::TKind::Plain},
        {"21.12.99 14:03:05 - Fetched: \"ERROR !!! in a subject\" (1 KB)", TLogHighlighter::TKind::Plain},
        {"", TLogHighlighter::TKind::Plain},
    };
    for (const auto& [line, kind] : kinds)
        EXPECT_EQ(TLogHighlighter::KindOf(line), kind) << line;

    QPlainTextEdit view;
    // Attached before the text is set: no event loop runs before the formats are read, so the
    // change of text itself must bring them.
    new TLogHighlighter(view.document());
    const QString text = "21.12.99 14:03:05 - Connected\n21.12.99 14:03:05 - ERROR !!! Recipient rejected.";
    view.setPlainText(text);
    EXPECT_EQ(view.toPlainText(), text);
    const QTextBlock plain = view.document()->firstBlock();
    EXPECT_TRUE(plain.layout()->formats().isEmpty());
    // The highlighting lives in the block's layout, not in the document's text, which is why
    // toPlainText gives back exactly what was set.
    const QList<QTextLayout::FormatRange> error = plain.next().layout()->formats();
    ASSERT_EQ(error.size(), 1);
    // A block's length includes its separator, hence the minus one: the line has 49 characters and
    // the block 50. The format covers the whole line, time included.
    EXPECT_EQ(error[0].length, plain.next().length() - 1);
    EXPECT_EQ(error[0].format.fontWeight(), QFont::Bold);
}

// The empty subclass gives the picture a suite name of its own to filter by.
class StatusScreenshot : public WindowFixture {};

TEST_F(StatusScreenshot, MainWindowWithStatusRowsAndAnErrorLine)
{
    support::InitVersionInfo();
    OpenWindow("[Main Options]\nSMTP Server=smtp.example.org\nDelivery interval=10\n"
               "[joe - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=joe\nTo Address 0=joe@example.net\n"
               "[ann - mail.example.com]\nPOP3 Server=mail.example.com\nUser ID=ann\nTo Address 0=ann@example.net\n"
               "Message 0=/home/ann/.fervane/Mailbox/21Dec99000.eml\n",
               {});
    form_->StartTimer();
    TMailboxStatus& status = *form_->MailboxStatus();
    ASSERT_EQ(status.Rows(), 2);
    // The order of the rows is not taken for granted. With exactly two rows, 1 - joe is always the
    // other one.
    const int joe = status.Row(0).name == "joe - pop.example.org" ? 0 : 1;
    status.CheckDone(joe, TCheck::Ok, 3, kAt);
    status.SetWaiting(joe, 3);
    status.CheckDone(1 - joe, TCheck::Failed, 0, kAt,
                     "The server rejected the login either because the user ID or password you specified is "
                     "incorrect, or your account is being accessed by another program.");
    // The numbers agree with the rows set above: three "Fetched" lines for the 3 messages of joe's
    // check, and ann's error in the same words. Change them together.
    for (const char* line :
         {"Fervane launched", "", "DOWNLOADING started...", "", "Mailbox : \"joe - pop.example.org\"", "Connected",
          "Logging in", "Logged in to server.", "Getting message list", "Total Messages: 3",
          "Fetched: \"Re: lunch on Friday\" (12 KB)", "Fetched: \"Invoice 2024-117\" (184 KB)",
          "Fetched: \"Photos from the trip\" (3.4 MB)", "Disconnected", "Done", "",
          "Mailbox : \"ann - mail.example.com\"", "Connected", "Logging in",
          "ERROR !!! The server rejected the login either because the user ID or password you specified is "
          "incorrect, or your account is being accessed by another program.",
          "Done", "", "Downloaded 3 messages", "DOWNLOADING finished"})
        form_->AddToLog(line);

    // An empty variable counts as unset; otherwise the picture's path would begin at the root
    // folder.
    const char* chosen = std::getenv("FERVANE_SCREENSHOT_DIR");
    const QString folder = chosen && *chosen ? QString(chosen) : QString(FERVANE_BINARY_DIR "/screenshots");
    // Saving an image does not create folders; mkpath also succeeds when the folder is already
    // there.
    QDir().mkpath(folder);
    window_->resize(820, 520);
    window_->show();
    // Lets the pending show and layout events run, so that the grab finds the window laid out at
    // its new size.
    QCoreApplication::processEvents();
    const QImage image = window_->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(window_->StatusView()->isVisible());
    EXPECT_TRUE(image.save(folder + "/main-window-status.png"));
}

}  // namespace
}  // namespace fervane::app
