#pragma once

#include "delivery/ConnectionTest.h"

#include <QWidget>

#include <functional>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;

namespace fervane::dialogs {

// The "Test connection" row of a dialog: a button that checks the server
// with the fields as they are typed (not as saved), and the outcome in words
// under it. While the test runs the button reads "Testing..." and is
// disabled; the dialog stays usable, and closing it ends the test. A
// certificate that is not trusted comes with its fingerprint and a button
// that pins it: it fills the dialog's certificate field, so that the next
// test (and every session once saved) accepts that certificate.
class TConnectionTestRow : public QWidget {
public:
    using TAccountSource = std::function<delivery::TServerAccount()>;

    // `dialog`: its closing ends a running test and clears the outcome.
    TConnectionTestRow(QDialog* dialog, QWidget* parent, TAccountSource account, QLineEdit* certificate);

    // Ends a running test; the row shows nothing.
    void Reset();
    void btnTestClick();
    void btnTrustClick();

    delivery::TConnectionTest& Test() { return test_; }
    const delivery::TConnectionResult& LastResult() const { return result_; }

    QPushButton* btnTest;
    QLabel* lblResult;
    QPushButton* btnTrust;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Show(const delivery::TConnectionResult& result);
    void SetWords(const std::string& words);
    void FitWords();

    TAccountSource account_;
    QLineEdit* certificate_;
    delivery::TConnectionTest test_;
    delivery::TConnectionResult result_;
};

}  // namespace fervane::dialogs
