/*
 * Keeps the rows and the cycle progress that the main window shows, and turns them into display
 * text. The setters change the stored state and then emit a signal, on which a view asks again
 * through data, ProgressText or NextCheckText. Within a cycle the calls go CycleStarted, then
 * PhaseStarted for a phase and MailboxStarted for its mailboxes, and at last CycleEnded. Rows are
 * addressed by their position in the latest SetMailboxes list, so the caller's indexes must follow
 * that order.
 */
#include "app/MailboxStatus.h"

#include "support/host/DateTime.h"


#include <algorithm>

namespace fervane::app {

TMailboxStatus::TMailboxStatus(QObject* parent) : QAbstractTableModel(parent) {}

void TMailboxStatus::SetMailboxes(const std::vector<std::pair<std::string, int>>& boxes)
{
    std::vector<TRow> rows;
    rows.reserve(boxes.size());
    for (const auto& [name, waiting] : boxes) {
        // Rows are matched by name, not position, so a reordered mailbox keeps its last check and
        // error. The old row is copied and not moved, so a name listed twice finds it both times.
        auto known = std::find_if(FRows.begin(), FRows.end(), [&](const TRow& row) { return row.name == name; });
        TRow row;
        if (known != FRows.end())
            row = *known;
        row.name = name;
        row.waiting = waiting;
        rows.push_back(std::move(row));
    }
    // The new rows are built before the reset begins; views drop their indexes here, and the swap
    // must stay between the two calls.
    beginResetModel();
    FRows = std::move(rows);
    endResetModel();
}

void TMailboxStatus::CheckDone(int row, TCheck check, int stored, const QDateTime& at, const std::string& error)
{
    if (row < 0 || row >= Rows())
        return;
    TRow& entry = FRows[std::size_t(row)];
    entry.check = check;
    entry.checkedAt = at;
    // A failed check shows no count whatever was passed in; a stopped one keeps what it stored, as
    // in "stopped, 2 new".
    entry.newMessages = check == TCheck::Failed ? 0 : stored;
    // Only a good check clears the error. A failed or stopped one without a text leaves the
    // earlier error standing.
    if (check == TCheck::Ok)
        entry.error.clear();
    else if (!error.empty())
        entry.error = error;
    RowChanged(row);
}

void TMailboxStatus::SetWaiting(int row, int waiting)
{
    // An unchanged number returns early too, so views are not told to redraw for nothing.
    if (row < 0 || row >= Rows() || FRows[std::size_t(row)].waiting == waiting)
        return;
    FRows[std::size_t(row)].waiting = waiting;
    RowChanged(row);
}

void TMailboxStatus::SetError(int row, const std::string& error)
{
    if (row < 0 || row >= Rows() || error.empty())
        return;
    FRows[std::size_t(row)].error = error;
    RowChanged(row);
}

void TMailboxStatus::RowChanged(int row)
{
    // The bottom right index is inclusive, hence colCount - 1: the whole row is redrawn.
    emit dataChanged(index(row, 0), index(row, colCount - 1));
}

void TMailboxStatus::CycleStarted()
{
    FProgress = {};
    FProgress.running = true;
    emit progressChanged();
}

void TMailboxStatus::PhaseStarted(const std::string& phase, int count)
{
    FProgress.phase = phase;
    // Stays 0 until the first MailboxStarted, so that ProgressText gives the phase alone and not
    // "mailbox 0 of 3".
    FProgress.index = 0;
    FProgress.count = count;
    emit progressChanged();
}

void TMailboxStatus::MailboxStarted(int index)
{
    FProgress.index = index + 1;
    emit progressChanged();
}

void TMailboxStatus::CycleEnded()
{
    // Clears the progress only; the time of the next check is kept apart and stays.
    FProgress = {};
    emit progressChanged();
}

QString TMailboxStatus::ProgressText() const
{
    if (!FProgress.running)
        return {};
    QString text = QString::fromStdString(FProgress.phase);
    // After PhaseStarted("Downloading", 3), MailboxStarted(1) stores index 2, which reads
    // "Downloading: mailbox 2 of 3". With a count of 0 the phase stands alone.
    if (FProgress.count > 0 && FProgress.index > 0)
        text += QStringLiteral(": mailbox %1 of %2").arg(FProgress.index).arg(FProgress.count);
    return text;
}

void TMailboxStatus::SetNextCheck(const QDateTime& at)
{
    if (at == FNextCheck)
        return;
    FNextCheck = at;
    emit progressChanged();
}

QString TMailboxStatus::NextCheckText() const
{
    if (!FNextCheck.isValid())
        return {};
    return QStringLiteral("Next check at ") + FNextCheck.toString(QStringLiteral("HH:mm"));
}

QString TMailboxStatus::CheckText(const TRow& row)
{
    if (row.check == TCheck::None)
        return {};
    QString result;
    switch (row.check) {
    case TCheck::Ok:
        result = row.newMessages > 0 ? QStringLiteral("ok, %1 new").arg(row.newMessages) : QStringLiteral("ok");
        break;
    case TCheck::Failed: result = QStringLiteral("failed"); break;
    case TCheck::Stopped:
        result = row.newMessages > 0 ? QStringLiteral("stopped, %1 new").arg(row.newMessages)
                                     : QStringLiteral("stopped");
        break;
    case TCheck::None: break;
    }
    // A check of another day carries its date.
    QString at = row.checkedAt.toString(QStringLiteral("HH:mm"));
    // Compared with today at each call, so the same row gains its date once midnight has passed
    // and the view asks again.
    if (row.checkedAt.date() != host::Now().date())
        at = QString::fromStdString(host::ShortDateText(row.checkedAt)) + u' ' + at;
    return at + QStringLiteral("  ") + result;
}

int TMailboxStatus::rowCount(const QModelIndex& parent) const
{
    // A table has no rows below a cell, so a valid parent gets 0; columnCount does the same.
    return parent.isValid() ? 0 : Rows();
}

int TMailboxStatus::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : colCount;
}

QVariant TMailboxStatus::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Rows())
        return {};
    const TRow& row = FRows[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case colMailbox: return QString::fromStdString(row.name);
        case colLastCheck: return CheckText(row);
        // Handed over as a number and not as text, so that sorting by this role would put 9 before
        // 10.
        case colWaiting: return row.waiting;
        case colLastError: return QString::fromStdString(row.error);
        default: return {};
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == colWaiting)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TMailboxStatus::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case colMailbox: return QStringLiteral("Mailbox");
    case colLastCheck: return QStringLiteral("Last check");
    case colWaiting: return QStringLiteral("Waiting");
    case colLastError: return QStringLiteral("Last error");
    default: return {};
    }
}

}  // namespace fervane::app
