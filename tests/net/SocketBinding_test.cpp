#include "net/SocketFunctions.h"
#include "net/StarSocket.h"
#include "tests/net/FakeProviders.h"

#include <gtest/gtest.h>

namespace fervane::net {
namespace {

// A provider that counts what the component does with it; it can be made to
// miss its library, to miss the last operation or to refuse the start.
class CountingProvider : public TSocketProvider {
public:
    bool Load() override
    {
        ++Loads;
        return Present;
    }
    void Unload() override { ++Unloads; }
    bool Bind(TSocketFunctions& table) override
    {
        PosixSocketProvider().Bind(table);
        table.startup = &CountingProvider::Startup;
        table.cleanup = &CountingProvider::Cleanup;
        if (MissLast) {
            table.cleanup = nullptr;
            return false;
        }
        return true;
    }
    static int Startup()
    {
        ++Startups;
        return StartupResult;
    }
    static void Cleanup() { ++Cleanups; }

    bool Present = true;
    bool MissLast = false;
    int Loads = 0;
    int Unloads = 0;
    static inline int Startups = 0;
    static inline int Cleanups = 0;
    static inline int StartupResult = 0;
};

class SocketBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        CountingProvider::Startups = 0;
        CountingProvider::Cleanups = 0;
        CountingProvider::StartupResult = 0;
    }
    void TearDown() override
    {
        // Leave the shared table bound to the real operations.
        PosixSocketProvider().Bind(SocketFunctions());
    }
    CountingProvider provider;
};

TEST_F(SocketBinding, MissingLibraryLeavesItNotStarted)
{
    MissingProvider none;
    OwnSocketContext own(&none);
    TStarSocket socket(own.Context);
    socket.SetWinsockStarted(true);
    EXPECT_FALSE(socket.GetWinsockStarted());
    EXPECT_FALSE(socket.IsBound());
    // Socket calls then fail with "not initialised", never crash.
    socket.CreateSocket();
    EXPECT_EQ(socket.LastSocketError, WSANOTINITIALISED);
    EXPECT_EQ(socket.SocketHandle, INVALID_SOCKET);
}

TEST_F(SocketBinding, BindingThatMissesAnOperationNeverStarts)
{
    provider.MissLast = true;
    OwnSocketContext own(&provider);
    TStarSocket socket(own.Context);
    EXPECT_FALSE(socket.StartWinsock());
    EXPECT_FALSE(socket.IsBound());
    EXPECT_EQ(CountingProvider::Startups, 0);
    // The next start tries the whole binding again.
    provider.MissLast = false;
    EXPECT_TRUE(socket.StartWinsock());
    EXPECT_EQ(CountingProvider::Startups, 1);
    EXPECT_EQ(provider.Loads, 2);
}

TEST_F(SocketBinding, RefusedStartupStaysNotStarted)
{
    CountingProvider::StartupResult = WSASYSNOTREADY;
    OwnSocketContext own(&provider);
    TStarSocket socket(own.Context);
    socket.SetWinsockStarted(true);
    EXPECT_FALSE(socket.GetWinsockStarted());
    EXPECT_TRUE(socket.IsBound());
    EXPECT_EQ(CountingProvider::Cleanups, 0);

    // The ready-made refusing provider the mail components' tests install
    // as the default for the sockets they build.
    RefusingProvider refusing;
    TScopedSocketProvider useRefusing(&refusing);
    TStarSocket other;
    other.SetWinsockStarted(true);
    EXPECT_FALSE(other.GetWinsockStarted());
}

TEST_F(SocketBinding, StartTwiceStartsOnceAndFalseUnloads)
{
    OwnSocketContext own(&provider);
    TStarSocket socket(own.Context);
    socket.SetWinsockStarted(true);
    socket.SetWinsockStarted(true);
    EXPECT_TRUE(socket.GetWinsockStarted());
    EXPECT_EQ(CountingProvider::Startups, 1);
    socket.SetWinsockStarted(false);
    EXPECT_FALSE(socket.GetWinsockStarted());
    EXPECT_FALSE(socket.IsBound());
    EXPECT_EQ(CountingProvider::Cleanups, 1);
    EXPECT_EQ(provider.Unloads, 1);
    // Once per cycle: started again next time.
    socket.SetWinsockStarted(true);
    EXPECT_EQ(CountingProvider::Startups, 2);
}

TEST_F(SocketBinding, FalseOnABoundButNeverStartedComponentOnlyFreesTheLibrary)
{
    OwnSocketContext own(&provider);
    TStarSocket socket(own.Context);
    ASSERT_TRUE(socket.LoadWinsock());
    socket.SetWinsockStarted(false);
    EXPECT_EQ(CountingProvider::Cleanups, 0);
    EXPECT_EQ(provider.Unloads, 1);
    EXPECT_FALSE(socket.IsBound());
}

TEST_F(SocketBinding, EachComponentHoldsItsOwnStartAndDestructionReleasesIt)
{
    OwnSocketContext own(&provider);
    {
        TStarSocket first(own.Context);
        TStarSocket second(own.Context);
        ASSERT_TRUE(first.StartWinsock());
        ASSERT_TRUE(second.StartWinsock());
        first.UnloadWinsock();
        // The other one still works.
        second.CreateSocket();
        EXPECT_EQ(second.LastSocketError, 0);
        EXPECT_NE(second.SocketHandle, INVALID_SOCKET);
        second.CloseSocket();
    }
    EXPECT_EQ(CountingProvider::Startups, 2);
    EXPECT_EQ(CountingProvider::Cleanups, 2);
    EXPECT_EQ(provider.Loads, provider.Unloads);
}

TEST_F(SocketBinding, OwnContextLeavesOtherSocketsOnTheDefault)
{
    CountingProvider::StartupResult = WSASYSNOTREADY;
    OwnSocketContext own(&provider);
    TStarSocket faked(own.Context);
    EXPECT_FALSE(faked.StartWinsock());
    // A socket on the default context still binds the real operations.
    TStarSocket plain;
    ASSERT_TRUE(plain.StartWinsock());
    plain.CreateSocket();
    EXPECT_EQ(plain.LastSocketError, 0);
    plain.CloseSocket();
    EXPECT_EQ(CountingProvider::Startups, 1);
    // The context's provider stands in for the default library name only.
    EXPECT_FALSE(faked.LoadWinsock("no-such-library"));
    EXPECT_EQ(provider.Loads, 1);
}

TEST_F(SocketBinding, UnknownLibraryNameDoesNotBind)
{
    TStarSocket socket;
    EXPECT_FALSE(socket.LoadWinsock("no-such-library"));
    EXPECT_FALSE(socket.LoadWinsock(std::string(5000, 'x')));
    EXPECT_TRUE(socket.LoadWinsock(""));
    EXPECT_TRUE(socket.IsBound());
}

}  // namespace
}  // namespace fervane::net
