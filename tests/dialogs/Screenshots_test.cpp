// Renders every page of the setup dialog and the mailbox dialog to PNG files
// (for the documentation; FERVANE_SCREENSHOT_DIR names the folder, else the
// build folder's "screenshots").
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "support/Version.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>

namespace fervane::dialogs {
namespace {

using settings::TSetupPage;

class ScreenshotTest : public testing::DialogTest {
protected:
    static QString Folder()
    {
        const char* chosen = std::getenv("FERVANE_SCREENSHOT_DIR");
        QString folder = chosen && *chosen ? QString(chosen) : QString(FERVANE_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        return folder;
    }
    static void Save(QWidget* window, const QString& name)
    {
        window->show();
        window->adjustSize();
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage();
        ASSERT_FALSE(image.isNull());
        // Text was drawn: the picture is not one flat colour.
        const QColor first = image.pixelColor(image.width() / 2, image.height() / 2);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 3)
            for (int x = 0; x < image.width() && !varied; x += 3)
                varied = image.pixelColor(x, y) != first;
        EXPECT_TRUE(varied) << name.toStdString();
        EXPECT_TRUE(image.save(Folder() + "/" + name + ".png")) << name.toStdString();
    }
};

TEST_F(ScreenshotTest, EveryPageOfBothDialogs)
{
    support::InitVersionInfo();
    PutIni("[Main Options]\nSMTP Server=smtp.example.org\nWarn Postmaster=1\nPostmaster Email=postmaster@example.org\n"
           "Prevent Large Messages=1\nSend As Attachment=1\n"
           "[joe - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=joe\nUser Password=pw\n"
           "To Address 0=joe@example.net\n"
           "[ann - mail.example.com]\nPOP3 Server=mail.example.com\nUser ID=ann\nUser Password=pw\n"
           "To Address 0=ann@example.net\n");
    TSetupDialog setup(IniPath());
    setup.FormActivate();
    const std::pair<settings::TSetupPage, const char*> pages[] = {
        {settings::TSetupPage::tstMain, "setup-main"},
        {settings::TSetupPage::tstPOP3, "setup-mailboxes"},
        {settings::TSetupPage::tstAdvanced, "setup-advanced"},
        {settings::TSetupPage::tstAbout, "setup-about"},
    };
    setup.ui.lbxBoxes->setCurrentRow(0);
    for (const auto& [page, name] : pages) {
        setup.SelectPage(page);
        Save(setup.Window(), name);
    }
    setup.Window()->hide();

    TMBoxForm& form = setup.MBoxForm();
    form.setWindowTitle("Modify joe - pop.example.org");
    form.edtPOP3Server->setText("pop.example.org");
    form.edtUserID->setText("joe");
    form.edtPassword->setText("secret");
    form.memToAddr->setPlainText("joe@example.net\njoe@home.example|Joe at home");
    form.cbxLeaveOnServer->setChecked(true);
    Save(&form, "mailbox");
    form.hide();

    // The checks at work: a port out of range and a line that is no address.
    form.setWindowTitle("New Mailbox");
    form.ClearFields();
    form.edtPOP3Server->setText("pop.example.org");
    form.edtPOP3port->setText("99999");
    form.edtUserID->setText("ann");
    form.edtPassword->setText("secret");
    form.memToAddr->setPlainText("ann@example.net\nAnn at home <ann@home.example>");
    ASSERT_FALSE(form.btnOk->isEnabled());
    Save(&form, "mailbox-invalid");
    form.hide();
}

}  // namespace
}  // namespace fervane::dialogs
