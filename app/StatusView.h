#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTableView;

namespace fervane::app {

class TMailboxStatus;

// The status at a glance above the log: a table of the mailboxes, the time
// of the next check and, while a cycle runs, its progress (a busy bar where
// the count is unknown). It only shows the model; the cycle feeds that.
class TStatusView : public QWidget {
    Q_OBJECT
public:
    explicit TStatusView(TMailboxStatus& status, QWidget* parent = nullptr);

    QTableView* Table() const { return FTable; }
    QLabel* NextCheckLabel() const { return FNextCheck; }
    QProgressBar* ProgressBar() const { return FProgress; }

    // Tall enough for the mailboxes (up to a few; more scroll), not more.
    QSize sizeHint() const override;

    static constexpr int kRowsShown = 5;

private:
    void ShowProgress();

    TMailboxStatus& FStatus;
    QTableView* FTable = nullptr;
    QLabel* FNextCheck = nullptr;
    QProgressBar* FProgress = nullptr;
};

}  // namespace fervane::app
