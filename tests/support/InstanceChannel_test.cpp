#include "support/host/InstanceChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fervane::host {
namespace {

TEST(InstanceChannel, OnlyTheExactRequestIsUnderstoodWholeAndTrickled)
{
    using R = TChannelRequest;
    struct Row {
        const char* what;
        std::string bytes;
        R atEnd;     // once the sender has closed
        R trickled;  // fed byte by byte while the sender is there, up to the first answer
    };
    const Row rows[] = {
        {"the request", "show\n", R::Show, R::Show},
        {"cut short", "show", R::Invalid, R::Incomplete},
        {"nothing at all", "", R::Invalid, R::Incomplete},
        {"twice (one read takes both)", "show\nshow\n", R::Invalid, R::Show},
        {"more after it", "show\n/bin/sh\n", R::Invalid, R::Show},
        {"other letter case", "SHOW\n", R::Invalid, R::Invalid},
        {"a blank inside", "show \n", R::Invalid, R::Invalid},
        {"a NUL inside", std::string("sh\0w\n", 5), R::Invalid, R::Invalid},
        {"CR LF", "show\r\n", R::Invalid, R::Invalid},
        {"a path", "/etc/passwd\n", R::Invalid, R::Invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ParseChannelRequest(row.bytes, true), row.atEnd);
        R answer = R::Incomplete;
        for (std::size_t n = 1; n <= row.bytes.size() && answer == R::Incomplete; ++n)
            answer = ParseChannelRequest(std::string_view(row.bytes).substr(0, n), false);
        EXPECT_EQ(answer, row.trickled);
    }
}

// Runs the event loop until `done` or about ten seconds have passed.
template <typename Done>
bool WaitFor(Done done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    return done();
}

// A connection of this process to the channel that sends `bytes` (and
// stays open while it lives).
class TPeerSocket {
public:
    TPeerSocket(const std::string& path, const std::string& bytes)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected_ && !bytes.empty())
            connected_ = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    ~TPeerSocket() { ::close(fd_); }
    bool Connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(InstanceChannel, ShowsOnTheRequestOnlyAndKeepsServing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("channel.sock")).toStdString();
    EXPECT_FALSE(RequestShow(path)) << "nobody listens yet";

    // A socket file left by a copy that was killed: nobody listens at it.
    {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    EXPECT_FALSE(RequestShow(path));

    int shown = 0;
    TInstanceChannel channel([&shown] { ++shown; });
    ASSERT_TRUE(channel.Listen(path)) << "the stale file is replaced";
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Wrong requests are dropped without a show; the right one after them
    // still shows, once.
    {
        TPeerSocket junk(path, "hide\n");
        TPeerSocket longer(path, "show\nshow\n");
        TPeerSocket cut(path, "sho");
        ASSERT_TRUE(junk.Connected() && longer.Connected() && cut.Connected());
    }
    ASSERT_TRUE(RequestShow(path));
    EXPECT_TRUE(WaitFor([&shown] { return shown > 0; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);

    // Peers that connect and say nothing take every place for a while; they
    // are dropped at their deadline, and the channel serves again.
    std::vector<std::unique_ptr<TPeerSocket>> silent;
    for (int i = 0; i < TInstanceChannel::kMaxPeers; ++i)
        silent.push_back(std::make_unique<TPeerSocket>(path, ""));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(RequestShow(path));  // connected, then closed unread
    EXPECT_TRUE(WaitFor([&] {
        if (shown < 2)
            RequestShow(path);
        return shown >= 2;
    })) << "silent peers blocked the channel";
}

TEST(InstanceChannel, DeepFolderHasAChannelAndTheFileGoesWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString folder = dir.path();
    while (folder.size() < 150)
        folder += QStringLiteral("/a-rather-long-folder-name");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string path = (folder + QStringLiteral("/.fervane-0123456789abcdef-channel.sock")).toStdString();
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    int shown = 0;
    {
        TInstanceChannel channel([&shown] { ++shown; });
        ASSERT_TRUE(channel.Listen(path));
        ASSERT_TRUE(RequestShow(path));
        EXPECT_TRUE(WaitFor([&shown] { return shown == 1; }));
    }
    struct stat info {};
    EXPECT_NE(::lstat(path.c_str(), &info), 0) << "the socket file stayed";
}

}  // namespace
}  // namespace fervane::host
