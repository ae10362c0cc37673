/*
 * Looks up server settings for an e-mail address and offers them for the dialog's fields. A search
 * started by the button or by Enter runs in FDiscovery and reports to Found, which shows the words
 * and keeps any server found in FOffer. Only btnUseTheseClick passes that offer to FApply, which
 * here ends in Fill. Reset cancels the search and drops the offer; it also runs when the window
 * holding the row is hidden by the program.
 */
#include "dialogs/FindSettingsRow.h"

#include "dialogs/MBoxForm.h"
#include "dialogs/Widgets.h"
#include "support/host/Convert.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace fervane::dialogs {
namespace {

// Security first: a change of security may move a port left at its usual
// value, and the port found must win.
void Fill(const mailboxes::TFoundServer& found, QLineEdit* server, QLineEdit* port, QComboBox* security,
          QLineEdit* user)
{
    // The value serves as the index, so the items of the combo box must stand in the order of the
    // enum's values.
    security->setCurrentIndex(static_cast<int>(found.Security));
    port->setText(Q(host::IntToStr(found.Port)));
    server->setText(Q(found.Host));
    // When the search names no user, the one already typed stays.
    if (!found.User.empty())
        user->setText(Q(found.User));
}

}  // namespace

TFindSettingsRow::TFindSettingsRow(mailboxes::TServerKind kind, TApply apply, QWidget* parent)
    : QWidget(parent), FKind(kind), FApply(std::move(apply)),
      FDiscovery([this](const mailboxes::TDiscovery& found) { Found(found); })
{
    setObjectName("FindSettingsRow");
    edtEmailAddress = NamedLineEdit(this, "edtEmailAddress");
    edtEmailAddress->setPlaceholderText(Q("name@example.org"));
    btnFindSettings = new QPushButton(Q("&Find settings"), this);
    btnFindSettings->setObjectName("btnFindSettings");
    btnFindSettings->setAutoDefault(false);
    lblFound = new QLabel(this);
    lblFound->setObjectName("lblFound");
    lblFound->setWordWrap(true);
    lblFound->setTextFormat(Qt::PlainText);
    lblFound->hide();
    btnUseThese = new QPushButton(Q("&Use these"), this);
    btnUseThese->setObjectName("btnUseThese");
    btnUseThese->setAutoDefault(false);
    btnUseThese->hide();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(BuddyLabel(this, "E-mail address :", edtEmailAddress), 0, 0);
    grid->addWidget(edtEmailAddress, 0, 1);
    grid->addWidget(btnFindSettings, 0, 2);
    grid->addWidget(lblFound, 1, 1);
    grid->addWidget(btnUseThese, 1, 2, Qt::AlignTop);
    grid->setColumnStretch(1, 1);

    connect(btnFindSettings, &QPushButton::clicked, this, [this] { btnFindSettingsClick(); });
    connect(btnUseThese, &QPushButton::clicked, this, [this] { btnUseTheseClick(); });
    // Enter in the address searches; it must not reach the dialog's default
    // button and close the dialog.
    edtEmailAddress->installEventFilter(this);
}

void TFindSettingsRow::SetEnvironment(mailboxes::TDiscoveryEnvironment environment)
{
    FDiscovery.SetEnvironment(std::move(environment));
}

void TFindSettingsRow::Reset()
{
    // The search ends first, then the widgets go back to their first state; the button may have
    // been disabled by that search.
    FDiscovery.Cancel();
    FOffer.reset();
    edtEmailAddress->clear();
    lblFound->clear();
    lblFound->hide();
    btnUseThese->hide();
    btnFindSettings->setEnabled(true);
}

void TFindSettingsRow::btnFindSettingsClick()
{
    // A new search withdraws the earlier offer, so the old server cannot be applied under the new
    // address.
    FOffer.reset();
    btnUseThese->hide();
    const std::string address = host::Trim(Text(edtEmailAddress));
    lblFound->setText(Q("Looking for the settings of " + address.substr(address.rfind('@') + 1) + " ..."));
    lblFound->show();
    btnFindSettings->setEnabled(false);
    // Started last, so that what Found shows replaces the waiting text and enables the button
    // again.
    FDiscovery.Start(address, FKind);
}

void TFindSettingsRow::Found(const mailboxes::TDiscovery& found)
{
    btnFindSettings->setEnabled(true);
    lblFound->setText(Q(mailboxes::DescribeDiscovery(FKind, found)));
    lblFound->show();
    // Without a server FOffer stays empty: the words are shown, but there is nothing to press.
    FOffer = found.Server;
    btnUseThese->setVisible(FOffer.has_value());
}

void TFindSettingsRow::btnUseTheseClick()
{
    if (!FOffer)
        return;
    FApply(*FOffer);
    // An offer is applied once; after that the user may edit the fields freely.
    FOffer.reset();
    btnUseThese->hide();
}

void TFindSettingsRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The row may sit on a page that is hidden and shown with its tab, so
    // the window's own hiding is what ends a search.
    if (FWatched != window()) {
        if (FWatched)
            FWatched->removeEventFilter(this);
        // window() is known for certain only once the row sits in its dialog, so the filter is set
        // on showing and moves along if the row gets another window.
        FWatched = window();
        FWatched->installEventFilter(this);
    }
}

bool TFindSettingsRow::eventFilter(QObject* watched, QEvent* event)
{
    // Closed, not minimised: a spontaneous hide comes from the window system.
    if (watched == FWatched && event->type() == QEvent::Hide && !event->spontaneous())
        Reset();
    if (watched == edtEmailAddress && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (btnFindSettings->isEnabled())
                btnFindSettingsClick();
            // Enter is swallowed even while a search runs, so it neither starts a second one nor
            // closes the dialog.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TFindSettingsRow* NewPop3FindRow(TMBoxForm& form)
{
    // The form's fields are looked up when an offer is applied, not now. As the form is also the
    // parent, the row does not outlive the reference it holds.
    return new TFindSettingsRow(
        mailboxes::TServerKind::Pop3,
        [&form](const mailboxes::TFoundServer& found) {
            Fill(found, form.edtPOP3Server, form.edtPOP3port, form.cbxSecurity, form.edtUserID);
        },
        &form);
}

TFindSettingsRow* NewSmtpFindRow(QWidget* parent, QLineEdit* server, QLineEdit* port, QComboBox* security,
                                 QLineEdit* user)
{
    // The pointers are copied here, so the four widgets must exist already and live as long as the
    // row can apply an offer.
    return new TFindSettingsRow(
        mailboxes::TServerKind::Smtp,
        [=](const mailboxes::TFoundServer& found) { Fill(found, server, port, security, user); }, parent);
}

}  // namespace fervane::dialogs
