#include "support/host/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fervane::host {
namespace {

const char* ObjectName(InstanceObject object)
{
    switch (object) {
    case InstanceObject::Application: return "application";
    case InstanceObject::MainWindow: return "mainwindow";
    case InstanceObject::SetupObject: return "setup";
    case InstanceObject::MailboxDialog: return "mailboxdialog";
    }
    return "unknown";
}

}  // namespace

SingleInstance::SingleInstance(const std::string& home, const std::string& title)
{
    folder_ = home;
    QDir().mkpath(QString::fromStdString(folder_));
    // The canonical home names the locks, so two spellings of one folder match.
    QString canonical = QFileInfo(QString::fromStdString(home)).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(QString::fromStdString(home)).absolutePath());
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    prefix_ = folder_ + "/.fervane-" + hash.toStdString() + "-";
    titleTag_ = title;
}

SingleInstance::~SingleInstance()
{
    for (int& fd : fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::string SingleInstance::LockPath(InstanceObject object) const
{
    std::string name = prefix_ + ObjectName(object);
    if (object == InstanceObject::Application) {
        // The application lock carries the title, as the application window
        // of a running copy carries it in its caption.
        const QByteArray tag = QCryptographicHash::hash(QByteArray::fromStdString(titleTag_),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(8);
        name += "-" + tag.toStdString();
    }
    return name + ".lock";
}

SingleInstance::HoldResult SingleInstance::Take(InstanceObject object)
{
    int& fd = fds_[static_cast<int>(object)];
    if (fd >= 0)
        return HoldResult::Held;
    const std::string path = LockPath(object);
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // flock needs no write access
    if (opened < 0)
        return HoldResult::Unavailable;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(opened);
        return error == EWOULDBLOCK ? HoldResult::HeldElsewhere : HoldResult::Unavailable;
    }
    fd = opened;
    return HoldResult::Held;
}

}  // namespace fervane::host
