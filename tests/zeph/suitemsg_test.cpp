// Messages between the suite's programs and what a later instance of zeph does: the tray
// switch, message identifiers, delivery to a listening window class, a socket left by an
// ended program, a second listener, damaged datagrams, and reactivation or warning.
#include "winmsg.h"
#include "zephapp.h"
#include "zephmain.h"
#include "zephmsgs.h"

#include "syserror.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/stat.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// One argument list, and whether HasTraySwitch must find the tray switch in it.
struct SwitchCase {
    std::vector<std::string> args;
    bool tray;
};

// The switch is exactly a '-' or '/' followed by a single 's' of either case, and any argument may
// carry it, as {"-x", "/s"} shows. Doubled signs, extra letters, a bare sign and an empty list are
// all rejected.
TEST(ZephTraySwitch, OnlyASignAndOneSIsTheSwitch)
{
    const SwitchCase cases[] = {
        {{"-S"}, true},  {{"-s"}, true},       {{"/S"}, true},         {{"/s"}, true},
        {{"S"}, false},  {{"-"}, false},       {{"/"}, false},         {{"-SS"}, false},
        {{"-St"}, false}, {{"--s"}, false},    {{"-x", "/s"}, true},   {{}, false},
        {{"-A"}, false}, {{"s-"}, false},
    };
    for (const auto& c : cases) {
        // Each argument is wrapped in brackets, so a failing case shows empty or blank arguments,
        // and the empty list appears as nothing.
        std::string shown;
        for (const auto& a : c.args)
            shown += "[" + a + "]";
        EXPECT_EQ(HasTraySwitch(c.args), c.tray) << shown;
    }
}

class SuiteMessagesTest : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR points at a private temporary folder (mode 0700), so every socket the tests
    // create lands there. The suite messages are registered before each test.
    void SetUp() override
    {
        ::chmod(dir_.str().c_str(), 0700);
        env_ = std::make_unique<testutil::ScopedEnv>("XDG_RUNTIME_DIR", dir_.str());
        RegisterSuiteMessages();
    }
    // dir_ is declared before env_, so env_ is destroyed first and the variable is restored before
    // the folder goes away.
    testutil::TempDir dir_;
    std::unique_ptr<testutil::ScopedEnv> env_;
};

// The registered identifiers must be at least 0xC000 and strictly rising in the listed order.
// Lookup by name ignores case, an empty name registers nothing (0), and an unknown identifier has
// an empty name.
TEST_F(SuiteMessagesTest, ElevenMessagesRegisteredInOrderAndCaseBlind)
{
    const TSuiteMessages& m = SuiteMessages();
    const unsigned ids[] = {m.Ta_RegChanged, m.Ta_CntChanged, m.Ta_CssChanged, m.Ta_FifChanged,
                            m.Ta_MailChanged, m.Ta_MailDeliver, m.Ze_Reactivate, m.Ze_Download,
                            m.Tr_Reactivate, m.Tr_Exit, m.Zi_Reactivate};
    for (std::size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_GE(ids[i], 0xC000u);
        if (i > 0) {
            EXPECT_GT(ids[i], ids[i - 1]);
        }
    }
    EXPECT_EQ(RegisterWindowMessage("ze_reactivate"), m.Ze_Reactivate);
    EXPECT_EQ(RegisteredMessageName(m.Ze_Download), "Ze_Download");
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(RegisteredMessageName(1234), "");
}

TEST_F(SuiteMessagesTest, PostedMessagesArriveInOrderWithTheirParameters)
{
    EXPECT_FALSE(FindWindowClass("TTestWindow"));
    std::unique_ptr<TWindowClassEndpoint> endpoint;
    {
        // The socket is this account's alone from the start, whatever the umask.
        testutil::ScopedUmask open(0);
        endpoint = TWindowClassEndpoint::Listen("TTestWindow");
    }
    ASSERT_TRUE(endpoint);
    struct stat st {};
    // lstat checks the path itself, not what it may point to, so the socket file's own type and
    // mode are tested.
    ASSERT_EQ(::lstat(WindowClassSocketPath("TTestWindow").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(FindWindowClass("TTestWindow"));
    const TSuiteMessages& m = SuiteMessages();
    ASSERT_TRUE(PostClassMessage("TTestWindow", m.Ta_CntChanged, 7, -9));
    // The extreme int64 values must survive the round trip unchanged in both parameters.
    ASSERT_TRUE(PostClassMessage("TTestWindow", m.Ze_Download, INT64_MAX, INT64_MIN));
    unsigned msg = 0;
    std::int64_t w = 0, l = 0;
    ASSERT_TRUE(endpoint->Receive(msg, w, l));
    EXPECT_EQ(msg, m.Ta_CntChanged);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(l, -9);
    ASSERT_TRUE(endpoint->Receive(msg, w, l));
    EXPECT_EQ(msg, m.Ze_Download);
    EXPECT_EQ(w, INT64_MAX);
    EXPECT_EQ(l, INT64_MIN);
    // Once both datagrams are read, Receive returns false instead of waiting; otherwise the test
    // would hang here.
    EXPECT_FALSE(endpoint->Receive(msg, w, l));
}

TEST_F(SuiteMessagesTest, NoWindowMeansNoDeliveryAndUnregisteredMessagesAreRefused)
{
    // With no listener the post fails and sets one error code. With a listener, an unregistered
    // message fails with a different code.
    EXPECT_FALSE(PostClassMessage("TNobody", SuiteMessages().Ze_Reactivate, 0, 0));
    EXPECT_EQ(GetLastError(), 1400u);
    auto endpoint = TWindowClassEndpoint::Listen("TNobody");
    ASSERT_TRUE(endpoint);
    // A listener exists now, so this refusal is about the message, which was never registered, not
    // about a missing window.
    EXPECT_FALSE(PostClassMessage("TNobody", 0x1234, 0, 0));
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(SuiteMessagesTest, OneListenerPerClassAndLeftoverSocketsAreReplaced)
{
    auto first = TWindowClassEndpoint::Listen("TOnce");
    ASSERT_TRUE(first);
    // A second Listen on a class that is already listening fails. Resetting the first endpoint
    // removes its socket file.
    EXPECT_FALSE(TWindowClassEndpoint::Listen("TOnce"));
    EXPECT_EQ(GetLastError(), 183u);
    first.reset();
    EXPECT_FALSE(fs::exists(WindowClassSocketPath("TOnce")));

    // A program that ended without cleaning up leaves its socket behind.
    const std::string path = WindowClassSocketPath("TOnce");
    // Binding creates the socket file; closing without unlinking leaves the file behind with
    // nobody listening.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(path));
    // The file exists but nothing reads from it, so the class counts as absent and posting to it
    // fails.
    EXPECT_FALSE(FindWindowClass("TOnce"));
    EXPECT_FALSE(PostClassMessage("TOnce", SuiteMessages().Ze_Reactivate, 0, 0));
    // Listen takes over the leftover path instead of failing on the existing file.
    auto second = TWindowClassEndpoint::Listen("TOnce");
    ASSERT_TRUE(second);
    EXPECT_TRUE(PostClassMessage("TOnce", SuiteMessages().Ze_Reactivate, 0, 0));

    // A window's end removes its own socket, never one that has taken the name since.
    ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
    // A different socket is bound at the original path after second's file was renamed away.
    // Destroying second must leave this newcomer in place.
    fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    second.reset();
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    ::close(fd);
}

// Bad datagrams here: missing fields, a non-numeric "5Y", an empty name, an empty last field, 2000
// bytes of 'x', and an unregistered name. Each is skipped, and Receive returns the valid datagram
// after them.
TEST_F(SuiteMessagesTest, DamagedDatagramsAreDroppedAndTheNextOneIsRead)
{
    auto endpoint = TWindowClassEndpoint::Listen("TDamaged");
    ASSERT_TRUE(endpoint);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, WindowClassSocketPath("TDamaged").c_str());
    for (std::string bad : {std::string("Ze_Reactivate"), std::string("Ze_Reactivate\t1"),
                            std::string("Ze_Reactivate\t5Y\t0"), std::string("\t1\t2"),
                            std::string("Ze_Reactivate\t1\t"), std::string(2000, 'x'),
                            std::string("Never_Registered\t1\t2")})
        ASSERT_GE(::sendto(fd, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The text wire form: message name, wParam and lParam, separated by tabs.
    const std::string good = "Ta_FifChanged\t3\t4";
    ::sendto(fd, good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
    unsigned msg = 0;
    std::int64_t w = 0, l = 0;
    ASSERT_TRUE(endpoint->Receive(msg, w, l));
    EXPECT_EQ(msg, SuiteMessages().Ta_FifChanged);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(l, 4);
    EXPECT_FALSE(endpoint->Receive(msg, w, l));
    // Receiving the unregistered name did not register it.
    EXPECT_EQ(RegisteredMessageId("Never_Registered"), 0u);
}

// With no listener, SignalFirstInstance answers Warn. The tray switch always answers Warn without
// posting. Any other arguments post Ze_Reactivate with parameters 0, 0 and answer Reactivated.
TEST_F(SuiteMessagesTest, LaterInstanceReactivatesTheFirstOrWarns)
{
    // No window of the first instance: warn.
    EXPECT_EQ(SignalFirstInstance({}), TSecondInstanceAction::Warn);

    auto endpoint = TWindowClassEndpoint::Listen(ZephWindowClass);
    ASSERT_TRUE(endpoint);
    unsigned msg = 0;
    // w and l start at -1, so reading 0 later proves Receive wrote them.
    std::int64_t w = -1, l = -1;
    // The tray switch never posts.
    EXPECT_EQ(SignalFirstInstance({"-S"}), TSecondInstanceAction::Warn);
    EXPECT_EQ(SignalFirstInstance({"/s"}), TSecondInstanceAction::Warn);
    EXPECT_FALSE(endpoint->Receive(msg, w, l));

    EXPECT_EQ(SignalFirstInstance({"-x"}), TSecondInstanceAction::Reactivated);
    ASSERT_TRUE(endpoint->Receive(msg, w, l));
    EXPECT_EQ(msg, SuiteMessages().Ze_Reactivate);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(l, 0);
}

} // namespace
