#include "support/host/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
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

// True when another open file description holds a lock on `path`.
bool HeldElsewhere(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;  // never created: nobody holds it
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        held = (errno == EWOULDBLOCK);
    ::close(fd);  // releases the probe's own shared lock
    return held;
}

}  // namespace

SingleInstance::SingleInstance(const std::string& home, const std::string& title)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    folder_ = (runtime && *runtime == '/') ? std::string(runtime) : home;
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

bool SingleInstance::IsAlreadyRunning() const
{
    for (InstanceObject object : {InstanceObject::Application, InstanceObject::MainWindow,
                                  InstanceObject::SetupObject, InstanceObject::MailboxDialog}) {
        if (!HeldElsewhere(LockPath(object)))
            return false;
    }
    return true;
}

bool SingleInstance::Hold(InstanceObject object)
{
    int& fd = fds_[static_cast<int>(object)];
    if (fd >= 0)
        return true;
    const std::string path = LockPath(object);
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (opened < 0)
        return false;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        ::close(opened);
        return false;
    }
    fd = opened;
    return true;
}

}  // namespace fervane::host
