/*
 * Makes copies of the program on one home exclude each other through flock on files in that home.
 * The constructor turns the home into a file name prefix, LockPath adds the object to it, and Take
 * opens and locks that file. The open descriptor carries the lock, so it is kept in a slot per
 * object until destruction.
 */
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

// These words end up in the lock file names, so two copies exclude each other only while they
// agree on them.
const char* ObjectName(TInstanceObject object)
{
    switch (object) {
    case TInstanceObject::Application: return "application";
    case TInstanceObject::MainWindow: return "mainwindow";
    case TInstanceObject::SetupObject: return "setup";
    case TInstanceObject::MailboxDialog: return "mailboxdialog";
    }
    return "unknown";
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& home, const std::string& title)
{
    folder_ = home;
    QDir().mkpath(QString::fromStdString(folder_));
    // The canonical home names the locks, so two spellings of one folder match.
    QString canonical = QFileInfo(QString::fromStdString(home)).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist, as when mkpath failed; the
    // cleaned absolute path stands in.
    if (canonical.isEmpty())
        canonical = QDir::cleanPath(QDir(QString::fromStdString(home)).absolutePath());
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    prefix_ = folder_ + "/.fervane-" + hash.toStdString() + "-";
    titleTag_ = title;
}

TSingleInstance::~TSingleInstance()
{
    // Closing the descriptor gives up its lock; the file stays behind, and a leftover file alone
    // blocks nobody.
    for (int& fd : fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::string TSingleInstance::LockPath(TInstanceObject object) const
{
    std::string name = prefix_ + ObjectName(object);
    if (object == TInstanceObject::Application) {
        // The application lock carries the title, as the application window
        // of a running copy carries it in its caption.
        const QByteArray tag = QCryptographicHash::hash(QByteArray::fromStdString(titleTag_),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(8);
        name += '-';
        name += tag.toStdString();
    }
    return name + ".lock";
}

TSingleInstance::THoldResult TSingleInstance::Take(TInstanceObject object)
{
    int& fd = fds_[static_cast<int>(object)];
    // Opening the file again would give a second open file description, whose flock conflicts with
    // the first even within one process: the copy would report its own lock as HeldElsewhere.
    if (fd >= 0)
        return THoldResult::Held;
    const std::string path = LockPath(object);
    int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);  // flock needs no write access
    if (opened < 0)
        return THoldResult::Unavailable;
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        ::close(opened);
        return error == EWOULDBLOCK ? THoldResult::HeldElsewhere : THoldResult::Unavailable;
    }
    fd = opened;
    return THoldResult::Held;
}

}  // namespace fervane::host
