#include "support/host/DesktopKeyring.h"
#include "tests/fixtures/SecretService.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fervane::host {
namespace {

using namespace std::chrono_literals;

bool ServersRequired()
{
    const char* value = std::getenv("FERVANE_REQUIRE_SERVERS");
    return value && std::string(value) == "1";
}

#define SKIP_OR_FAIL(why)                       \
    do {                                        \
        if (ServersRequired())                  \
            FAIL() << (why);                    \
        GTEST_SKIP() << (why);                  \
    } while (false)

// Each test runs in a process of its own (the bus connection of the
// process is made once), so each may point it at a bus of its own.
class DesktopKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MakeDesktopKeyring("probe"))
            GTEST_SKIP() << "built without secret-service support";
    }
};

TEST_F(DesktopKeyring, RoundTripThroughARealSecretService)
{
    if (!testing::SecretService::available())
        SKIP_OR_FAIL("dbus-daemon, gnome-keyring-daemon or dbus-send is not installed");
    testing::SecretService service;
    std::string problem;
    ASSERT_TRUE(service.start(&problem)) << problem;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.busAddress().c_str(), 1);
    // The bus going away at the end ends a process connected to it with
    // SIGTERM (the desktop session is over); this one only ends its test.
    std::signal(SIGTERM, SIG_IGN);

    const std::string alice = "alice - pop.example.org/User Password";
    const std::string bob = "bob - pop.example.org/User Password";
    {
        const auto keyring = MakeDesktopKeyring("fervane");
        EXPECT_EQ(keyring->Read(alice).status, TKeyringStatus::Missing);
        ASSERT_EQ(keyring->Write(alice, "pässwörd 1").status, TKeyringStatus::Done);
        ASSERT_EQ(keyring->Write(bob, "other").status, TKeyringStatus::Done);
        ASSERT_EQ(keyring->Write(alice, "pässwörd 2").status, TKeyringStatus::Done);  // replaced, not added
    }
    // Another process sees what was stored, one item per key.
    int status = -1;
    const std::string found = service.run({"secret-tool", "search", "--all", "server", "fervane"},
                                          &status);
    EXPECT_NE(found.find("secret = pässwörd 2"), std::string::npos) << found;
    EXPECT_NE(found.find("secret = other"), std::string::npos) << found;
    EXPECT_EQ(found.find("pässwörd 1"), std::string::npos) << found;

    // A new object reads it back; removal leaves the other key alone.
    const auto keyring = MakeDesktopKeyring("fervane");
    const TKeyringResult read = keyring->Read(alice);
    EXPECT_EQ(read.status, TKeyringStatus::Done);
    EXPECT_EQ(read.secret, "pässwörd 2");
    EXPECT_EQ(keyring->Remove(alice).status, TKeyringStatus::Done);
    EXPECT_EQ(keyring->Read(alice).status, TKeyringStatus::Missing);
    EXPECT_EQ(keyring->Read(bob).secret, "other");
    EXPECT_EQ(MakeDesktopKeyring("another program")->Read(bob).status, TKeyringStatus::Missing);
}

TEST_F(DesktopKeyring, NoSessionBusIsUnavailable)
{
    for (const char* address : {"unix:path=/nonexistent/fervane-bus", ""}) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
        const auto keyring = MakeDesktopKeyring("fervane", 5s);
        for (const TKeyringResult& result :
             {keyring->Write("a/User Password", "secret"), keyring->Read("a/User Password")}) {
            EXPECT_EQ(result.status, TKeyringStatus::Unavailable) << address;
            EXPECT_NE(result.reason.find("no session bus"), std::string::npos) << result.reason;
        }
    }
}

// A bus that takes the connection and never says a word: the call gives up
// at the bound, and the calls after it do not wait again.
TEST_F(DesktopKeyring, SilentServiceGivesUpAtTheBound)
{
    char folder[] = "/tmp/fervane-silent-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string path = std::string(folder) + "/bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    {
        const auto keyring = MakeDesktopKeyring("fervane", 300ms);
        const TKeyringResult first = keyring->Write("a/User Password", "secret");
        EXPECT_EQ(first.status, TKeyringStatus::Unavailable);
        EXPECT_NE(first.reason.find("no answer"), std::string::npos) << first.reason;
        const TKeyringResult next = keyring->Read("a/User Password");
        EXPECT_EQ(next.status, TKeyringStatus::Unavailable);
        EXPECT_NE(next.reason.find("earlier"), std::string::npos) << next.reason;
    }
    ::close(listener);
    ::unlink(path.c_str());
    ::rmdir(folder);
}

// Whether the run is in a desktop session, and whether its bus is there.
TEST(SessionBus, NamedAndThere)
{
    char folder[] = "/tmp/fervane-bus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string socket = std::string(folder) + "/bus";
    ASSERT_EQ(::close(::creat(socket.c_str(), 0600)), 0);  // what counts is that it is there
    struct Row {
        const char* address;  // none: unset
        std::string runtime;
        bool named;
        bool there;
    } rows[] = {
        {nullptr, folder, true, true},  // the session's own bus
        {nullptr, "/nonexistent", false, false},
        {nullptr, "", false, false},
        {"", folder, true, true},
        {"", "", false, false},
        {"unix:path=/nonexistent/bus", folder, true, false},  // a session that ended
    };
    const std::string given = "unix:path=" + socket + ",guid=0123";
    for (const Row& row : rows) {
        if (row.address)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", row.address, 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::setenv("XDG_RUNTIME_DIR", row.runtime.c_str(), 1);
        EXPECT_EQ(SessionBusNamed(), row.named) << (row.address ? row.address : "unset") << " " << row.runtime;
        EXPECT_EQ(SessionBusThere(), row.there) << (row.address ? row.address : "unset") << " " << row.runtime;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const std::string& address : {given, std::string("unix:abstract=/tmp/x"), std::string("tcp:host=127.0.0.1")}) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        EXPECT_TRUE(SessionBusNamed()) << address;
        EXPECT_TRUE(SessionBusThere()) << address;  // other kinds: the library finds out
    }
    ::unlink(socket.c_str());
    ::rmdir(folder);
}

}  // namespace
}  // namespace fervane::host
