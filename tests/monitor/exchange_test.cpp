// Exchanges with the concentrator simulator over a pseudo-terminal reached through the
// port map, the way the polling side talks to a COM port.
#include "serialport.h"
#include "testutil.h"
#include "vm4sim.h"
#include "zivrequest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One exchange: drop old bytes, send the frame, gather bytes until the answer's CR or the
// request's deadline, then let the request check the answer. Returns false on time-out.
bool Exchange(ISerialTransport& port, TRequest& req, std::string& pending)
{
    pending.clear();
    port.Purge();
    EXPECT_EQ(port.Write(req.Command.data(), req.Command.size()), req.Command.size());
    port.SetTimeout(0);
    const auto deadline = Clock::now() + std::chrono::milliseconds(req.AnswerTimeout());
    char buf[255];
    while (Clock::now() < deadline) {
        const std::size_t n = port.Read(buf, sizeof buf);
        if (n > 0) {
            pending.append(buf, n);
            if (auto answer = TakeAnswer(pending)) {
                req.ProcessAnswer(*answer);
                return true;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

using testutil::ScopedEnv;

class ZivExchange : public ::testing::Test {
protected:
    ZivExchange() : env_("ZIV_PORT_MAP", dir_.str())
    {
        sim_.Start("COM7");
        port_.Open("COM7");
    }

    testutil::TempDir dir_;
    ScopedEnv env_;
    TVm4Simulator sim_;
    TSerialPort port_;
    std::string pending_;
};

TEST_F(ZivExchange, CountersAlarmsAndReset)
{
    sim_.SetCounter(3, 0x1234, 0xABCDEF);
    sim_.SetAlarms("00100000");

    TZivEnterRequest enter(4, 3);
    ASSERT_TRUE(Exchange(port_, enter, pending_));
    EXPECT_EQ(enter.ErrorText, "");
    EXPECT_EQ(enter.Value, 4660);

    TZivExitRequest exit(5, 3);
    ASSERT_TRUE(Exchange(port_, exit, pending_));
    EXPECT_EQ(exit.Value, 0xABCDEF);

    TZivAlarmRequest alarm;
    ASSERT_TRUE(Exchange(port_, alarm, pending_));
    EXPECT_EQ(alarm.ErrorText, "");
    EXPECT_EQ(alarm.Data, "00100000");

    TZivResetRequest reset;
    ASSERT_TRUE(Exchange(port_, reset, pending_));
    EXPECT_EQ(reset.ErrorText, "");
    EXPECT_EQ(sim_.ResetCount(), 1);
    ASSERT_TRUE(Exchange(port_, enter, pending_));
    EXPECT_EQ(enter.Value, 0);
    EXPECT_TRUE(enter.Answered);

    const std::vector<std::string> sent = {">01W3EB", ">01w30B", ">01SB4", ">01YBA", ">01W3EB"};
    EXPECT_EQ(sim_.Received(), sent);
}

TEST_F(ZivExchange, RefusalsReachTheRequestAsErrors)
{
    struct Row {
        const char* code;
        const char* error;
    } rows[] = {
        {"00", "Power breakdown detected"},
        {"01", "Unknown command >01W1E9"},
        {"02", "Bad CS >01W1E9"},
        {"21", "Number of parameters wrong >01W1E9"},
        {"22", ""},
        {"45", "Unknown error N45"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        sim_.AddFault({TVm4Fault::Refuse, r.code});
        TZivEnterRequest req(0, 1);
        ASSERT_TRUE(Exchange(port_, req, pending_));
        EXPECT_EQ(req.ErrorText, r.error);
        EXPECT_FALSE(req.Answered);
    }
}

TEST_F(ZivExchange, DeviceChecksTheFrameChecksum)
{
    sim_.SetCounter(1, 5, 6);
    TZivEnterRequest req(0, 1);
    req.Command = ">01W1E8\r"; // one off
    req.CommandText = ">01W1E8";
    ASSERT_TRUE(Exchange(port_, req, pending_));
    EXPECT_EQ(req.ErrorText, "Bad CS >01W1E8");
    EXPECT_FALSE(req.Answered);
}

TEST_F(ZivExchange, LineFaults)
{
    sim_.SetCounter(1, 0x1234, 0);

    sim_.AddFault({TVm4Fault::BadCS});
    TZivEnterRequest req(0, 1);
    ASSERT_TRUE(Exchange(port_, req, pending_));
    EXPECT_EQ(req.ErrorText, "Bad CS A0000123480");

    sim_.AddFault({TVm4Fault::LowerCS});
    ASSERT_TRUE(Exchange(port_, req, pending_));
    EXPECT_EQ(req.ErrorText, "Bad CS A000012348a");

    // An answer in two pieces is joined.
    sim_.AddFault({TVm4Fault::Split, "", 150});
    ASSERT_TRUE(Exchange(port_, req, pending_));
    EXPECT_EQ(req.ErrorText, "");
    EXPECT_EQ(req.Value, 4660);

    // Bytes after the CR are not part of the answer and do not spoil the next one.
    sim_.AddFault({TVm4Fault::Trailing, "A999"});
    ASSERT_TRUE(Exchange(port_, req, pending_));
    EXPECT_EQ(req.Value, 4660);
    EXPECT_EQ(req.RawAnswer, "A000012348A\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TZivExitRequest next(1, 1);
    ASSERT_TRUE(Exchange(port_, next, pending_));
    EXPECT_EQ(next.ErrorText, "");
    EXPECT_EQ(next.Value, 0);
    EXPECT_EQ(next.RawAnswer, "A0000000080\r");

    // A silent device: no answer before the deadline.
    sim_.AddFault({TVm4Fault::Silent});
    TZivEnterRequest quick(0, 1);
    quick.Timeout = 300;
    const auto t0 = Clock::now();
    EXPECT_FALSE(Exchange(port_, quick, pending_));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(290));
}

TEST_F(ZivExchange, HangUpIsAReadError)
{
    sim_.AddFault({TVm4Fault::HangUp});
    TZivEnterRequest req(0, 1);
    req.Timeout = 2000;
    EXPECT_THROW(Exchange(port_, req, pending_), ESerialError);
}

// A read keeps one deadline across the pieces of an answer: it returns everything that
// arrives in time, and at the deadline only what has come.
TEST_F(ZivExchange, ReadDeadlineSpansPartialReads)
{
    sim_.SetCounter(1, 0x1234, 0);
    sim_.AddFault({TVm4Fault::Split, "", 200});
    TZivEnterRequest req(0, 1);
    port_.Write(req.Command.data(), req.Command.size());
    port_.SetTimeout(1500);
    char buf[12];
    EXPECT_EQ(port_.Read(buf, 12), 12u);
    EXPECT_EQ(std::string(buf, 12), "A000012348A\r");

    sim_.AddFault({TVm4Fault::Silent});
    port_.Write(req.Command.data(), req.Command.size());
    port_.SetTimeout(250);
    const auto t0 = Clock::now();
    EXPECT_EQ(port_.Read(buf, 12), 0u);
    const auto spent = Clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(240));
    EXPECT_LT(spent, std::chrono::milliseconds(1500));
}

TEST_F(ZivExchange, LineSettings)
{
    termios tio{};
    ASSERT_EQ(tcgetattr(port_.Handle(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600)); // opened as 9600 8N1, raw
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u); // a CR stays a CR

    port_.Configure({19200, 7, 'E', 2});
    ASSERT_EQ(tcgetattr(port_.Handle(), &tio), 0);
    // A pseudo-terminal keeps speed and stop bits but always reports 8 bits, no parity.
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));

    EXPECT_THROW(port_.Configure({12345, 8, 'N', 1}), ESerialError);
    EXPECT_THROW(port_.Configure({9600, 8, 'X', 1}), ESerialError);
}

TEST_F(ZivExchange, PortNamesAndExclusiveUse)
{
    TSerialPort other;
    for (const char* name : {"COM0", "COM257", "COM07", "COM", "COM7x", "COM../../etc/passwd", "LPT1"})
        EXPECT_THROW(other.Open(name), ESerialError) << name;
    EXPECT_THROW(other.Open("COM8"), ESerialError); // not in the port map

    EXPECT_EQ(SerialPortNumber("com7"), 7);
    EXPECT_EQ(SerialPortNumber("COM256"), 256);
    EXPECT_EQ(SerialPortPath("COM7"), dir_.str() + "/COM7");

    // Another (unprivileged) process cannot open the line while we hold it. Root ignores
    // exclusive mode, so the child drops its privileges first.
    chmod(sim_.DevicePath().c_str(), 0666);
    chmod(dir_.str().c_str(), 0755);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        TSerialPort again;
        try {
            again.Open("COM7");
            _exit(0);
        } catch (const ESerialError& e) {
            _exit(e.Code == EBUSY ? 1 : 20 + (e.Code & 0x3F));
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    // A line this account may not open is said in the suite's words for the cause.
    port_.Close();
    chmod(sim_.DevicePath().c_str(), 0600);
    const pid_t denied = fork();
    ASSERT_GE(denied, 0);
    if (denied == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        try {
            TSerialPort again;
            again.Open("COM7");
            _exit(1);
        } catch (const ESerialError& e) {
            _exit(std::string(e.what()) == "COM7: Access is denied." ? 0 : 2);
        }
    }
    waitpid(denied, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(sim_.DevicePath().c_str(), 0666);

    // Once closed, it opens again.
    EXPECT_NO_THROW(other.Open("com7"));
}

// The simulator as a separate program, as the demo runs it.
TEST(Vm4Program, ServesAScriptOnAPort)
{
    testutil::TempDir dir;
    ScopedEnv env("ZIV_PORT_MAP", dir.str());
    testutil::writeFile(dir.file("script.txt"), "counter 5 0 258\r\nfault refuse 00\r\n");
    const std::string exe = std::string(ZIV_BINARY_DIR) + "/sim/vm4sim";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string script = dir.file("script.txt");
        execl(exe.c_str(), exe.c_str(), "--port", "COM6", "--script", script.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr); // "COM6 /dev/pts/N": the link is ready
    EXPECT_EQ(std::string(line).rfind("COM6 /dev/pts/", 0), 0u) << line;

    TSerialPort port;
    port.Open("COM6");
    std::string pending;
    TZivExitRequest refused(9, 5);
    ASSERT_TRUE(Exchange(port, refused, pending));
    EXPECT_EQ(refused.ErrorText, "Power breakdown detected");
    TZivExitRequest exit(9, 5);
    ASSERT_TRUE(Exchange(port, exit, pending));
    EXPECT_EQ(exit.ErrorText, "");
    EXPECT_EQ(exit.Value, 258);
    port.Close();

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("COM6"))); // link removed on the way out
}

TEST(Vm4Script, ReadsCountersAlarmsAndFaults)
{
    TVm4Simulator sim;
    sim.LoadScript("# demo\r\ncounter 2 100 7\nalarms 0101\nfault refuse 22\n");
    EXPECT_EQ(sim.AnswerFor("01W2EA"), "A000000648A\r"); // "00000064": 48*6+54+52 = 394 = 0x18A
    EXPECT_EQ(sim.AnswerFor("01SB4"), "A0101C2\r");
    EXPECT_EQ(sim.AnswerFor("01SB5"), "N02\r");
    EXPECT_EQ(sim.AnswerFor("01XB9"), "N01\r");
    EXPECT_THROW(sim.LoadScript("counter 33 1 1\n"), std::runtime_error);
    EXPECT_THROW(sim.LoadScript("fault nonsense\n"), std::runtime_error);
}

} // namespace
