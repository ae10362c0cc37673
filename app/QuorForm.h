#pragma once

#include <QMainWindow>

#include <string>

class QPlainTextEdit;
class QLabel;
class QTimer;

namespace fervane::app {

// The phase a delivery cycle begins with.
enum TPhase : unsigned char { phDownload = 0, phSend = 1 };

// The main window: owns the log window, the status bar, the delivery timer and
// the two mail components that all mailboxes share in turn.
class TQuorForm : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        bool deliverOnce = false;  // the first argument asked for one delivery
        bool headless = false;     // no windows; log lines also to stdout
    };

    explicit TQuorForm(const Options& options, QWidget* parent = nullptr);
    ~TQuorForm() override;

    void FormCreate();
    void Launch();
    void FormActivate();
    // Runs the close handler; returns false when the window stays open.
    bool FormClose();

    void AddToLog(const std::string& text);
    void Deliver();

    // Headless SIGTERM/SIGINT: a confirmed Stop, then Close.
    void StopAndClose();

    QPlainTextEdit* memLog() const { return memLog_; }
    std::string StatusText() const;

    bool FDelivering = false;
    TPhase FNextPhase = phDownload;
    int FPhaseCount = 0;
    int FBoxIndex = 0;
    std::string FLastError;

signals:
    // The close was accepted: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Options options_;
    QPlainTextEdit* memLog_ = nullptr;
    QLabel* stbStatus_ = nullptr;
    QTimer* Timer_ = nullptr;
    bool activated_ = false;
};

}  // namespace fervane::app
