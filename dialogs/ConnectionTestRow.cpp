/*
 * Runs a connection check from a dialog's unsaved fields and shows the outcome as words under the
 * button. A press of the test button asks account_ for the account as it stands at that moment and
 * hands it to test_, whose callback ends in Show. Show keeps the outcome in result_, where the
 * trust button later finds the fingerprint. Reset, also tied to the dialog's finished signal,
 * cancels the test and forgets the outcome, so a reopened dialog starts blank.
 */
#include "dialogs/ConnectionTestRow.h"

#include "dialogs/Widgets.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fervane::dialogs {
namespace {

const char* const kTest = "Test co&nnection";

}  // namespace

// `certificate` may be null: the row still tests, but Show then keeps the trust button hidden.
TConnectionTestRow::TConnectionTestRow(QDialog* dialog, QWidget* parent, TAccountSource account,
                                       QLineEdit* certificate)
    : QWidget(parent), account_(std::move(account)), certificate_(certificate)
{
    setObjectName("ConnectionTestRow");
    btnTest = new QPushButton(Q(kTest), this);
    btnTest->setObjectName("btnTestConnection");
    btnTest->setAutoDefault(false);  // Enter in a field still means OK
    btnTrust = new QPushButton(Q("T&rust this certificate"), this);
    btnTrust->setObjectName("btnTrustCertificate");
    btnTrust->setAutoDefault(false);
    btnTrust->setVisible(false);
    lblResult = new QLabel(this);
    lblResult->setObjectName("lblTestResult");
    lblResult->setWordWrap(true);
    lblResult->setTextFormat(Qt::PlainText);  // a server's words are shown, never interpreted
    lblResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblResult->setVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnTest);
    buttons->addWidget(btnTrust);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(lblResult);

    connect(btnTest, &QPushButton::clicked, this, [this] { btnTestClick(); });
    connect(btnTrust, &QPushButton::clicked, this, [this] { btnTrustClick(); });
    connect(dialog, &QDialog::finished, this, [this] { Reset(); });
}

void TConnectionTestRow::Reset()
{
    test_.Cancel();
    result_ = {};
    btnTest->setText(Q(kTest));
    btnTest->setEnabled(true);
    btnTrust->setVisible(false);
    lblResult->clear();
    lblResult->setVisible(false);
}

void TConnectionTestRow::btnTestClick()
{
    // The button is disabled during a test, but this method is public and may be called directly;
    // a second start is ignored.
    if (test_.Running())
        return;
    btnTest->setText(Q("Testing..."));
    btnTest->setEnabled(false);
    // The offer belongs to the previous outcome, so it goes before the new test starts.
    btnTrust->setVisible(false);
    SetWords("Testing the connection...");
    test_.Start(account_(), [this](const delivery::TConnectionResult& result) { Show(result); });
}

void TConnectionTestRow::Show(const delivery::TConnectionResult& result)
{
    result_ = result;
    btnTest->setText(Q(kTest));
    btnTest->setEnabled(true);
    std::string words = result.words;
    if (result.untrusted)
        words += " Trust it only when this is the fingerprint of the server's own certificate.";
    SetWords(words);
    btnTrust->setVisible(result.untrusted && certificate_ != nullptr);
}

void TConnectionTestRow::btnTrustClick()
{
    // After Reset result_ is a default one, so a direct call without a fingerprint at hand changes
    // nothing.
    if (!result_.untrusted || result_.fingerprint.empty() || certificate_ == nullptr)
        return;
    certificate_->setText(Q(result_.fingerprint));
    btnTrust->setVisible(false);
    SetWords("The certificate's fingerprint is in the Certificate field: test again to check it; OK keeps it.");
}

void TConnectionTestRow::SetWords(const std::string& words)
{
    lblResult->setText(Q(words));
    lblResult->setVisible(true);
    FitWords();
}

// A dialog of fixed size takes its rows' size hints, which do not follow
// wrapped lines: the label asks for the height its words need at its width.
void TConnectionTestRow::FitWords()
{
    // Without a width there is nothing to wrap against; resizeEvent calls again once the row has
    // its size.
    if (!lblResult->isVisible() || lblResult->width() <= 0)
        return;
    lblResult->setMinimumHeight(0);  // it would count in the height asked for
    lblResult->setMinimumHeight(lblResult->heightForWidth(lblResult->width()));
}

void TConnectionTestRow::resizeEvent(QResizeEvent* event)
{
    // A new width wraps the words differently, so the height is measured again.
    QWidget::resizeEvent(event);
    FitWords();
}

}  // namespace fervane::dialogs
