#include "app/StatusView.h"

#include "app/MailboxStatus.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

namespace fervane::app {

TStatusView::TStatusView(TMailboxStatus& status, QWidget* parent) : QWidget(parent), FStatus(status)
{
    setObjectName(QStringLiteral("StatusView"));
    FTable = new QTableView(this);
    FTable->setObjectName(QStringLiteral("tvStatus"));
    FTable->setModel(&status);
    FTable->setSelectionMode(QAbstractItemView::NoSelection);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->setFocusPolicy(Qt::NoFocus);
    FTable->setWordWrap(false);
    FTable->setShowGrid(false);
    FTable->setAlternatingRowColors(true);
    FTable->verticalHeader()->hide();
    FTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QHeaderView* header = FTable->horizontalHeader();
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
    ShowProgress();
}

void TStatusView::ShowProgress()
{
    FNextCheck->setText(FStatus.NextCheckText());
    const TMailboxStatus::TProgress& progress = FStatus.Progress();
    FProgress->setVisible(progress.running);
    if (!progress.running)
        return;
    if (progress.count > 0) {
        FProgress->setRange(0, progress.count);
        FProgress->setValue(progress.index);
    } else {
        FProgress->setRange(0, 0);  // a busy bar: the count is unknown
    }
    FProgress->setFormat(FStatus.ProgressText());
}

}  // namespace fervane::app
