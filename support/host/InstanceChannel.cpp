/*
 * Lets a second start of the program ask the running copy to show its window. Listen binds the
 * socket and watches it through a notifier; Accept makes each admitted connection a TPeer with its
 * own notifier and deadline; Read gathers bytes until ParseChannelRequest decides, and Drop ends
 * the peer. Accept, Read and Drop run from the event loop and share peers_ without a lock.
 * RequestShow is the asking end, and both ends check the other's user before trusting the
 * connection.
 */
#include "support/host/InstanceChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fervane::host {
namespace {

// The address of a socket file. A path too long for sun_path is reached
// through its folder (/proc/self/fd/N/name, N open on the folder), so that a
// deep program home has a channel too.
class TSocketAddress {
public:
    explicit TSocketAddress(const std::string& path)
    {
        address_.sun_family = AF_UNIX;
        std::string usable = path;
        // The closing NUL must fit too, so a path exactly as long as sun_path already goes through
        // its folder. With the folder open as descriptor 7, a long path ending in "/sock" becomes
        // "/proc/self/fd/7/sock".
        if (usable.size() >= sizeof address_.sun_path) {
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return;
            const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
            folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folderFd_ < 0)
                return;
            usable = "/proc/self/fd/" + std::to_string(folderFd_) + path.substr(slash);
            if (usable.size() >= sizeof address_.sun_path)
                return;
        }
        std::memcpy(address_.sun_path, usable.c_str(), usable.size() + 1);
        valid_ = true;
    }
    // The address through /proc names this descriptor, so the object has to outlive the bind or
    // connect that uses it.
    ~TSocketAddress()
    {
        if (folderFd_ >= 0)
            ::close(folderFd_);
    }
    TSocketAddress(const TSocketAddress&) = delete;
    TSocketAddress& operator=(const TSocketAddress&) = delete;

    bool Valid() const { return valid_; }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t Length() const { return socklen_t(sizeof address_); }

private:
    sockaddr_un address_{};
    int folderFd_ = -1;
    bool valid_ = false;
};

// The kernel supplies these credentials, not the peer. On the connecting end they are those of the
// listener.
bool SameUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

}  // namespace

TChannelRequest ParseChannelRequest(std::string_view received, bool ended)
{
    if (received == kShowRequest)
        return TChannelRequest::Show;
    // A correct beginning, even an empty one, is waited on only while the sender is open: "sh" is
    // Incomplete now, but Invalid once the sender has closed.
    if (!ended && received.size() < kShowRequest.size() && kShowRequest.substr(0, received.size()) == received)
        return TChannelRequest::Incomplete;
    return TChannelRequest::Invalid;
}

struct TInstanceChannel::TPeer {
    int id = 0;
    int fd = -1;
    std::string received;
    std::unique_ptr<QSocketNotifier> notifier;
};

TInstanceChannel::TInstanceChannel(std::function<void()> onShow) : onShow_(std::move(onShow)) {}

TInstanceChannel::~TInstanceChannel()
{
    for (auto& peer : peers_)
        ::close(peer->fd);
    peers_.clear();
    // This notifier is also the context of the deadline timers, so destroying it keeps them from
    // calling into a channel that is gone.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        // Still ours: the application lock is held until after this.
        ::unlink(path_.c_str());
    }
}

bool TInstanceChannel::Listen(const std::string& path)
{
    TSocketAddress address(path);
    if (fd_ >= 0 || !address.Valid())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The file bind makes takes the socket's mode (less the umask), so it is
    // never open to others, not even for an instant.
    ::fchmod(fd, 0600);
    // bind fails on a name that exists, so a leftover socket must go first. Anything else found
    // there, a symbolic link included, is left alone and makes bind fail.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
    if (::bind(fd, address.Address(), address.Length()) != 0 || ::listen(fd, kMaxPeers) != 0) {
        ::close(fd);
        return false;
    }
    ::chmod(path.c_str(), 0600);
    fd_ = fd;
    path_ = path;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Accept(); });
    return true;
}

void TInstanceChannel::Accept()
{
    // Whatever waits is taken (bounded by the backlog); one over the limit
    // is closed at once.
    for (int round = 0; round < 2 * kMaxPeers; ++round) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (int(peers_.size()) >= kMaxPeers || !SameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto peer = std::make_unique<TPeer>();
        peer->id = ++nextId_;
        peer->fd = fd;
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The peer is on the heap, so this pointer stays good when its owner moves into peers_ and
        // when the vector grows.
        TPeer* raw = peer.get();
        QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                         [this, raw] { Read(*raw); });
        // The timer holds the number, not the pointer: the peer may be long gone when it fires,
        // and Drop ignores a number it no longer finds.
        const int id = peer->id;
        QTimer::singleShot(kPeerDeadlineMs, notifier_.get(), [this, id] { Drop(id); });
        peers_.push_back(std::move(peer));
    }
}

void TInstanceChannel::Read(TPeer& peer)
{
    // One byte more than the request may hold tells a longer one apart.
    char buffer[kShowRequest.size() + 1];
    // With "sh" received, 4 of the 6 bytes are left, so "ow\nx" completes a text that is one byte
    // too long and thus Invalid.
    const std::size_t room = sizeof buffer - std::min(peer.received.size(), sizeof buffer);
    const ssize_t got = ::recv(peer.fd, buffer, room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got > 0)
        peer.received.append(buffer, std::size_t(got));
    const TChannelRequest request = ParseChannelRequest(peer.received, got <= 0);
    if (request == TChannelRequest::Incomplete)
        return;
    // Dropping first means the callback runs with this connection already closed and out of
    // peers_, even if it enters the event loop again.
    const int id = peer.id;
    Drop(id);  // `peer` is gone from here on
    if (request == TChannelRequest::Show && onShow_)
        onShow_();
}

void TInstanceChannel::Drop(int id)
{
    auto found = std::find_if(peers_.begin(), peers_.end(), [id](const auto& peer) { return peer->id == id; });
    if (found == peers_.end())
        return;
    // Ownership is taken out before the erase, which would otherwise destroy the peer and its
    // notifier on the spot.
    std::unique_ptr<TPeer> peer = std::move(*found);
    peers_.erase(found);
    // The notifier may be the sender of the signal being handled.
    peer->notifier->setEnabled(false);
    peer->notifier.release()->deleteLater();
    ::close(peer->fd);
}

bool RequestShow(const std::string& path)
{
    TSocketAddress address(path);
    if (!address.Valid())
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The socket does not block, so a full backlog makes connect fail instead of wait.
    // MSG_NOSIGNAL turns a vanished listener into an error rather than SIGPIPE. True means the
    // request was queued, not that a window appeared.
    bool sent = ::connect(fd, address.Address(), address.Length()) == 0 && SameUser(fd) &&
                ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) == ssize_t(kShowRequest.size());
    ::close(fd);
    return sent;
}

}  // namespace fervane::host
