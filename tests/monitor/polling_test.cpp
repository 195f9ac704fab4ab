// Counting sources polling the concentrator simulator, over a pseudo-terminal reached
// as a COM port through the port map and over the FTDI stand-in library whose device 0
// leads to the same pseudo-terminal.
#include "cntsource.h"
#include "ftdi_transport.h"
#include "testutil.h"
#include "vm4sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kStandIn = std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so";

using testutil::ScopedEnv;

bool Eventually(const std::function<bool()>& done, int ms = 3000)
{
    const auto deadline = Clock::now() + milliseconds(ms);
    while (Clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return done();
}

bool HasMessage(TCountingSource& src, const std::string& text)
{
    const auto m = src.LockedMessages();
    return std::find(m.begin(), m.end(), text) != m.end();
}

enum class Line { Com, Usb };

class Polling : public ::testing::TestWithParam<Line> {
protected:
    Polling()
        : map_("ZIV_PORT_MAP", dir_.str()), lib_("ZIV_LIB_FTD2XX", kStandIn),
          scenario_("ZIV_FTD2XX_SCENARIO", dir_.file("ftdi.txt"))
    {
        sim_.Start("COM5");
        testutil::writeFile(dir_.file("ftdi.txt"), "VM4 stand-in\t" + sim_.DevicePath() + "\nOther adapter\n");
        src_ = MakeSource(GetParam() == Line::Com ? "COM5" : "USB0");
    }
    std::unique_ptr<TZivSource> MakeSource(const std::string& port)
    {
        auto src = std::make_unique<TZivSource>();
        src->Folder = dir_.str() + "/";
        src->PortName = port;
        return src;
    }
    void Enable(std::initializer_list<int> channels)
    {
        for (int i : channels)
            src_->Channels[static_cast<std::size_t>(i)].Enabled = true;
    }
    TCountingChannel Channel(int i)
    {
        TCountingChannel c;
        src_->LockedGetChannel(i, c);
        return c;
    }
    std::uint32_t Errors()
    {
        std::lock_guard lock(src_->LogLock);
        return src_->ErrorCount;
    }
    std::size_t SentCount() { return sim_.Received().size(); }
    std::string Port() const { return src_->PortName; }

    testutil::TempDir dir_;
    ScopedEnv map_, lib_, scenario_;
    TVm4Simulator sim_;
    std::unique_ptr<TZivSource> src_;
};

INSTANTIATE_TEST_SUITE_P(Lines, Polling, ::testing::Values(Line::Com, Line::Usb),
                         [](const auto& info) { return info.param == Line::Com ? "Com" : "Usb"; });

TEST_P(Polling, FourChannelsOfAVm4InTurn)
{
    sim_.SetCounter(1, 0x10, 0x20);
    sim_.SetCounter(2, 5, 0);
    sim_.SetAlarms("0100");
    // The first answer comes in two pieces, the second with bytes after its CR.
    sim_.AddFault({TVm4Fault::Split, "", 100});
    sim_.AddFault({TVm4Fault::Trailing, "A99"});
    Enable({0, 1, 2, 3});

    src_->Start();
    ASSERT_TRUE(src_->IsRunning()) << src_->LockedStatusText();
    EXPECT_EQ(src_->LockedStatusText(), "");

    ASSERT_TRUE(Eventually([&] { return SentCount() >= 10; }));
    ASSERT_TRUE(Eventually([&] { return Channel(3).Count == 0 && Channel(1).Alarm; }));
    EXPECT_EQ(Channel(0).Count, 16);
    EXPECT_EQ(Channel(1).Count, 32);
    EXPECT_EQ(Channel(2).Count, 5);
    EXPECT_EQ(Errors(), 0u);

    // Take all changes, then one counter moves: only its channel is handed out again.
    TCountingChannel c;
    while (src_->LockedGetChangedChannel(c)) {
    }
    sim_.SetCounter(1, 0x11, 0x20);
    ASSERT_TRUE(Eventually([&] { return src_->LockedHasChanges(); }));
    ASSERT_TRUE(src_->LockedGetChangedChannel(c));
    EXPECT_EQ(c.Index, 0);
    EXPECT_EQ(c.Count, 17);
    EXPECT_FALSE(src_->LockedGetChangedChannel(c));

    src_->Stop();
    EXPECT_FALSE(src_->IsRunning());
    const std::vector<std::string> cycle = {">01W1E9", ">01w109", ">01W2EA", ">01w20A", ">01SB4"};
    const auto sent = sim_.Received();
    ASSERT_GE(sent.size(), 10u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], cycle[i % cycle.size()]) << i;

    // Counts stay across a stop.
    EXPECT_EQ(Channel(0).Count, 17);
    const std::string log = testutil::readFile(dir_.file(Port() + "-VM4.log"));
    EXPECT_NE(log.find("\t" + Port() + ": Openened and set up for communication\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\t" + Port() + ": Closed \r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("->"), std::string::npos) << "exchanges are not logged by default";
    // The newest answer of door 1 entries carries the new count ("00000011": checksum 0x182).
    const auto messages = src_->LockedMessages();
    const auto newest = std::find_if(messages.begin(), messages.end(),
                                     [](const std::string& m) { return m.find(">01W1E9") != std::string::npos; });
    ASSERT_NE(newest, messages.end());
    EXPECT_EQ(*newest, Port() + ": >01W1E9 -> A0000001182");
}

TEST_P(Polling, ReadTimeOut)
{
    sim_.SetCounter(1, 3, 4);
    sim_.AddFault({TVm4Fault::Silent});
    Enable({0, 1, 2, 3});
    const auto t0 = Clock::now();
    src_->Start();
    ASSERT_TRUE(src_->IsRunning());

    // Counter requests wait 8 * 10 + 4000 ms for their answer.
    ASSERT_TRUE(Eventually([&] { return Errors() == 1; }, 8000));
    EXPECT_GE(Clock::now() - t0, milliseconds(4000));
    ASSERT_TRUE(Eventually([&] { return Channel(0).Count == 3; }, 3000));
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(src_->LockedStatusText(), ""); // the next good answer clears it
    EXPECT_TRUE(HasMessage(*src_, Port() + ": >01W1E9 -> Read timeout"));
    EXPECT_TRUE(HasMessage(*src_, Port() + ": >01w109 -> A0000000484"));
    src_->Stop();
}

TEST_P(Polling, ResetSentOnce)
{
    sim_.SetCounter(1, 100, 0);
    Enable({0, 1, 2, 3});
    src_->ResetDevice(); // not running: ignored
    src_->Start();
    ASSERT_TRUE(Eventually([&] { return Channel(0).Count == 100; }));
    EXPECT_EQ(sim_.ResetCount(), 0);

    src_->ResetDevice();
    ASSERT_TRUE(Eventually([&] { return sim_.ResetCount() == 1; }));
    ASSERT_TRUE(Eventually([&] { return Channel(0).Count == 0; })); // the device starts again from 0
    const std::size_t after = SentCount();
    ASSERT_TRUE(Eventually([&] { return SentCount() >= after + 10; }));
    src_->Stop();

    const auto sent = sim_.Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), ">01YBA"), 1);
    EXPECT_EQ(sim_.ResetCount(), 1);
    EXPECT_EQ(Errors(), 0u);
    EXPECT_TRUE(HasMessage(*src_, Port() + ": >01YBA -> A"));
}

TEST_P(Polling, StopWakesTheThreadAndNothingIsSentAfter)
{
    sim_.AddFault({TVm4Fault::Silent});
    Enable({0});
    src_->Start();
    ASSERT_TRUE(Eventually([&] { return SentCount() == 1; }));
    std::this_thread::sleep_for(milliseconds(50)); // the thread is waiting for the answer

    const auto t0 = Clock::now();
    src_->Stop();
    EXPECT_LT(Clock::now() - t0, milliseconds(500));
    EXPECT_FALSE(src_->IsRunning());
    EXPECT_EQ(src_->Handle, nullptr);
    const std::size_t sent = SentCount();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(SentCount(), sent);
    // The interrupted request is not reported as a failure.
    EXPECT_EQ(Errors(), 0u);
    EXPECT_EQ(src_->LockedMessages().front(), Port() + ": Closed ");

    // It starts again on the same line; a source freed while it runs stops first.
    src_->Start();
    ASSERT_TRUE(src_->IsRunning());
    ASSERT_TRUE(Eventually([&] { return SentCount() > sent + 2; }));
    src_.reset();
    std::this_thread::sleep_for(milliseconds(200)); // a frame already written may still be on the line
    const std::size_t last = SentCount();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(SentCount(), last);
}

TEST_P(Polling, EmptyRequestListOnlyWaits)
{
    src_->SubType = "ZIV8";
    src_->LoopTime = 200;
    src_->Start();
    ASSERT_TRUE(src_->IsRunning());
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(SentCount(), 0u);
    // A reset still goes out, once.
    src_->ResetDevice();
    ASSERT_TRUE(Eventually([&] { return sim_.ResetCount() == 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    src_->Stop();
    EXPECT_EQ(sim_.Received(), std::vector<std::string>{">01YBA"});
}

TEST_P(Polling, CheckConnectionRestartsOnlyWhenNeeded)
{
    Enable({0});
    src_->CheckConnection(); // closed: starts
    ASSERT_TRUE(src_->IsRunning()) << src_->LockedStatusText();
    ASSERT_TRUE(Eventually([&] { return SentCount() >= 2; }));
    const auto closings = [&] {
        const auto m = src_->LockedMessages();
        return std::count(m.begin(), m.end(), Port() + ": Closed ");
    };
    src_->CheckConnection(); // open, no errors: left alone
    EXPECT_EQ(closings(), 0);

    // More than 64 failed requests: stopped and started again.
    src_->Stop();
    src_->LoopTime = 0;
    for (int i = 0; i < 80; ++i)
        sim_.AddFault({TVm4Fault::Refuse, "01"});
    src_->Start();
    ASSERT_TRUE(Eventually([&] { return Errors() > 64; }, 5000));
    src_->CheckConnection();
    EXPECT_TRUE(src_->IsRunning());
    EXPECT_EQ(closings(), 2);
    src_->Stop();
}

// A line that hangs up fails every request until the source is restarted; each failure
// reads as one sentence with its reason, the system's text once (COM) or the driver's
// status text (USB).
TEST_P(Polling, LineGoneIsAReadErrorThenWriteErrors)
{
    src_->SubType = "ZIV8";
    Enable({0});
    sim_.AddFault({TVm4Fault::HangUp});
    src_->Start();
    ASSERT_TRUE(Eventually([&] { return Errors() >= 3; }));
    src_->Stop();
    const std::string reason = GetParam() == Line::Com
        ? "The request could not be performed because of an I/O device error."
        : "General IO Error";
    // Oldest first: the opening, then the first exchange, whose answer never came.
    auto messages = src_->LockedMessages();
    std::reverse(messages.begin(), messages.end());
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[1], Port() + ": >01W1E9 -> Read error: " + reason);
    // The next frames cannot go out at all.
    EXPECT_EQ(messages[2], Port() + ": >01W1E9 -> Write error: " + reason);
    EXPECT_EQ(src_->LockedStatusText(), "Write error: " + reason);
}

// When the line dies every request fails, the alarm request of a VM4 too; the status must
// stay red throughout instead of turning clear at each failing alarm request.
TEST_P(Polling, DeadLineOfAVm4StaysRed)
{
    sim_.SetCounter(1, 7, 0);
    Enable({0, 1, 2, 3});
    src_->LoopTime = 0;
    src_->Start();
    ASSERT_TRUE(Eventually([&] { return Channel(0).Count == 7; }));
    ASSERT_EQ(src_->LockedStatusText(), "");

    sim_.AddFault({TVm4Fault::HangUp});
    ASSERT_TRUE(Eventually([&] { return !src_->LockedStatusText().empty(); }, 6000));
    const std::uint32_t errors = Errors();
    // Several passes over the five requests, alarm requests among them.
    int samples = 0;
    const auto until = Clock::now() + milliseconds(600);
    while (Clock::now() < until) {
        const std::string status = src_->LockedStatusText();
        ASSERT_FALSE(status.empty()) << "after " << samples << " samples";
        ++samples;
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_GE(Errors(), errors + 10);
    EXPECT_TRUE(HasMessage(*src_, Port() + ": >01SB4 -> " + src_->LockedStatusText()));
    src_->Stop();
}

TEST(SourceOpen, Failures)
{
    testutil::TempDir dir;
    ScopedEnv map("ZIV_PORT_MAP", dir.str());
    ScopedEnv lib("ZIV_LIB_FTD2XX", kStandIn);
    ScopedEnv scenario("ZIV_FTD2XX_SCENARIO", dir.file("ftdi.txt"));
    TVm4Simulator sim;
    sim.Start("COM5");
    testutil::writeFile(dir.file("ftdi.txt"), "VM4 stand-in\t" + sim.DevicePath() + "\n");
    ASSERT_EQ(symlink("/dev/null", dir.file("COM7").c_str()), 0);

    struct Row {
        const char* port;
        const char* status;
    } rows[] = {
        {"COM9", "COM9: Failed to open. The system cannot find the file specified."},
        // Linked to something that is no serial line: that is the reason, not "internal error".
        {"COM7", "COM7: Failed to open. The specified device name is invalid."},
        // Not a device number: not device 0 either.
        {"USBX", "USBX: Failed to open. Device Not Found"},
        {"USB", "USB: Failed to open. Device Not Found"},
        {"USB7", "USB7: Failed to open. Device Not Found"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.port);
        TZivSource src;
        src.Folder = dir.str() + "/";
        src.PortName = r.port;
        src.Channels[0].Enabled = true;
        src.Start();
        EXPECT_FALSE(src.IsRunning());
        EXPECT_EQ(src.Handle, nullptr);
        EXPECT_EQ(src.LockedStatusText(), r.status);
        EXPECT_EQ(src.LockedMessages(), std::vector<std::string>{r.status});
        const std::string log = testutil::readFile(dir.file(std::string(r.port) + "-VM4.log"));
        EXPECT_NE(log.find(std::string("\t") + r.status + "\r\n"), std::string::npos);
    }
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(sim.Received().empty());

    // A lower-case name is a USB port too.
    TZivSource usb;
    usb.Folder = dir.str() + "/";
    usb.PortName = "usb0";
    usb.Start();
    EXPECT_TRUE(usb.IsRunning()) << usb.LockedStatusText();
    usb.Stop();
}

TEST(SourceOpen, WithoutTheFtdiLibrary)
{
    testutil::TempDir dir;
    ScopedEnv lib("ZIV_LIB_FTD2XX", dir.file("libftd2xx.so"));
    ASSERT_FALSE(IsFtdiLoaded());
    TZivSource src;
    src.Folder = dir.str() + "/";
    src.PortName = "USB0";
    src.Start();
    EXPECT_FALSE(src.IsRunning());
    EXPECT_EQ(src.FtStatus, 7u);
    EXPECT_EQ(src.LockedStatusText(), "USB0: Failed to open. D2XX driver is not installed");
}

TEST(FtdiNames, DeviceNumbersAndStatusTexts)
{
    struct Row {
        const char* name;
        int number;
    } rows[] = {{"USB0", 0}, {"usb1", 1}, {"USB12", 12}, {"USB01", 1}, {"USBX", -1}, {"USB", -1},
                {"USB-1", -1}, {"USB+1", -1}, {"USB1X", -1}, {"USB 1", -1}, {"XUSB1", -1}};
    for (const auto& r : rows)
        EXPECT_EQ(FtDeviceNumber(r.name), r.number) << r.name;

    const char* texts[] = {"",
                           "Invalid Handle",
                           "Device Not Found",
                           "Device Not Opened",
                           "General IO Error",
                           "Insufficient Resources",
                           "Invalid Parameter",
                           "D2XX driver is not installed",
                           "unknown error"};
    for (FT_STATUS s = 0; s < 9; ++s)
        EXPECT_EQ(FtStatusText(s), texts[s]) << s;
    EXPECT_EQ(FtStatusText(18), "unknown error");
}

// Reads from an FTDI device never wait beyond their time-out, even on a silent device.
TEST(FtdiTransport, ReadsKeepTheirDeadline)
{
    testutil::TempDir dir;
    ScopedEnv map("ZIV_PORT_MAP", dir.str());
    ScopedEnv lib("ZIV_LIB_FTD2XX", kStandIn);
    ScopedEnv scenario("ZIV_FTD2XX_SCENARIO", dir.file("ftdi.txt"));
    TVm4Simulator sim;
    sim.Start("COM5");
    sim.SetCounter(1, 0x1234, 0);
    testutil::writeFile(dir.file("ftdi.txt"), "VM4 stand-in\t" + sim.DevicePath() + "\n");

    TFtdiTransport line;
    line.Open("USB0");
    line.Configure(TSerialSettings{});
    EXPECT_EQ(line.LastStatus(), 0u);

    const std::string frame = ">01W1E9\r";
    sim.AddFault({TVm4Fault::Split, "", 150});
    ASSERT_EQ(line.Write(frame.data(), frame.size()), frame.size());
    line.SetTimeout(1500);
    char buf[32];
    EXPECT_EQ(line.Read(buf, 12), 12u);
    EXPECT_EQ(std::string(buf, 12), "A000012348A\r");

    sim.AddFault({TVm4Fault::Silent});
    line.Write(frame.data(), frame.size());
    line.SetTimeout(200);
    auto t0 = Clock::now();
    EXPECT_EQ(line.Read(buf, sizeof buf), 0u);
    EXPECT_GE(Clock::now() - t0, milliseconds(190));
    EXPECT_LT(Clock::now() - t0, milliseconds(1000));

    line.SetTimeout(0);
    t0 = Clock::now();
    EXPECT_EQ(line.Read(buf, sizeof buf), 0u);
    EXPECT_LT(Clock::now() - t0, milliseconds(100));
    line.Close();
    EXPECT_FALSE(line.IsOpen());
    EXPECT_THROW(line.Read(buf, 1), EFtdiError);
}

// Waiting for an answer ends with its first byte, not at the end of a sleep or of the time
// given; a silent line keeps the wait to its time. A purge drops what was waited for, also
// the byte the FTDI line read ahead while it waited.
TEST(LineWaits, EndWithTheFirstByte)
{
    testutil::TempDir dir;
    ScopedEnv map("ZIV_PORT_MAP", dir.str());
    ScopedEnv lib("ZIV_LIB_FTD2XX", kStandIn);
    ScopedEnv scenario("ZIV_FTD2XX_SCENARIO", dir.file("ftdi.txt"));
    TVm4Simulator sim;
    sim.Start("COM5");
    sim.SetCounter(1, 0x1234, 0);
    testutil::writeFile(dir.file("ftdi.txt"), "VM4 stand-in\t" + sim.DevicePath() + "\n");
    TSerialPort com;
    com.Open("COM5");
    TFtdiTransport usb;
    usb.Open("USB0");
    usb.Configure(TSerialSettings{});
    const std::string frame = ">01W1E9\r";
    for (ISerialTransport* line : std::initializer_list<ISerialTransport*>{&com, &usb}) {
        SCOPED_TRACE(line == &com ? "COM" : "USB");
        line->SetTimeout(0);
        auto t0 = Clock::now();
        EXPECT_FALSE(line->WaitForData(150));
        EXPECT_GE(Clock::now() - t0, milliseconds(140));

        sim.AddFault({TVm4Fault::Split, "", 300});
        ASSERT_EQ(line->Write(frame.data(), frame.size()), frame.size());
        t0 = Clock::now();
        EXPECT_TRUE(line->WaitForData(2000));
        EXPECT_LT(Clock::now() - t0, milliseconds(250)); // the first piece, not the second
        char buf[32];
        const std::size_t first = line->Read(buf, sizeof buf);
        EXPECT_GE(first, 1u);
        EXPECT_LT(first, 12u);
        EXPECT_TRUE(line->WaitForData(2000));
        EXPECT_EQ(line->Read(buf + first, sizeof buf - first), 12u - first);
        EXPECT_EQ(std::string(buf, 12), "A000012348A\r");

        ASSERT_EQ(line->Write(frame.data(), frame.size()), frame.size());
        EXPECT_TRUE(line->WaitForData(2000));
        std::this_thread::sleep_for(milliseconds(50));
        line->Purge();
        EXPECT_EQ(line->Read(buf, sizeof buf), 0u);
    }
}

// A line that takes nothing more: a pseudo-terminal whose far end never reads. Fill() stuffs
// its buffers through a second descriptor, opened before the line is taken for exclusive use.
class TStuckLine {
public:
    explicit TStuckLine(const std::string& link)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = ptsname(master_);
        filler_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        tcgetattr(filler_, &tio);
        cfmakeraw(&tio);
        tcsetattr(filler_, TCSANOW, &tio);
        if (symlink(path_.c_str(), link.c_str()) != 0)
            throw std::runtime_error("cannot link " + link);
    }
    ~TStuckLine()
    {
        ::close(filler_);
        ::close(master_);
    }
    const std::string& Path() const { return path_; }
    // Writes until the line takes nothing more, also after the kernel has moved what it could.
    void Fill()
    {
        const std::string block(4096, 'x');
        for (int round = 0; round < 50; ++round) {
            int taken = 0;
            while (::write(filler_, block.data(), block.size()) > 0)
                ++taken;
            if (taken == 0 && round > 0)
                return;
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

private:
    int master_ = -1;
    int filler_ = -1;
    std::string path_;
};

// A write to a line that takes nothing more ends at its deadline with what went out, on a COM
// port and on an FTDI device alike, instead of waiting for ever.
TEST(LineWrites, StuckLineEndsAtTheDeadline)
{
    testutil::TempDir dir;
    ScopedEnv map("ZIV_PORT_MAP", dir.str());
    ScopedEnv lib("ZIV_LIB_FTD2XX", kStandIn);
    ScopedEnv scenario("ZIV_FTD2XX_SCENARIO", dir.file("ftdi.txt"));
    TStuckLine stuck(dir.file("COM4"));
    testutil::writeFile(dir.file("ftdi.txt"), "Stuck adapter\t" + stuck.Path() + "\n");
    const std::string frame = ">01W1E9\r";

    {
        TSerialPort port;
        port.Open("COM4");
        stuck.Fill();
        const auto t0 = Clock::now();
        EXPECT_LT(port.Write(frame.data(), frame.size()), frame.size());
        const auto spent = Clock::now() - t0;
        EXPECT_GE(spent, milliseconds(150)); // 10 ms per byte + 100 ms
        EXPECT_LT(spent, milliseconds(1500));
    }
    {
        TFtdiTransport line;
        line.Open("USB0");
        line.Configure(TSerialSettings{}); // purges: fill afterwards
        stuck.Fill();
        const auto t0 = Clock::now();
        EXPECT_LT(line.Write(frame.data(), frame.size()), frame.size());
        EXPECT_EQ(line.LastStatus(), 0u);
        EXPECT_LT(Clock::now() - t0, milliseconds(5000));
    }
}

} // namespace
