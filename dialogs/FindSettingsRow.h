#pragma once

#include "mailboxes/AccountDiscovery.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fervane::dialogs {

class TMBoxForm;

// "E-mail address" with "Find settings": looks the server of one kind up for
// the address (in the background; the dialog stays usable) and shows what it
// found and where from. Nothing in the dialog changes until the user presses
// "Use these"; closing the dialog ends a search that is still running.
class TFindSettingsRow : public QWidget {
    Q_OBJECT

public:
    using TApply = std::function<void(const mailboxes::TFoundServer&)>;
    TFindSettingsRow(mailboxes::TServerKind kind, TApply apply, QWidget* parent = nullptr);

    // Where the search looks (tests point it at their own servers).
    void SetEnvironment(mailboxes::TDiscoveryEnvironment environment);
    // Back to an empty address and nothing found.
    void Reset();

    void btnFindSettingsClick();
    void btnUseTheseClick();

    QLineEdit* edtEmailAddress;
    QPushButton* btnFindSettings;
    QLabel* lblFound;
    QPushButton* btnUseThese;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Found(const mailboxes::TDiscovery& found);

    mailboxes::TServerKind FKind;
    TApply FApply;
    mailboxes::TAccountDiscovery FDiscovery;
    std::optional<mailboxes::TFoundServer> FOffer;
    QWidget* FWatched = nullptr;
};

// The row of the mailbox dialog: fills server, port, security and user ID.
TFindSettingsRow* NewPop3FindRow(TMBoxForm& form);
// The row of the setup dialog's SMTP settings: fills server, port, security
// and user.
TFindSettingsRow* NewSmtpFindRow(QWidget* parent, QLineEdit* server, QLineEdit* port, QComboBox* security,
                                 QLineEdit* user);

}  // namespace fervane::dialogs
