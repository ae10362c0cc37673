/*
 * Drives the setup dialog and its mailbox dialog as a user would and compares the widgets, the
 * settings behind them, the configuration file and the log files. A test writes an ini text, opens
 * the dialog on it, edits and presses buttons, then reads the file afresh. Modal dialogs block
 * their caller, so what is to happen inside one is registered with WhenShown before the call that
 * opens it. Message boxes are answered from answers_ and recorded in boxes_, both kept by the
 * fixture; answers must be set before the step that asks.
 */
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "dialogs/MBoxForm.h"
#include "mailboxes/POP3Box.h"
#include "store/KnownIds.h"
#include "store/MessageStore.h"
#include "support/Version.h"
#include "support/host/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

namespace fervane::dialogs {
namespace {

using settings::TSetupPage;
using testing::DialogTest;
using testing::WhenShown;

// The least that passes the checks. The other keys are missing on purpose, so tests see the
// defaults, such as port 25 and a delivery interval of 5.
constexpr const char* kMain = "[Main Options]\nSMTP Server=smtp.example.org\n";
// Has two waiting messages, by which the tests see that editing or renaming a mailbox does not
// lose them.
constexpr const char* kJoe = "[joe - pop.a]\nPOP3 Server=pop.a\nPOP3 Port=110\nUser ID=joe\nUser Password=pw\n"
                             "To Address 0=a@x\nMessage 0=/store/1.eml\nMessage 1=/store/2.eml\n";
// The same server as joe's, in other letter case, so that a test can show that the two count as
// one server.
constexpr const char* kAnn = "[ann - POP.A]\nPOP3 Server=POP.A\nPOP3 Port=110\nUser ID=ann\nUser Password=pw\n"
                             "To Address 0=b@x\n";
// On a server of its own: the mailbox that changes to the others must leave alone.
constexpr const char* kKim = "[kim - pop.c]\nPOP3 Server=pop.c\nPOP3 Port=110\nUser ID=kim\nUser Password=pw\n"
                             "To Address 0=c@x\n";

// Helpers for opening the dialog on a given file, choosing a mailbox by name and working inside
// the modal mailbox dialog.
class SetupDialogTest : public DialogTest {
protected:
    // The file is written first, because the dialog takes its settings and mailboxes from it when
    // it is constructed.
    std::unique_ptr<TSetupDialog> Open(const std::string& ini)
    {
        PutIni(ini);
        return std::make_unique<TSetupDialog>(IniPath());
    }
    // A separate reader made on each call, so the checks look at the file and not at what the
    // dialog holds in memory.
    host::IniFile File() const { return host::IniFile(IniPath()); }
    // The name must match exactly one row, letter case included. A failed assertion leaves only
    // this helper, and the test goes on with the selection as it was.
    static void Select(TSetupDialog& setup, const std::string& name)
    {
        auto items = setup.ui.lbxBoxes->findItems(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name;
        setup.ui.lbxBoxes->setCurrentItem(items[0]);
    }
    // Runs `edit` on the mailbox dialog that `open` shows, then presses its OK.
    static void InMailboxDialog(TSetupDialog& setup, const std::function<void(TMBoxForm&)>& edit,
                                const std::function<void()>& open, bool pressOk = true)
    {
        TMBoxForm& form = setup.MBoxForm();
        // Registered before open() is called, since that call returns only once the dialog has
        // closed. With pressOk false, `edit` must close the dialog itself, or open() would not
        // return.
        WhenShown(&form, [&form, edit, pressOk] {
            edit(form);
            if (pressOk)
                form.btnOk->click();
        });
        open();
    }
    std::string LogOf(const std::string& name) const { return store::MailboxLogPath(name); }
};

// Checks both directions: first that the widgets show the file's values and the defaults, then
// that an edit reaches the settings at once, without OK.
TEST_F(SetupDialogTest, WidgetsShowTheSettingsAndEditTheirHolders)
{
    auto setup = Open(std::string(kMain) + "Delivery interval=17\nWarn Postmaster=1\nPostmaster Email=pm@x\n" +
                      kJoe + kAnn);
    EXPECT_EQ(setup->ui.sedInterval->value(), 17);
    EXPECT_EQ(setup->ui.sedInterval->maximum(), 360);
    EXPECT_EQ(setup->ui.edtSMTPServer->text(), "smtp.example.org");
    EXPECT_EQ(setup->ui.edtSMTPPort->text(), "25");
    EXPECT_TRUE(setup->ui.cbxWarnPostmaster->isChecked());
    EXPECT_TRUE(setup->ui.edtEmail->isEnabled());
    // The size limit is off by default, so its field and unit label start disabled.
    EXPECT_FALSE(setup->ui.edtLargeSize->isEnabled());
    EXPECT_FALSE(setup->ui.lblKb->isEnabled());
    EXPECT_TRUE(setup->ui.cbxLogErrors->isChecked());
    ASSERT_EQ(setup->ui.lbxBoxes->count(), 2);
    // The list shows the section's name with its letter case unchanged.
    EXPECT_EQ(setup->ui.lbxBoxes->item(1)->text(), "ann - POP.A");
    // Nothing is selected when the dialog opens, so there is no mailbox to modify or delete.
    EXPECT_FALSE(setup->ui.btnModify->isEnabled());
    EXPECT_FALSE(setup->ui.btnDelete->isEnabled());

    setup->ui.edtSMTPServer->setText("other");
    setup->ui.sedInterval->setValue(42);
    // A click toggles: the warning was on in the file and goes off, while the size limit below was
    // off and goes on. The fields that depend on them must follow in opposite directions.
    setup->ui.cbxWarnPostmaster->click();
    setup->ui.cbxLargeMess->click();
    EXPECT_EQ(setup->Settings.SMTPServer, "other");
    EXPECT_EQ(setup->Settings.DeliveryInterval, 42);
    EXPECT_FALSE(setup->Settings.WarnPostmaster);
    EXPECT_FALSE(setup->ui.edtEmail->isEnabled());
    EXPECT_FALSE(setup->ui.lblEmail->isEnabled());
    EXPECT_TRUE(setup->ui.edtLargeSize->isEnabled());
    EXPECT_TRUE(setup->ui.lblKb->isEnabled());
    Select(*setup, "ann - POP.A");
    EXPECT_EQ(setup->SelectedBox()->FUserID, "ann");
    EXPECT_TRUE(setup->ui.btnModify->isEnabled());
    EXPECT_TRUE(setup->ui.btnDelete->isEnabled());
}

// The checks run as the user types: each failing one marks its field in
// place with its words, puts a sign on the tab of its page and keeps OK
// disabled; nothing typed is reset, no box is shown. OK pressed all the
// same switches to the page and focuses the field, and saves nothing.
TEST_F(SetupDialogTest, EachFailedCheckIsMarkedAtItsFieldAndOkSavesNothing)
{
    // One wrong entry and where it must show up. `field` is the object name of the line edit; with
    // "Problem" added it names the label that carries the message.
    struct Case {
        std::function<void(TSetupDialog::Widgets&)> edit;
        const char* message;
        settings::TSetupPage page;
        const char* field;
        const char* fieldText;  // kept as typed
    };
    // The numbers lie just outside their ranges where there is one to test: 0 and 601 for a
    // timeout of 1 to 600, 9 for a size of 10 to 51200.
    const Case cases[] = {
        {[](auto& ui) { ui.edtSMTPServer->clear(); }, "SMTP server must be specified!", settings::TSetupPage::tstMain,
         "edtSMTPServer", ""},
        {[](auto& ui) { ui.edtSMTPPort->setText("99999"); }, "SMTP port must be integer value!",
         settings::TSetupPage::tstMain, "edtSMTPPort", "99999"},
        {[](auto& ui) { ui.edtSMTPTimeout->setText("0"); }, "Timeout must be integer value between 1 and 600 !",
         settings::TSetupPage::tstMain, "edtSMTPTimeout", "0"},
        {[](auto& ui) { ui.edtSMTPTimeout->setText("601"); }, "Timeout must be integer value between 1 and 600 !",
         settings::TSetupPage::tstMain, "edtSMTPTimeout", "601"},
        {[](auto& ui) {
             // The limit is switched on first, because the size is not checked while it is off.
             ui.cbxLargeMess->setChecked(true);
             ui.edtLargeSize->setText("9");
         },
         "Message size must be integer value between 10 and 51200 !", settings::TSetupPage::tstAdvanced, "edtLargeSize",
         "9"},
        {[](auto& ui) {
             // The address is asked for only while the postmaster is to be warned, so the option
             // goes on before the field is emptied.
             ui.cbxWarnPostmaster->setChecked(true);
             ui.edtEmail->clear();
         },
         "Postmaster e-mail must be specified!", settings::TSetupPage::tstAdvanced, "edtEmail", ""},
        {[](auto& ui) {
             ui.cbxWarnPostmaster->setChecked(true);
             ui.edtEmail->setText("this is not an address");
         },
         "Postmaster e-mail must be one address of at most 254 characters!", settings::TSetupPage::tstAdvanced,
         "edtEmail", "this is not an address"},
        {[](auto& ui) { ui.edtSMTPPasswordCommand->setText("pass show 'mail/smtp"); },
         "The password command has a quote that is not closed!", settings::TSetupPage::tstMain,
         "edtSMTPPasswordCommand", "pass show 'mail/smtp"},
        {[](auto& ui) { ui.edtEnvelopeSender->setText("relay@"); },
         "SMTP envelope sender is not an address (it needs a name, \"@\" and a domain, as in name@example.org)!",
         settings::TSetupPage::tstAdvanced, "edtEnvelopeSender", "relay@"},
    };
    const std::string ini = std::string(kMain) + kJoe;
    // A new dialog on the same file for each case, so that no mark of one case is left for the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto setup = Open(ini);
        setup->Window()->show();
        // OK starts enabled, so what disables it below is the edit of this case.
        EXPECT_TRUE(setup->ui.btnOk->isEnabled());
        // No case has its field on the mailbox page. Starting there makes the switch of page after
        // OK visible, and this tab must stay without a sign.
        setup->SelectPage(settings::TSetupPage::tstPOP3);
        // The recorded boxes add up over the cases; emptied here, the list shows what this case
        // alone brought up.
        boxes_.clear();
        c.edit(setup->ui);
        auto* field = setup->Window()->findChild<QLineEdit*>(c.field);
        ASSERT_NE(field, nullptr);
        // The message is expected twice, as the field's accessible description and as the text of
        // the label belonging to it.
        EXPECT_EQ(field->accessibleDescription().toStdString(), c.message);
        auto* line = setup->Window()->findChild<QLabel*>(QString(c.field) + "Problem");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text().toStdString(), c.message);
        // Asks isHidden() and not isVisible(): the label is on a page that is not in front, where
        // isVisible() is false even for a label that is meant to show.
        EXPECT_FALSE(line->isHidden());
        EXPECT_FALSE(setup->ui.btnOk->isEnabled());
        // The value of the page enum serves as the tab's index.
        const int page = static_cast<int>(c.page);
        EXPECT_FALSE(setup->ui.pcnSetup->tabIcon(page).isNull());
        EXPECT_TRUE(setup->ui.pcnSetup->tabIcon(static_cast<int>(settings::TSetupPage::tstPOP3)).isNull());

        // The handler is called directly, because a click on a disabled button does nothing.
        setup->btnOkClick();
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(setup->ActivePage, c.page);
        EXPECT_EQ(setup->ui.pcnSetup->currentIndex(), page);
        // The window's focusWidget() also works when the window is not the active one, as may
        // happen in a test run.
        EXPECT_EQ(setup->Window()->focusWidget(), field);
        EXPECT_EQ(field->text(), c.fieldText);
        EXPECT_TRUE(setup->Window()->isVisible());
        EXPECT_EQ(Ini(), ini);
        setup->Window()->hide();
    }
}

// A stored mailbox that cannot be delivered to is named under the list,
// and OK waits until it is mended.
TEST_F(SetupDialogTest, AMailboxWithABadDestinationIsNamedUnderTheList)
{
    // The destination is wrong in the file itself, so the check has to run when the dialog opens
    // and not only after an edit.
    auto setup = Open(std::string(kMain) + "[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\nUser Password=pw\n"
                                           "To Address 0=joe at home\n");
    setup->Window()->show();
    EXPECT_FALSE(setup->ui.btnOk->isEnabled());
    EXPECT_EQ(setup->ui.lbxBoxes->accessibleDescription().toStdString(),
              "Mailbox \"joe - pop.a\" has a destination \"joe at home\" that is not an address (it holds a "
              "blank)! Correct it in its settings.");
    Select(*setup, "joe - pop.a");
    InMailboxDialog(*setup, [](TMBoxForm& form) {
        EXPECT_FALSE(form.btnOk->isEnabled());  // marked as soon as it opens
        form.memToAddr->setPlainText("joe@home.example");
    }, [&] { setup->btnModifyClick(); });
    // The mailboxes are checked again once the mailbox dialog has closed, so the mark goes and OK
    // returns without opening setup anew.
    EXPECT_TRUE(setup->ui.btnOk->isEnabled());
    EXPECT_TRUE(setup->ui.lbxBoxes->accessibleDescription().isEmpty());
    setup->Window()->hide();
}

// With every mailbox delivering into an IMAP folder nothing goes by SMTP:
// the SMTP server is not asked for until the postmaster is to be warned or a
// mailbox forwards to addresses again.
TEST_F(SetupDialogTest, TheSmtpServerIsAskedForOnlyWhileSomethingGoesBySmtp)
{
    // There is no SMTP server in this file, and OK must be enabled all the same.
    auto setup = Open("[Main Options]\n[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\nUser Password=pw\n"
                      "Deliver To=IMAP\nIMAP Server=imap.b\nIMAP User=joe@b\nIMAP Password=pw\n");
    setup->Window()->show();
    EXPECT_TRUE(setup->ui.btnOk->isEnabled());
    EXPECT_TRUE(setup->ui.edtSMTPServer->accessibleDescription().isEmpty());
    setup->ui.cbxWarnPostmaster->click();
    // A valid address, so that the missing server is the one thing left to keep OK disabled.
    setup->ui.edtEmail->setText("pm@example.org");
    EXPECT_FALSE(setup->ui.btnOk->isEnabled());
    EXPECT_EQ(setup->ui.edtSMTPServer->accessibleDescription(), "SMTP server must be specified!");
    setup->ui.cbxWarnPostmaster->click();
    EXPECT_TRUE(setup->ui.btnOk->isEnabled());

    Select(*setup, "joe - pop.a");
    // Changes the delivery from IMAP to addresses. An address has to be filled in too, since the
    // stored mailbox has none and OK of the mailbox dialog needs one.
    InMailboxDialog(*setup, [](TMBoxForm& form) {
        EXPECT_EQ(form.cbxDeliverTo->currentText(), "an IMAP folder");
        form.cbxDeliverTo->setCurrentText("addresses, by SMTP");
        form.memToAddr->setPlainText("joe@home.example");
    }, [&] { setup->btnModifyClick(); });
    EXPECT_FALSE(setup->ui.btnOk->isEnabled());
    EXPECT_EQ(setup->ui.edtSMTPServer->accessibleDescription(), "SMTP server must be specified!");
    // Delivery by SMTP is the default and is stored as a missing key; the default "absent" given
    // to the reader tells that from an empty value.
    EXPECT_EQ(File().ReadString("joe - pop.a", "Deliver To", "absent"), "absent");
    EXPECT_EQ(File().ReadString("joe - pop.a", "IMAP Server", ""), "imap.b") << "kept for a change back";
    setup->Window()->hide();
}

// Nothing may be asked or reported on the way: the dialog closes as accepted and the edited values
// are in the file.
TEST_F(SetupDialogTest, OkSavesValidSettingsAndCloses)
{
    auto setup = Open(std::string(kMain) + kJoe);
    setup->Window()->show();
    setup->ui.edtSMTPPort->setText("587");
    setup->ui.edtLargeSize->setText("letters");  // not checked while the limit is off
    setup->ui.cbxSendImm->setChecked(true);
    setup->btnOkClick();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(setup->Window()->isVisible());
    EXPECT_EQ(setup->Window()->result(), QDialog::Accepted);
    const host::IniFile file = File();
    EXPECT_EQ(file.ReadInteger("Main Options", "SMTP Port", 0), 587);
    EXPECT_TRUE(file.ReadBool("Main Options", "Send immediately", false));
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "Message").size(), 2u);  // messages kept
}

// The SMTP password command: shown, edited, saved; emptied, its key goes.
TEST_F(SetupDialogTest, TheSmtpPasswordCommandRoundTrips)
{
    auto setup = Open(std::string(kMain) + "SMTP User=joe\nSMTP Password Command=pass show mail/smtp\n" + kJoe);
    setup->Window()->show();
    EXPECT_EQ(setup->ui.edtSMTPPasswordCommand->text(), "pass show mail/smtp");
    EXPECT_EQ(setup->ReadSMTPPasswordCommand(), "pass show mail/smtp");
    // The quotes are closed, so the check passes, and they must come back from the file unchanged
    // together with the blanks.
    setup->ui.edtSMTPPasswordCommand->setText("secret-tool lookup service \"smtp relay\"");
    setup->btnOkClick();
    EXPECT_EQ(setup->Window()->result(), QDialog::Accepted);
    EXPECT_EQ(File().ReadString("Main Options", "SMTP Password Command", ""),
              "secret-tool lookup service \"smtp relay\"");
    EXPECT_EQ(File().ReadString("Main Options", "SMTP Password", "absent"), "absent") << "nothing stored for it";

    // A second dialog on the text just saved, as after a restart. Emptying the field must remove
    // the key and not leave it with an empty value.
    auto again = Open(Ini());
    again->Window()->show();
    again->ui.edtSMTPPasswordCommand->clear();
    again->btnOkClick();
    EXPECT_EQ(File().ReadString("Main Options", "SMTP Password Command", "absent"), "absent");
}

// A configuration file that refuses the write: the failure is reported and
// the dialog stays open with everything typed, for another try.
TEST_F(SetupDialogTest, RefusedWritesAreReportedAndOkKeepsTheDialogOpen)
{
    const std::string ini = std::string(kMain) + kJoe;
    auto setup = Open(ini);
    // Refuses at whatever stage of writing it is asked about, so no save gets through until the
    // hook is taken off.
    setup->ConfigIni->SetFaultHook([](host::IniFile::WriteStage) { return false; });
    setup->Window()->show();
    setup->ui.edtSMTPServer->setText("typed.example.org");
    setup->btnOkClick();
    ASSERT_EQ(boxes_.size(), 1u);
    // The flags join the icon and the buttons; the mask leaves the icon to compare.
    EXPECT_EQ(boxes_[0].flags & support::mb::IconMask, support::mb::IconStop);
    EXPECT_NE(boxes_[0].text.find("fervane.ini"), std::string::npos) << boxes_[0].text;
    EXPECT_TRUE(setup->Window()->isVisible());
    EXPECT_EQ(setup->ui.edtSMTPServer->text(), "typed.example.org");
    // Deleting a mailbox reports the same way and leaves the list as it is.
    boxes_.clear();
    // The answer to the question that comes before deleting. So two boxes are expected: the
    // question first, the report of the failed write second.
    answers_ = {support::id::Yes};
    Select(*setup, "joe - pop.a");
    setup->btnDeleteClick();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].flags & support::mb::IconMask, support::mb::IconStop);
    EXPECT_EQ(setup->ui.lbxBoxes->count(), 1);
    // Neither the failed save nor the failed deletion may have changed the file, not even in part.
    EXPECT_EQ(Ini(), ini);
    setup->ConfigIni->SetFaultHook({});
}

TEST_F(SetupDialogTest, DoubleClickOnAMailboxModifiesIt)
{
    auto setup = Open(std::string(kMain) + kJoe + kKim);
    // The signal is emitted by hand with the current item, so the mailbox has to be selected
    // first.
    Select(*setup, "kim - pop.c");
    std::string title;
    // Closed by Cancel inside the callback, with the helper's own OK switched off: the test is
    // about which mailbox opens, not about saving it.
    InMailboxDialog(*setup, [&](TMBoxForm& form) {
        title = form.windowTitle().toStdString();
        EXPECT_TRUE(form.FModifyMode);
        EXPECT_EQ(form.edtUserID->text(), "kim");
        form.btnCancel->click();
    }, [&] { emit setup->ui.lbxBoxes->itemDoubleClicked(setup->ui.lbxBoxes->currentItem()); }, false);
    EXPECT_EQ(title, "Modify kim - pop.c");
}

TEST_F(SetupDialogTest, OkWithoutMailboxesWarnsThenSavesAndCloses)
{
    auto setup = Open(kMain);
    setup->Window()->show();
    // Unlike a failed check, the missing mailboxes bring up a box that only warns. After it the
    // dialog saves and closes.
    setup->btnOkClick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Mail Boxes are not specified!");
    EXPECT_EQ(boxes_[0].flags, support::mb::IconExclamation | support::mb::Ok);
    EXPECT_FALSE(setup->Window()->isVisible());
    // The key was not in the file; its default of 5 being there now shows that the settings were
    // saved.
    EXPECT_EQ(File().ReadString("Main Options", "Delivery interval", ""), "5");
}

// Cancel takes back everything done since the dialog opened: the values
// typed (nothing of them is saved later, at exit either) and the mailboxes
// added, changed or deleted, their log files included. OK keeps them.
TEST_F(SetupDialogTest, CancelDiscardsEverythingDoneInTheDialogAndOkKeepsIt)
{
    const std::string ini = std::string(kMain) + kJoe + kKim;
    auto setup = Open(ini);
    // The logs have contents of their own, so the test can tell a log brought back from one newly
    // made.
    Put(LogOf("joe - pop.a"), "log of joe\n");
    Put(LogOf("kim - pop.c"), "log of kim\n");
    // Runs inside Execute() below. A rename, a deletion and an addition follow one another here,
    // so that Cancel has to undo them together.
    WhenShown(setup->Window(), [&] {
        EXPECT_TRUE(setup->DialogVisible());
        // No delivery may run while the dialog is open, as it could change the very file that
        // Cancel is to put back.
        EXPECT_FALSE(setup->CanDeliver());
        setup->ui.edtSMTPServer->setText("typed.example.org");
        setup->ui.cbxBackupMess->setChecked(true);
        Select(*setup, "joe - pop.a");
        InMailboxDialog(*setup, [](TMBoxForm& form) {
            form.edtUserID->setText("jim");
            form.edtPOP3port->setText("1110");
        }, [&] { setup->btnModifyClick(); });
        Select(*setup, "kim - pop.c");
        answers_ = {support::id::Yes};
        setup->btnDeleteClick();
        InMailboxDialog(*setup, [](TMBoxForm& form) {
            form.edtPOP3Server->setText("pop.n");
            form.edtUserID->setText("new");
            form.edtPassword->setText("pw");
            form.memToAddr->setPlainText("n@x");
        }, [&] { setup->btnAddClick(); });
        // Changes to mailboxes are in the file as soon as they are confirmed, before the setup
        // dialog's OK. The renamed section goes behind kim's, kim's is deleted, and the new one is
        // added last, which gives this order.
        EXPECT_EQ(File().ReadSections(), (std::vector<std::string>{"Main Options", "jim - pop.a", "new - pop.n"}));
        // The log has left its name already, though Cancel must still be able to bring it back.
        EXPECT_FALSE(Exists(LogOf("kim - pop.c")));
        setup->ui.btnCancel->click();
    });
    EXPECT_FALSE(setup->Execute());
    EXPECT_FALSE(setup->DialogVisible());
    // Compares the whole text, so the order of the sections, the passwords as stored and the
    // waiting messages must be back too.
    EXPECT_EQ(Ini(), ini);
    EXPECT_EQ(Read(LogOf("joe - pop.a")), "log of joe\n");
    EXPECT_EQ(Read(LogOf("kim - pop.c")), "log of kim\n");
    // The rename took joe's log along; after Cancel it must be under the old name alone.
    EXPECT_FALSE(Exists(LogOf("jim - pop.a")));
    EXPECT_FALSE(Exists(LogOf("kim - pop.c") + ".deleted"));
    // The settings in memory go back as well, or a later save would write the cancelled values.
    EXPECT_EQ(setup->Settings.SMTPServer, "smtp.example.org");
    EXPECT_FALSE(setup->Settings.BackupMessages);
    EXPECT_EQ(setup->lbxBoxes.Items, (std::vector<std::string>{"joe - pop.a", "kim - pop.c"}));
    EXPECT_TRUE(setup->CanDeliver());

    // OK keeps the deletion; its log goes only now.
    WhenShown(setup->Window(), [&] {
        Select(*setup, "kim - pop.c");
        answers_ = {support::id::Yes};
        setup->btnDeleteClick();
        EXPECT_FALSE(Exists(LogOf("kim - pop.c")));
        setup->ui.btnOk->click();
    });
    EXPECT_TRUE(setup->Execute());
    EXPECT_EQ(File().ReadSections(), (std::vector<std::string>{"Main Options", "joe - pop.a"}));
    EXPECT_FALSE(Exists(LogOf("kim - pop.c")));
    EXPECT_FALSE(Exists(LogOf("kim - pop.c") + ".deleted"));

    // What was cancelled is not saved at exit either.
    WhenShown(setup->Window(), [&] {
        // Closed in another way than by Cancel, which must count as not accepted just the same.
        setup->ui.edtSMTPServer->setText("typed.example.org");
        setup->CloseWithoutOk();
    });
    EXPECT_FALSE(setup->Execute());
    // Destroying the dialog stands for the end of the program. The backup option checked below was
    // ticked in the first, cancelled round.
    setup.reset();
    EXPECT_EQ(File().ReadString("Main Options", "SMTP Server", ""), "smtp.example.org");
    EXPECT_FALSE(File().ReadBool("Main Options", "Backup Messages", false));
}

TEST_F(SetupDialogTest, AboutOpensOnTheAboutPageWithVersionLegalNoticeAndLinks)
{
    auto setup = Open(std::string(kMain) + kJoe);
    // Chosen before the dialog runs: Execute() must open on this page and not go back to the
    // first.
    setup->SelectPage(settings::TSetupPage::tstAbout);
    WhenShown(setup->Window(), [&] {
        EXPECT_EQ(setup->ui.pcnSetup->currentWidget(), setup->ui.tstAbout);
        setup->CloseWithoutOk();
    });
    EXPECT_FALSE(setup->Execute());
    EXPECT_EQ(setup->ui.lblVersion->text().toStdString(), "Version " + support::FileVersionText(0));
    EXPECT_EQ(setup->ui.lblCopyright->text().toStdString(), support::VersionInfoString("LegalCopyright"));
    EXPECT_TRUE(setup->ui.lblCopyright->alignment() & Qt::AlignRight);
    EXPECT_TRUE(setup->ui.lblSupport->text().contains("https://fervane.org/support"));
    EXPECT_TRUE(setup->ui.lblMail->text().contains("mailto:support@fervane.org"));
    EXPECT_TRUE(setup->ui.lblSupport->openExternalLinks());
    // The About page draws the icon at (10, 20): the pixel there is not the
    // page's background any more.
    setup->ui.tstAbout->resize(300, 200);
    // grab() draws the widget even though the dialog has been closed by now; the size was set
    // above so that the icon has room.
    const QImage page = setup->ui.tstAbout->grab().toImage();
    // Taken at (5, 5), above and to the left of the place where the icon starts.
    const QColor background = page.pixelColor(5, 5);
    bool drawn = false;
    // Searches the 32 by 32 pixels from (10, 20) to (41, 51) and stops at the first that is not
    // background. The icon may have transparent parts, so one differing pixel is enough.
    for (int y = 20; y < 52 && !drawn; ++y)
        for (int x = 10; x < 42 && !drawn; ++x)
            drawn = page.pixelColor(x, y) != background;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(page.pixelColor(5, 12), background);  // nothing left of it
}

TEST_F(SetupDialogTest, AddWritesTheNewSection)
{
    // Opened with one mailbox, so the test also sees that adding a second leaves the first and its
    // messages alone.
    auto setup = Open(std::string(kMain) + kJoe);
    InMailboxDialog(*setup, [](TMBoxForm& form) {
        EXPECT_EQ(form.windowTitle(), "New Mailbox");
        EXPECT_EQ(form.edtPOP3port->text(), "995");  // cleared fields: a new mailbox starts with TLS
        form.edtPOP3Server->setText("pop.b");
        form.edtUserID->setText("new");
        form.edtPassword->setText("secret");
        form.memToAddr->setPlainText("x@y\nz@y");
        form.cbxLeaveOnServer->setChecked(true);
    }, [&] { setup->ui.btnAdd->click(); });
    const host::IniFile file = File();
    EXPECT_EQ(file.ReadString("new - pop.b", "POP3 Server", ""), "pop.b");
    // The port was not typed: 995 and TLS come from the cleared fields and are stored together.
    EXPECT_EQ(file.ReadInteger("new - pop.b", "POP3 Port", 0), 995);
    EXPECT_EQ(file.ReadString("new - pop.b", "POP3 Security", ""), "TLS");
    EXPECT_TRUE(file.ReadBool("new - pop.b", "Leave Messages On Server", false));
    EXPECT_NE(file.ReadString("new - pop.b", "User Password", ""), "secret");  // scrambled
    EXPECT_EQ(file.ReadNumberedList("new - pop.b", "To Address"), (std::vector<std::string>{"x@y", "z@y"}));
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "Message").size(), 2u);
    ASSERT_EQ(setup->ui.lbxBoxes->count(), 2);
    // The new mailbox goes to the end of the list, and the list and Boxes must agree on the count.
    EXPECT_EQ(setup->ui.lbxBoxes->item(1)->text(), "new - pop.b");
    EXPECT_EQ(setup->Boxes.Count(), 2u);
}

TEST_F(SetupDialogTest, AddUnderAUsedNameAsksAndNoKeepsTheDialogOpen)
{
    const std::string ini = std::string(kMain) + kJoe;
    auto setup = Open(ini);
    // The answer to the overwrite question that the OK inside the callback brings up.
    answers_ = {support::id::No};
    // OK is pressed inside the callback and not by the helper, because the dialog must still be
    // there to be looked at after the No.
    InMailboxDialog(*setup, [&](TMBoxForm& form) {
        form.edtPOP3Server->setText("pop.a");
        form.edtUserID->setText("joe");
        form.edtPassword->setText("other");
        form.memToAddr->setPlainText("x@y");
        form.btnOk->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(Texts(), std::vector<std::string>{"Mail box \"joe - pop.a\" is already exists. Overwrite?"});
        form.btnCancel->click();
    }, [&] { setup->btnAddClick(); }, false);
    EXPECT_EQ(Ini(), ini);
    // Yes overwrites the settings; the waiting messages of the section stay.
    answers_ = {support::id::Yes};
    // The same entries again with the answer Yes, now with the helper pressing OK, since the
    // dialog is expected to close.
    InMailboxDialog(*setup, [&](TMBoxForm& form) {
        form.edtPOP3Server->setText("pop.a");
        form.edtUserID->setText("joe");
        form.edtPassword->setText("other");
        form.memToAddr->setPlainText("new@y");
    }, [&] { setup->btnAddClick(); });
    const host::IniFile file = File();
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "To Address"), std::vector<std::string>{"new@y"});
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "Message").size(), 2u);
}

TEST_F(SetupDialogTest, ModifyKeepsTheWaitingMessagesAndGivesThePortToTheWholeServer)
{
    // joe and ann share a server written in different letter case, kim is on another. Only joe is
    // edited, so a changed port at ann's must come from the shared server.
    auto setup = Open(std::string(kMain) + kJoe + kAnn + kKim);
    Put(LogOf("joe - pop.a"), "log of joe\n");
    Select(*setup, "joe - pop.a");
    InMailboxDialog(*setup, [](TMBoxForm& form) {
        EXPECT_EQ(form.windowTitle(), "Modify joe - pop.a");
        EXPECT_EQ(form.edtPassword->text(), "pw");
        form.edtPOP3port->setText("995");
        form.edtTimeout->setText("30");
        form.memToAddr->setPlainText("only@x");
    }, [&] { setup->btnModifyClick(); });
    EXPECT_TRUE(boxes_.empty());  // no overwrite question
    const host::IniFile file = File();
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "Message"),
              (std::vector<std::string>{"/store/1.eml", "/store/2.eml"}));
    EXPECT_EQ(file.ReadNumberedList("joe - pop.a", "To Address"), std::vector<std::string>{"only@x"});
    // Both mailboxes get the port and the timeout, though only joe's was open: 110 became 995 in
    // ann's section without her being touched.
    for (const char* section : {"joe - pop.a", "ann - POP.A"}) {
        EXPECT_EQ(file.ReadInteger(section, "POP3 Port", 0), 995) << section;
        EXPECT_EQ(file.ReadInteger(section, "POP3 Timeout", 0), 30) << section;
    }
    EXPECT_EQ(file.ReadInteger("kim - pop.c", "POP3 Port", 0), 110);
    EXPECT_EQ(Read(LogOf("joe - pop.a")), "log of joe\n");
    // The section is rewritten in its place. The order stays, unlike after a rename, which puts
    // the section at the end.
    EXPECT_EQ(file.ReadSections(),
              (std::vector<std::string>{"Main Options", "joe - pop.a", "ann - POP.A", "kim - pop.c"}));
}

// A changed server or user ID: the section of the new name holds the
// mailbox and its waiting messages, the old section is gone and the log file
// carries the new name. A change of letter case only loses nothing either.
TEST_F(SetupDialogTest, ChangedIdentityMovesSectionMessagesAndLog)
{
    // A new user or server and the section name it leads to. The name is built as user, " - ",
    // server, with the letter case as typed.
    struct Case {
        const char* user;
        const char* server;
        const char* newName;
        bool sameAccount;  // the known ids go along
    };
    // Another server or another user is a different account. The last two rows change letter case
    // only and stay the same account, so the known ids belong to it still.
    const Case cases[] = {
        {"joe", "pop.z", "joe - pop.z", false},
        {"jim", "pop.a", "jim - pop.a", false},
        {"Joe", "pop.a", "Joe - pop.a", true},
        {"joe", "POP.A", "joe - POP.A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newName);
        auto setup = Open(std::string(kMain) + kJoe + kKim);
        Put(LogOf("joe - pop.a"), "log of joe\n");
        Put(store::KnownIdsFileName("joe - pop.a"), "id-1\n");
        // Open rewrites only the configuration. Logs and id files of earlier cases would still be
        // there under the new name, so they are removed first.
        std::remove(LogOf(c.newName).c_str());
        std::remove(store::KnownIdsFileName(c.newName).c_str());
        boxes_.clear();
        Select(*setup, "joe - pop.a");
        InMailboxDialog(*setup, [&](TMBoxForm& form) {
            form.edtUserID->setText(c.user);
            form.edtPOP3Server->setText(c.server);
        }, [&] { setup->btnModifyClick(); });
        // No overwrite question, not even where the names differ by letter case alone: the mailbox
        // being renamed must not be taken for another one in its way.
        EXPECT_TRUE(boxes_.empty());
        const host::IniFile file = File();
        const std::vector<std::string> sections = file.ReadSections();
        // The renamed section comes last, behind kim's, and the old name is gone.
        EXPECT_EQ(sections, (std::vector<std::string>{"Main Options", "kim - pop.c", c.newName}));
        EXPECT_EQ(file.ReadNumberedList(c.newName, "Message"),
                  (std::vector<std::string>{"/store/1.eml", "/store/2.eml"}));
        EXPECT_EQ(file.ReadString(c.newName, "User ID", ""), c.user);
        EXPECT_EQ(Read(LogOf(c.newName)), "log of joe\n");
        EXPECT_FALSE(Exists(LogOf("joe - pop.a")));
        // The two checks are opposites: the id file either moves to the new name or stays under
        // the old one, and is neither lost nor doubled.
        EXPECT_EQ(Exists(store::KnownIdsFileName(c.newName)), c.sameAccount);
        EXPECT_EQ(Exists(store::KnownIdsFileName("joe - pop.a")), !c.sameAccount);
        ASSERT_EQ(setup->Boxes.Count(), 2u);
        EXPECT_EQ(setup->ui.lbxBoxes->item(1)->text().toStdString(), c.newName);
    }
}

TEST_F(SetupDialogTest, RenameOntoAnotherMailboxMergesTheMessagesAndKeepsBothLogs)
{
    // ann is written out here rather than taken from kAnn, because the new name must match hers
    // exactly and she needs a waiting message of her own.
    auto setup = Open(std::string(kMain) + kJoe + "[ann - pop.a]\nPOP3 Server=pop.a\nUser ID=ann\n"
                                                  "User Password=pw\nTo Address 0=b@x\nMessage 0=/store/9.eml\n");
    Put(LogOf("joe - pop.a"), "log of joe\n");
    Put(LogOf("ann - pop.a"), "log of ann\n");
    answers_ = {support::id::Yes};
    Select(*setup, "joe - pop.a");
    InMailboxDialog(*setup, [](TMBoxForm& form) { form.edtUserID->setText("ann"); },
                    [&] { setup->btnModifyClick(); });
    EXPECT_EQ(Texts(), std::vector<std::string>{"Mail box \"ann - pop.a\" is already exists. Overwrite?"});
    const host::IniFile file = File();
    EXPECT_FALSE(file.SectionExists("joe - pop.a"));
    // The messages already in ann's section keep their place and joe's follow in their order: 9,
    // then 1 and 2.
    EXPECT_EQ(file.ReadNumberedList("ann - pop.a", "Message"),
              (std::vector<std::string>{"/store/9.eml", "/store/1.eml", "/store/2.eml"}));
    EXPECT_EQ(Read(LogOf("ann - pop.a")), "log of ann\n");  // never replaced
    // Its new name is taken by ann's log, so joe's log stays where it is.
    EXPECT_EQ(Read(LogOf("joe - pop.a")), "log of joe\n");
}

TEST_F(SetupDialogTest, DeleteAsksThenErasesSectionAndLogButKeepsMessageFiles)
{
    // A real file on disk, named in the section as a waiting message, so that the test can see it
    // outlive the mailbox.
    const std::string message = Home() + "/kept.eml";
    Put(message, "Subject: x\r\n\r\nbody\r\n");
    const std::string ini = std::string(kMain) + "[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\n"
                                                 "Message 0=" + message + "\n" + kKim;
    auto setup = Open(ini);
    Put(LogOf("joe - pop.a"), "log\n");
    Select(*setup, "joe - pop.a");
    // First the answer No: the file must stay exactly as it was and the log must still exist.
    answers_ = {support::id::No};
    setup->ui.btnDelete->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Do you want to Delete \"joe - pop.a\" mailbox?");
    EXPECT_EQ(boxes_[0].flags, support::mb::IconQuestion | support::mb::YesNo);
    EXPECT_EQ(Ini(), ini);
    EXPECT_TRUE(Exists(LogOf("joe - pop.a")));

    // The same button again with Yes. The row is still selected after the No, so it need not be
    // chosen a second time.
    answers_ = {support::id::Yes};
    setup->ui.btnDelete->click();
    EXPECT_EQ(File().ReadSections(), (std::vector<std::string>{"Main Options", "kim - pop.c"}));
    EXPECT_FALSE(Exists(LogOf("joe - pop.a")));
    EXPECT_TRUE(Exists(message));
    ASSERT_EQ(setup->ui.lbxBoxes->count(), 1);
    EXPECT_FALSE(setup->ui.btnDelete->isEnabled());  // nothing selected after the reload
}

TEST_F(SetupDialogTest, CloseWithoutOkClosesBothDialogsAndStoresNothing)
{
    const std::string ini = std::string(kMain) + kJoe;
    auto setup = Open(ini);
    // Two modal dialogs, one inside the other: the outer callback types into setup and then opens
    // the mailbox dialog, whose own callback is registered just before.
    WhenShown(setup->Window(), [&] {
        setup->ui.edtSMTPServer->setText("typed");
        WhenShown(&setup->MBoxForm(), [&] {
            // A complete mailbox is typed, so that it is the closing without OK, and not a failed
            // check, that keeps it from being stored.
            setup->MBoxForm().edtPOP3Server->setText("pop.q");
            setup->MBoxForm().edtUserID->setText("q");
            setup->MBoxForm().edtPassword->setText("q");
            setup->MBoxForm().memToAddr->setPlainText("q@x");
            // Called while both dialogs are open. It must end the inner one too, or btnAddClick()
            // below would not return and Execute() would go on waiting.
            setup->CloseWithoutOk();
        });
        setup->btnAddClick();
    });
    EXPECT_FALSE(setup->Execute());
    EXPECT_FALSE(setup->MBoxForm().isVisible());
    EXPECT_FALSE(setup->DialogVisible());
    EXPECT_EQ(Ini(), ini);
}

}  // namespace
}  // namespace fervane::dialogs
