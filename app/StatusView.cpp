/*
 * Builds a read-only view of a TMailboxStatus: a table above a line with the next check and a
 * progress bar. Rows reach the table through a proxy that changes nothing but the text colour of
 * failed checks. The label and bar are refreshed by ShowProgress, on the model's progressChanged
 * signal and once at construction. The view holds a plain reference to the model, which must
 * therefore outlive it.
 */
#include "app/StatusView.h"

#include "app/MailboxStatus.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace fervane::app {
namespace {

// The rows as the table shows them: a failed check and its error in red.
class TColouredRows : public QIdentityProxyModel {
public:
    TColouredRows(TMailboxStatus& status, QObject* parent) : QIdentityProxyModel(parent), FStatus(status)
    {
        setSourceModel(&status);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // An identity proxy keeps rows and columns as they are, so the index can be used on
        // FStatus directly. The row is checked first because Row is asked by number.
        if (role == Qt::ForegroundRole && index.isValid() && index.row() < FStatus.Rows()
            && FStatus.Row(index.row()).check == TMailboxStatus::TCheck::Failed
            && (index.column() == TMailboxStatus::colLastCheck || index.column() == TMailboxStatus::colLastError))
            return QBrush(QColor(0xb0, 0x00, 0x20));
        return QIdentityProxyModel::data(index, role);
    }

private:
    TMailboxStatus& FStatus;
};

}  // namespace

TStatusView::TStatusView(TMailboxStatus& status, QWidget* parent) : QWidget(parent), FStatus(status)
{
    setObjectName(QStringLiteral("StatusView"));
    FTable = new QTableView(this);
    FTable->setObjectName(QStringLiteral("tvStatus"));
    // setModel does not take ownership, so the proxy is given this widget as parent to be freed
    // with it.
    FTable->setModel(new TColouredRows(status, this));
    FTable->setSelectionMode(QAbstractItemView::NoSelection);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setFocusPolicy(Qt::NoFocus);
    FTable->setWordWrap(false);
    FTable->setShowGrid(false);
    FTable->setAlternatingRowColors(true);
    FTable->verticalHeader()->hide();
    FTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QHeaderView* header = FTable->horizontalHeader();
    // Modes for single columns need the columns to exist, so these calls must stay after setModel.
    header->setSectionResizeMode(TMailboxStatus::colMailbox, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TMailboxStatus::colLastCheck, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TMailboxStatus::colWaiting, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);

    FNextCheck = new QLabel(this);
    FNextCheck->setObjectName(QStringLiteral("lblNextCheck"));
    FProgress = new QProgressBar(this);
    FProgress->setObjectName(QStringLiteral("pbCycle"));
    FProgress->setTextVisible(true);

    auto* line = new QHBoxLayout;
    line->addWidget(FNextCheck);
    line->addWidget(FProgress, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FTable, 1);
    layout->addLayout(line);

    connect(&status, &TMailboxStatus::progressChanged, this, &TStatusView::ShowProgress);
    // A reset may change the number of rows, so the layout is made to ask sizeHint again.
    connect(&status, &QAbstractItemModel::modelReset, this, &QWidget::updateGeometry);
    ShowProgress();
}

QSize TStatusView::sizeHint() const
{
    // No rows still leave room for one; 3 rows count as 3, and 12 as 5.
    const int rows = std::clamp(FStatus.Rows(), 1, kRowsShown);
    const int rowHeight = FTable->verticalHeader()->defaultSectionSize();
    // With a header of 24, 3 rows of 30 and a frame of 1 at top and bottom, the table needs 116.
    const int table = FTable->horizontalHeader()->sizeHint().height() + rows * rowHeight + 2 * FTable->frameWidth();
    const int line = std::max(FNextCheck->sizeHint().height(), FProgress->sizeHint().height());
    return {QWidget::sizeHint().width(), table + layout()->spacing() + line};
}

void TStatusView::ShowProgress()
{
    FNextCheck->setText(FStatus.NextCheckText());
    const TMailboxStatus::TProgress& progress = FStatus.Progress();
    FProgress->setVisible(progress.running);
    if (!progress.running)
        return;
    if (progress.count > 0) {
        // The range comes first because setValue ignores a value outside the current range.
        FProgress->setRange(0, progress.count);
        FProgress->setValue(progress.index);
    } else {
        FProgress->setRange(0, 0);  // a busy bar: the count is unknown
    }
    FProgress->setFormat(FStatus.ProgressText());
}

}  // namespace fervane::app
