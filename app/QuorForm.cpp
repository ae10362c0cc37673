#include "app/QuorForm.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace fervane::app {

TQuorForm::TQuorForm(const Options& options, QWidget* parent)
    : QMainWindow(parent), options_(options)
{
    setObjectName(QStringLiteral("QuorForm"));
    memLog_ = new QPlainTextEdit(this);
    memLog_->setObjectName(QStringLiteral("memLog"));
    memLog_->setReadOnly(true);
    memLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memLog_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCentralWidget(memLog_);

    stbStatus_ = new QLabel(this);
    stbStatus_->setObjectName(QStringLiteral("stbStatus"));
    statusBar()->addWidget(stbStatus_, 1);

    Timer_ = new QTimer(this);
    Timer_->setObjectName(QStringLiteral("Timer"));
    connect(Timer_, &QTimer::timeout, this, &TQuorForm::Deliver);
    resize(640, 400);
    FormCreate();
}

TQuorForm::~TQuorForm() = default;

void TQuorForm::FormCreate()
{
    FDelivering = false;
}

void TQuorForm::Launch()
{
    FNextPhase = phDownload;
    AddToLog("Fervane launched\r\n");
}

void TQuorForm::FormActivate()
{
    if (!options_.deliverOnce || activated_)
        return;
    activated_ = true;
    Deliver();
    close();
}

bool TQuorForm::FormClose()
{
    AddToLog("Fervane deactivated...\r\n");
    return true;
}

void TQuorForm::closeEvent(QCloseEvent* event)
{
    if (FormClose()) {
        event->accept();
        emit closed();
    }
    else
        event->ignore();
}

void TQuorForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, this, &TQuorForm::FormActivate);
    QMainWindow::changeEvent(event);
}

void TQuorForm::AddToLog(const std::string& text)
{
    memLog_->appendPlainText(QString::fromStdString(text));
    if (options_.headless) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void TQuorForm::Deliver() {}

void TQuorForm::StopAndClose()
{
    close();
}

std::string TQuorForm::StatusText() const
{
    return stbStatus_->text().toStdString();
}

}  // namespace fervane::app
