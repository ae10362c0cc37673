// Where the dialogs and message boxes appear and how large they are: centred
// on a parent on screen, else on the screen; sized from their contents, so
// that a large font or another style clips no label, tab or number.
#include "dialogs/MBoxForm.h"
#include "dialogs/SetupDialog.h"

#include "DialogFixture.h"
#include "support/Version.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>

namespace fervane::dialogs {
namespace {

using testing::DialogTest;
using testing::WhenShown;

constexpr const char* kIni =
    "[Main Options]\nSMTP Server=smtp.example.org\nWarn Postmaster=1\nPostmaster Email=postmaster@example.org\n"
    "[joe - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=joe\nUser Password=pw\n"
    "To Address 0=joe@example.net\n";

QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Every label, button, box and tab visible in `window` gets at least the
// size it asks for (a wrapped label the height its width needs), and a
// number field shows its number whole.
void ExpectNothingClipped(QWidget* window, const std::string& where)
{
    QCoreApplication::processEvents();
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->objectName().startsWith("qt_"))
            continue;  // hidden, or a part of a Qt widget
        const std::string name = where + ": " + widget->metaObject()->className() + " "
                               + widget->objectName().toStdString();
        if (widget->hasHeightForWidth()) {  // a wrapped label, or a box holding one
            EXPECT_LE(widget->heightForWidth(widget->width()), widget->height()) << name;
            continue;
        }
        const bool sized = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
                        || qobject_cast<QGroupBox*>(widget) || qobject_cast<QTabBar*>(widget)
                        || qobject_cast<QLineEdit*>(widget);
        if (!sized)
            continue;
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << name;
        EXPECT_GE(widget->height(), widget->sizeHint().height()) << name;
        auto* edit = qobject_cast<QLineEdit*>(widget);
        if (edit && edit->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed) {
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            EXPECT_LE(edit->fontMetrics().horizontalAdvance("65535"), inside.width()) << name;
        }
    }
    if (auto* tabs = window->findChild<QTabBar*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << where << " tab " << i;
            EXPECT_GE(tabs->tabRect(i).width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i).remove('&')))
                << where << " tab " << i;
        }
    }
}

class PlacementTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        support::InitVersionInfo();
        PutIni(kIni);
    }
    // The dialog's centre, taken while it is on screen.
    static QPoint CentreWhenShown(QDialog* dialog, const std::function<void()>& show)
    {
        QPoint centre;
        WhenShown(dialog, [&] {
            centre = dialog->frameGeometry().center();
            dialog->reject();
        });
        show();
        return centre;
    }
};

TEST_F(PlacementTest, DialogsCentreOnAVisibleParentElseOnTheScreen)
{
    QMainWindow main;
    // Off the screen's centre, with room for the dialogs around its own.
    main.setGeometry(QRect(Available().center() - QPoint(150, 250), QSize(500, 500)));
    TSetupDialog setup(IniPath(), &main);

    // First start: the main window not shown yet (or hidden in the tray).
    const QPoint onScreen = CentreWhenShown(setup.Window(), [&] { setup.Execute(); });
    EXPECT_LE((onScreen - Available().center()).manhattanLength(), 2);
    const QPoint mailbox = CentreWhenShown(&setup.MBoxForm(), [&] { setup.MBoxForm().Execute(); });
    EXPECT_LE((mailbox - Available().center()).manhattanLength(), 2);

    // On a visible parent: the setup dialog on the main window, the mailbox
    // dialog on the setup dialog.
    main.show();
    QCoreApplication::processEvents();
    QPoint onMain, onSetup;
    WhenShown(setup.Window(), [&] {
        onMain = setup.Window()->frameGeometry().center();
        onSetup = CentreWhenShown(&setup.MBoxForm(), [&] { setup.MBoxForm().Execute(); });
        setup.Window()->reject();
    });
    setup.Execute();
    EXPECT_LE((onMain - main.frameGeometry().center()).manhattanLength(), 2);
    EXPECT_LE((onSetup - setup.Window()->frameGeometry().center()).manhattanLength(), 2);
    main.hide();
}

TEST_F(PlacementTest, MessageBoxesCentreOnTheirOwnerOnlyWhileItIsOnScreen)
{
    support::SetMsgBoxAnswerer({});
    support::SetRealBoxesOffscreen(true);
    QWidget owner;
    owner.setGeometry(QRect(Available().topLeft() + QPoint(20, 20), QSize(600, 450)));
    const auto centreOfBox = [&] {
        QPoint centre;
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                centre = box->frameGeometry().center();
                box->defaultButton()->click();
            }
        });
        support::ShowMsgBox("text", support::mb::IconStop | support::mb::Ok, &owner);
        return centre;
    };
    EXPECT_LE((centreOfBox() - Available().center()).manhattanLength(), 2) << "hidden owner: the screen";
    owner.show();
    QCoreApplication::processEvents();
    EXPECT_LE((centreOfBox() - owner.frameGeometry().center()).manhattanLength(), 2);
    support::SetRealBoxesOffscreen(false);
}

TEST_F(PlacementTest, LargeFontAndFusionStyleClipNothing)
{
    const QFont oldFont = QApplication::font();
    const QString oldStyle = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QFont large = oldFont;
    large.setPointSize(14);
    QApplication::setFont(large);
    {
        TSetupDialog setup(IniPath());
        setup.ui.edtSMTPPort->setText("65535");
        setup.ui.edtEmail->setText("postmaster");  // a line under the field
        setup.Window()->show();
        for (int page = 0; page < setup.ui.pcnSetup->count(); ++page) {
            setup.ui.pcnSetup->setCurrentIndex(page);
            ExpectNothingClipped(setup.Window(), "setup page " + std::to_string(page));
        }
        setup.Window()->hide();

        TMBoxForm& form = setup.MBoxForm();
        form.edtPOP3port->setText("65535");
        form.memToAddr->setPlainText("joe@example.net\nJoe <joe@home.example>|Joe");
        form.show();
        ExpectNothingClipped(&form, "mailbox dialog");
        form.hide();
    }
    QApplication::setFont(oldFont);
    QApplication::setStyle(QStyleFactory::create(oldStyle));
}

}  // namespace
}  // namespace fervane::dialogs
