// The reports of the secure-connection and login errors: their texts in the
// log window and the error log, and a warning for the postmaster.
#include "app/QuorForm.h"

#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "pop3/GetMail.h"
#include "smtp/SendMail.h"
#include "store/MessageStore.h"
#include "support/host/DateTime.h"
#include "support/host/Paths.h"
#include "support/ui/MsgBox.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace fervane::app {
namespace {

using pop3::GetMailError;
using smtp::SendMailError;

// Hands error events straight to the window's POP3 and SMTP error handlers, without a connection,
// and follows each one to three places: the last log line, the error log under the program home
// and the postmaster's list of warnings. The program home is set first, since the settings and the
// error log lie in it. The window holds a plain pointer to the setup form, so the pointer is taken
// back before the two are destroyed.
TEST(SecureReports, TlsLoginAndTokenErrorsAreReportedAndWarned)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    host::InitProgramHome(home.path().toStdString());
    store::ResetTempFileCounter();
    // Answers any message box with Ok, so that no report waits for a user. The answerer is not
    // owned by the window and is therefore cleared at the end.
    support::SetMsgBoxAnswerer([](const support::TMsgBoxRequest&) { return support::id::Ok; });
    std::ofstream(home.path().toStdString() + "/fervane.ini")
        << "[Main Options]\nSMTP Server=smtp.example.org\nWarn Postmaster=1\nPostmaster Email=pm@example.org\n"
           "[joe - mailhost]\nPOP3 Server=mailhost\nUser ID=joe\nTo Address 0=to@example.org\n";
    auto setup = std::make_unique<mailboxes::TSetupForm>(home.path().toStdString() + "/fervane.ini");
    auto form = std::make_unique<TQuorForm>(TQuorForm::Options{false, false});
    form->SetSetupForm(setup.get());
    form->FBoxIndex = 0;
    // Returns the newest log line without its time stamp by cutting after the first " - ": "x -
    // ERROR !!! y" gives "ERROR !!! y". A line without that separator comes back whole, and an
    // empty log gives an empty text.
    auto last = [&] {
        const auto lines = form->Log.memLog().Lines();
        const std::string line = lines.empty() ? std::string() : lines.back();
        const std::size_t dash = line.find(" - ");
        return dash == std::string::npos ? line : line.substr(dash + 3);
    };

    // The codes belong to two enums, so they are kept as int; the smtp flag says which enum to
    // cast back to and which handler to call.
    const struct {
        bool smtp;
        int code;
        const char* addinfo;
        std::string text;
    } rows[] = {
        {false, int(GetMailError::TLS_Failed), "certificate verify failed: certificate has expired",
         "ERROR !!! The secure connection to the server failed: certificate verify failed: certificate has expired"},
        {false, int(GetMailError::Token_Failed), "the token command failed with exit status 3",
         "ERROR !!! No access token for the login: the token command failed with exit status 3"},
        {true, int(SendMailError::TLS_Failed), "the server refused STARTTLS: 454 no",
         "ERROR !!! The secure connection to the server failed: the server refused STARTTLS: 454 no"},
        {true, int(SendMailError::Login_Rejected), "535 5.7.8 Authentication credentials invalid",
         "ERROR !!! The SMTP server rejected the login: check the SMTP user and password (or token) in setup. "
         "The server said: 535 5.7.8 Authentication credentials invalid"},
        {true, int(SendMailError::Token_Failed), "the token command wrote no token",
         "ERROR !!! No access token for the login: the token command wrote no token"},
    };
    std::size_t warnings = 0;
    // The server name must be there before the first SMTP error, because the failure is noted
    // under that name.
    form->SendMail1->SetSMTP_Server("smtp.example.org");
    for (const auto& row : rows) {
        if (row.smtp)
            form->SendMail1MailError(*form->SendMail1, SendMailError(row.code), row.addinfo);
        else
            form->GetMail1MailError(*form->GetMail1, GetMailError(row.code), row.addinfo);
        EXPECT_EQ(last(), row.text);
        EXPECT_EQ(setup->Postmaster->FMessages.size(), ++warnings) << row.text;
        // Read again for each row. The log keeps the earlier entries, so the text is searched for
        // and not compared with the whole file.
        std::ifstream in(home.path().toStdString() + "/Log/error.log", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find(row.text), std::string::npos) << row.text;
    }
    // A refused SMTP login or a failing SMTP token command ends the phase for
    // that server; the POP3 failures leave later mailboxes trying.
    EXPECT_EQ(setup->FailedServers, std::vector<std::string>{"smtp.example.org"});
    form->SetSetupForm(nullptr);
    form.reset();
    setup.reset();
    support::SetMsgBoxAnswerer({});
}

}  // namespace
}  // namespace fervane::app
