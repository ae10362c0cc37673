#include "dialogs/MBoxForm.h"

#include "DialogFixture.h"
#include "mailboxes/POP3Box.h"
#include "support/host/IniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace fervane::dialogs {
namespace {

using testing::DialogTest;

class MBoxFormTest : public DialogTest {
protected:
    void Fill(const char* server, const char* port, const char* timeout, const char* user, const char* password,
              const char* addresses)
    {
        form_.edtPOP3Server->setText(server);
        form_.edtPOP3port->setText(port);
        form_.edtTimeout->setText(timeout);
        form_.edtUserID->setText(user);
        form_.edtPassword->setText(password);
        form_.memToAddr->setPlainText(addresses);
    }
    TMBoxForm form_;
};

TEST_F(MBoxFormTest, ClearFieldsGivesTheFieldsOfANewMailbox)
{
    Fill("pop", "1", "2", "u", "p", "a@x");
    form_.cbxLeaveOnServer->setChecked(true);
    form_.cbxUseLog->setChecked(false);
    form_.cbxSecurity->setCurrentIndex(0);
    form_.ClearFields();
    EXPECT_EQ(form_.edtPOP3Server->text(), "");
    // A new mailbox starts secure: TLS on its port.
    EXPECT_EQ(form_.cbxSecurity->currentText(), "TLS");
    EXPECT_EQ(form_.edtPOP3port->text(), "995");
    EXPECT_EQ(form_.edtTimeout->text(), "60");
    EXPECT_EQ(form_.edtUserID->text(), "");
    EXPECT_EQ(form_.edtPassword->text(), "");
    EXPECT_EQ(form_.edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form_.cbxLeaveOnServer->isChecked());
    EXPECT_TRUE(form_.AddressLines().empty());
    EXPECT_TRUE(form_.cbxUseLog->isChecked());
}

// Each check in turn, as the user types: the field that fails is marked in
// place with the words of its check, OK waits, nothing typed is reset and no
// box is shown; OK pressed all the same focuses the first failing field.
TEST_F(MBoxFormTest, EachFailingCheckMarksItsFieldInPlaceAndKeepsWhatWasTyped)
{
    struct Case {
        const char *server, *port, *timeout, *user, *password, *addresses;
        const char* message;  // nullptr: the fields pass
        const char* field;
    };
    const Case cases[] = {
        {"", "110", "60", "u", "p", "a@x", "POP3 server must be specified!", "edtPOP3Server"},
        {"pop", "65536", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "99999", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "-1", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "0", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "abc", "60", "u", "p", "a@x", "POP3 port must be integer value!", "edtPOP3port"},
        {"pop", "110", "0", "u", "p", "a@x", "Timeout must be integer value between 1 and 600 !", "edtTimeout"},
        {"pop", "110", "601", "u", "p", "a@x", "Timeout must be integer value between 1 and 600 !", "edtTimeout"},
        {"pop", "110", "60", "", "p", "a@x", "User ID must be specified!", "edtUserID"},
        {"pop", "110", "60", "u", "", "a@x", "User Password must be specified!", "edtPassword"},
        {"pop", "110", "60", "u", "p", "", "Destination address must be specified!", "memToAddr"},
        // The first failing check is the one focused.
        {"", "x", "0", "", "", "", "POP3 server must be specified!", "edtPOP3Server"},
        // Blank lines are no destination: such a box would fetch mail for nobody.
        {"pop", "110", "60", "u", "p", "   ", "Destination address must be specified!", "memToAddr"},
        {"pop", "110", "60", "u", "p", "\n \t\n\n", "Destination address must be specified!", "memToAddr"},
        // Every line is one address, optionally with "|" and a name.
        {"pop", "110", "60", "u", "p", "a@x\nthis is not an address",
         "Destination address \"this is not an address\" is not an address (it holds a blank)!", "memToAddr"},
        {"pop", "110", "60", "u", "p", "Joe <joe@example.org>|Joe",
         "Destination address \"Joe <joe@example.org>\" is not an address (it holds a blank)!", "memToAddr"},
        // Bounds included; one address among blank lines is enough.
        {"pop", "1", "1", "u", "p", "\n  a@x\n", nullptr, nullptr},
        {"pop", "65535", "600", "u", "p", "a@x\nb@example.org|Bee\n", nullptr, nullptr},
    };
    form_.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message ? c.message : "passes") + " / " + c.port + " / " + c.addresses);
        Fill(c.server, c.port, c.timeout, c.user, c.password, c.addresses);
        boxes_.clear();
        EXPECT_EQ(form_.btnOk->isEnabled(), c.message == nullptr);  // checked while typing
        form_.btnCancel->setFocus();
        EXPECT_EQ(form_.FieldsValid(true), c.message == nullptr);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(form_.edtPOP3port->text(), c.port);  // never reset
        EXPECT_EQ(form_.edtTimeout->text(), c.timeout);
        if (!c.message) {
            for (QWidget* field : {static_cast<QWidget*>(form_.edtPOP3Server), static_cast<QWidget*>(form_.memToAddr)})
                EXPECT_TRUE(field->accessibleDescription().isEmpty());
            continue;
        }
        auto* field = form_.findChild<QWidget*>(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(form_.focusWidget(), field);
        EXPECT_EQ(form_.FocusedControl, c.field);
        EXPECT_EQ(field->accessibleDescription().toStdString(), c.message);
        EXPECT_TRUE(field->property("invalid").toBool());
        auto* line = form_.findChild<QLabel*>(QString(c.field) + "Problem");
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text().toStdString(), c.message);
    }
    // Mended, the marks go.
    Fill("pop", "110", "60", "u", "p", "a@x");
    EXPECT_TRUE(form_.btnOk->isEnabled());
    EXPECT_FALSE(form_.findChild<QLabel*>("memToAddrProblem")->isVisible());
    EXPECT_FALSE(form_.memToAddr->property("invalid").toBool());
}

TEST_F(MBoxFormTest, DialogToBoxAndBackKeepsEveryFieldAndDropsBlankAddressLines)
{
    mailboxes::TPOP3Box box;
    box.FServer = "pop.example.org";
    box.FPort = 995;
    box.FTimeout = 30;
    box.FUserID = "joe";
    box.FPassword = "s e|cret";
    box.FLeaveOnServer = true;
    box.FToAddresses = {"a@x", "Bee <b@x>|Bee"};
    box.FUseLog = false;
    form_.BoxToDialog(box);
    EXPECT_EQ(form_.edtPOP3port->text(), "995");
    EXPECT_EQ(form_.memToAddr->toPlainText(), "a@x\nBee <b@x>|Bee");
    // A blank line in the middle would end the stored list there.
    form_.memToAddr->setPlainText("a@x\n   \n  c@x  \n\n");
    mailboxes::TPOP3Box back;
    form_.DialogToBox(back);
    EXPECT_EQ(back.FServer, box.FServer);
    EXPECT_EQ(back.FPort, 995);
    EXPECT_EQ(back.FTimeout, 30);
    EXPECT_EQ(back.FUserID, "joe");
    EXPECT_EQ(back.FPassword, "s e|cret");
    EXPECT_TRUE(back.FLeaveOnServer);
    EXPECT_FALSE(back.FUseLog);
    EXPECT_EQ(back.FToAddresses, (std::vector<std::string>{"a@x", "c@x"}));
}

// The overwrite question: when it is asked, and what Yes and No do.
TEST_F(MBoxFormTest, OverwriteQuestionGuardsAnotherMailboxOfTheSameName)
{
    PutIni("[joe - pop.a]\nPOP3 Server=pop.a\nUser ID=joe\n"
           "[ann - pop.a]\nPOP3 Server=pop.a\nUser ID=ann\n"
           "[kim - pop.a]\nUser ID=kim\n");  // no server: not a mailbox in use
    host::IniFile ini(IniPath());
    form_.ConfigIni = &ini;
    struct Case {
        bool modify;
        const char *oldUser, *oldServer, *user, *server;
        int answer;  // 0: no question expected
        bool accepted;
        bool identityChanged;
    };
    const Case cases[] = {
        {false, "", "", "joe", "pop.a", support::id::No, false, true},      // adding under a used name
        {false, "", "", "JOE", "POP.A", support::id::Yes, true, true},      // names match without case
        {false, "", "", "new", "pop.a", 0, true, true},                     // a free name
        {false, "", "", "kim", "pop.a", 0, true, true},                     // section without a server
        {true, "joe", "pop.a", "joe", "pop.a", 0, true, false},             // modified in place
        {true, "joe", "pop.a", "Joe", "pop.a", 0, true, true},              // letter case only: itself
        {true, "joe", "pop.a", "ann", "pop.a", support::id::No, false, true},  // onto another mailbox
        {true, "joe", "pop.a", "ann", "pop.a", support::id::Yes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " - " + c.server + (c.modify ? " (modify)" : " (add)"));
        form_.ClearFields();
        form_.FModifyMode = c.modify;
        form_.FOldSection = c.modify ? std::string(c.oldUser) + " - " + c.oldServer : "";
        Fill(c.oldServer, "110", "60", c.oldUser, "pw", "a@x");
        form_.show();  // FormShow remembers server and user ID
        EXPECT_EQ(form_.FOldServer, c.oldServer);
        form_.edtPOP3Server->setText(c.server);
        form_.edtUserID->setText(c.user);
        form_.setResult(0);
        boxes_.clear();
        if (c.answer)
            answers_.push_back(c.answer);
        form_.btnOkClick();
        if (c.answer) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].text, "Mail box \"" + std::string(c.user) + " - " + c.server +
                                          "\" is already exists. Overwrite?");
            EXPECT_EQ(boxes_[0].flags,
                      support::mb::IconQuestion | support::mb::YesNo | support::mb::DefButton2);
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
        EXPECT_EQ(form_.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(form_.isVisible(), !c.accepted);  // No keeps it open for a change
        EXPECT_EQ(form_.FIdentityChanged, c.identityChanged);
        form_.hide();
    }
    answers_.clear();
}

TEST_F(MBoxFormTest, OkWithInvalidFieldsStaysOpenAndAsksNothingElse)
{
    form_.show();
    Fill("pop", "99999", "60", "u", "p", "a@x");
    form_.btnOkClick();
    EXPECT_TRUE(form_.isVisible());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(form_.edtPOP3port->text(), "99999");
    EXPECT_EQ(form_.edtPOP3port->accessibleDescription(), "POP3 port must be integer value!");
}

}  // namespace
}  // namespace fervane::dialogs
