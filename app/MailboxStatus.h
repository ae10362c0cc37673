#pragma once

#include <QAbstractTableModel>
#include <QDateTime>

#include <string>
#include <vector>

namespace fervane::app {

// What the main window shows of each mailbox and of the running cycle: one
// row per mailbox (name, last check, messages waiting, last error) and the
// cycle's progress and next start. The delivery cycle feeds it from its own
// events; it reads no file and runs no timer, and needs no widget.
class TMailboxStatus : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colMailbox, colLastCheck, colWaiting, colLastError, colCount };
    enum class TCheck { None, Ok, Failed, Stopped };

    struct TRow {
        std::string name;
        TCheck check = TCheck::None;
        QDateTime checkedAt;
        int newMessages = 0;
        int waiting = 0;
        std::string error;  // empty: none since the last good check
    };

    // The cycle as it runs; a count of 0 means the phase's size is unknown.
    struct TProgress {
        bool running = false;
        std::string phase;  // "Downloading", "Sending", "Warnings to the postmaster"
        int index = 0;      // 1-based: the mailbox now worked on
        int count = 0;
    };

    explicit TMailboxStatus(QObject* parent = nullptr);

    // The mailboxes in their order with the messages each has waiting. A
    // mailbox whose name stays keeps what it showed; the others go.
    void SetMailboxes(const std::vector<std::pair<std::string, int>>& boxes);
    int Rows() const { return int(FRows.size()); }
    const TRow& Row(int row) const { return FRows.at(std::size_t(row)); }

    // A check of mailbox `row` ended: good (with the messages it stored),
    // failed (with the error in the log's words), or stopped by the user.
    void CheckDone(int row, TCheck check, int stored, const QDateTime& at, const std::string& error = {});
    void SetWaiting(int row, int waiting);
    // An error in a later step (forwarding) of mailbox `row`.
    void SetError(int row, const std::string& error);

    void CycleStarted();
    void PhaseStarted(const std::string& phase, int count);
    void MailboxStarted(int index);  // 0-based
    void CycleEnded();
    const TProgress& Progress() const { return FProgress; }
    // "Downloading: mailbox 2 of 3"; empty between cycles.
    QString ProgressText() const;

    // The time the timer starts the next cycle; an invalid one: none set.
    void SetNextCheck(const QDateTime& at);
    // "Next check at 14:35"; empty when none is set.
    QString NextCheckText() const;

    // "14:03  ok, 3 new", "14:03  failed" ("21.12.99 14:03  ..." on another
    // day), "" before the first check.
    static QString CheckText(const TRow& row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The progress or the next check changed.
    void progressChanged();

private:
    void RowChanged(int row);

    std::vector<TRow> FRows;
    TProgress FProgress;
    QDateTime FNextCheck;
};

}  // namespace fervane::app
