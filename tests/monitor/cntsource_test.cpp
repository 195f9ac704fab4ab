// Counting sources without a device: channel records, the outcome of finished requests,
// the request list, the log file, the messages and the settings keys.
#include "cntsource.h"
#include "cntthread.h"
#include "clock.h"
#include "datetime.h"
#include "inifile.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class ZivSource : public ::testing::Test {
protected:
    ZivSource()
    {
        src_.Folder = dir_.str() + "/";
        src_.PortName = "COM5";
    }
    void Enable(std::initializer_list<int> channels)
    {
        for (int i : channels)
            src_.Channels[static_cast<std::size_t>(i)].Enabled = true;
    }
    // A request as the polling thread leaves it after one answer.
    template <typename R, typename... A>
    static std::unique_ptr<R> Answered(const std::string& answer, A... args)
    {
        auto r = std::make_unique<R>(args...);
        r->ProcessAnswer(answer);
        return r;
    }
    std::vector<std::string> LogLines()
    {
        return SplitLines(testutil::readFile(dir_.file("COM5-VM4.log")));
    }
    static std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
        return lines;
    }

    testutil::TempDir dir_;
    TZivSource src_;
};

TEST_F(ZivSource, NewSourceDefaults)
{
    EXPECT_EQ(src_.SubType, "VM4");
    EXPECT_EQ(src_.SourceType, "ZIV");
    EXPECT_EQ(src_.LoopTime, 500);
    EXPECT_TRUE(src_.DeviceView);
    EXPECT_FALSE(src_.LogTransactions);
    EXPECT_FALSE(src_.IsRunning());
    EXPECT_EQ(src_.GetName(), "COM5-VM4");
    struct Row {
        int index;
        const char* name;
        bool enters;
    } rows[] = {{0, "Porte1", true}, {1, "Porte1", false}, {2, "Porte2", true}, {63, "Porte32", false}};
    for (const auto& r : rows) {
        const TCountingChannel& c = src_.Channels[static_cast<std::size_t>(r.index)];
        EXPECT_EQ(c.Index, r.index);
        EXPECT_EQ(c.Name, r.name);
        EXPECT_EQ(c.Enters, r.enters);
        EXPECT_EQ(c.Type, 'D');
        EXPECT_EQ(c.Count, -1);
        EXPECT_FALSE(c.Enabled || c.Changed || c.Alarm || c.Divide2);
    }
}

TEST_F(ZivSource, EnabledChannelsInIndexOrder)
{
    Enable({9, 2, 40});
    EXPECT_EQ(src_.LockedChannelCount(), 3);
    TCountingChannel c;
    src_.LockedGetChannel(0, c);
    EXPECT_EQ(c.Index, 2);
    src_.LockedGetChannel(2, c);
    EXPECT_EQ(c.Index, 40);
    for (int bad : {3, -1}) {
        try {
            src_.LockedGetChannel(bad, c);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Wrong channel index " + std::to_string(bad));
        }
    }
}

TEST_F(ZivSource, CountsAndAlarmsMarkChanges)
{
    Enable({0, 1, 3});
    const TDateTime t1 = EncodeDateTime(2026, 12, 12, 10, 0, 0, 0);
    ScopedFixedClock clock(t1);
    std::lock_guard lock(src_.LogLock);

    src_.SetCount(3, 17);
    src_.SetCount(1, 5);
    EXPECT_TRUE(src_.HasChanges());
    TCountingChannel c;
    ASSERT_TRUE(src_.GetChangedChannel(c)); // lowest Index first
    EXPECT_EQ(c.Index, 1);
    EXPECT_EQ(c.Count, 5);
    EXPECT_EQ(c.LastChange, t1);
    ASSERT_TRUE(src_.GetChangedChannel(c));
    EXPECT_EQ(c.Index, 3);
    EXPECT_FALSE(src_.GetChangedChannel(c));
    EXPECT_FALSE(src_.HasChanges());

    // The same count again is no change.
    clock.Set(t1 + 1.0 / 24);
    src_.SetCount(3, 17);
    EXPECT_FALSE(src_.HasChanges());
    EXPECT_EQ(src_.Channels[3].LastChange, t1);

    // One character per channel from channel 0; disabled channels take the alarm too but
    // are not handed out; anything past 64 characters is ignored.
    std::string alarms = "0102";
    alarms += std::string(60, '0') + "1";
    src_.SetAlarms(alarms);
    EXPECT_TRUE(src_.Channels[1].Alarm);
    EXPECT_TRUE(src_.Channels[3].Alarm);
    EXPECT_FALSE(src_.Channels[2].Alarm);
    EXPECT_FALSE(src_.Channels[0].Alarm);
    EXPECT_TRUE(src_.Channels[3].Changed);
    EXPECT_EQ(src_.Channels[3].LastChange, t1 + 1.0 / 24);
    ASSERT_TRUE(src_.GetChangedChannel(c));
    EXPECT_EQ(c.Index, 1);
    ASSERT_TRUE(src_.GetChangedChannel(c));
    EXPECT_EQ(c.Index, 3);
    EXPECT_FALSE(src_.GetChangedChannel(c)); // channel 2 is disabled

    // Clearing an alarm is a change; a shorter text leaves the rest alone.
    src_.SetAlarms("00");
    EXPECT_FALSE(src_.Channels[1].Alarm);
    EXPECT_TRUE(src_.Channels[1].Changed);
    EXPECT_TRUE(src_.Channels[3].Alarm);
}

TEST_F(ZivSource, RequestsForEnabledChannels)
{
    struct Row {
        const char* subType;
        std::vector<int> channels;
        std::vector<std::pair<int, std::string>> requests; // Index, CommandText
    } rows[] = {
        {"VM4", {0, 1, 2, 3}, {{0, ">01W1E9"}, {1, ">01w109"}, {2, ">01W2EA"}, {3, ">01w20A"}, {0, ">01SB4"}}},
        // Another type: the same counter requests, no alarm request.
        {"ZIV8", {5, 62}, {{5, ">01w30B"}, {62, ">01W321D"}}},
        {"ZIV8", {}, {}},
        {"VM4", {}, {{0, ">01SB4"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.subType) + " " + std::to_string(r.channels.size()));
        TZivSource src;
        src.Folder = dir_.str() + "/";
        src.PortName = "COM5";
        src.SubType = r.subType;
        src.IsVm4 = src.SubType == "VM4";
        for (int i : r.channels) {
            src.Channels[static_cast<std::size_t>(i)].Enabled = true;
            src.Channels[static_cast<std::size_t>(i)].Enters = false; // plays no part
        }
        TRequestList list;
        src.BuildRequests(list);
        ASSERT_EQ(list.Count(), static_cast<int>(r.requests.size()));
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_EQ(list.Items(i)->Index, r.requests[static_cast<std::size_t>(i)].first);
            EXPECT_EQ(list.Items(i)->CommandText, r.requests[static_cast<std::size_t>(i)].second);
        }
    }
    // Each request is logged as it is added.
    const std::string log = testutil::readFile(dir_.file("COM5-VM4.log"));
    EXPECT_NE(log.find("\tCOM5: >01W1E9 added to request list\r\n"), std::string::npos);
    EXPECT_NE(log.find("\tCOM5: >01SB4 added to request list\r\n"), std::string::npos);
}

TEST(CountingThread, PauseBetweenRequests)
{
    struct Row {
        int loopTime, count, pause;
    } rows[] = {
        {500, 5, 10},  {500, 2, 150}, {500, 1, 400}, {500, 4, 25}, {500, 3, 66},
        {500, 0, 10},  {300, 4, 10},  {100, 3, 10},  {530, 5, 10}, {560, 5, 12},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TCountingThread::PauseFor(r.loopTime, r.count), r.pause) << r.loopTime << "/" << r.count;
}

TEST_F(ZivSource, FinishedRequestsUpdateChannelsAndStatus)
{
    Enable({0, 1});
    src_.LogTransactions = true;

    // "A" + "0000002A" + checksum: 48*6 + 50 + 65 = 403 = 0x193.
    auto enter = Answered<TZivEnterRequest>("A0000002A93\r", 0, 1);
    src_.OnRequestDone(*enter);
    TCountingChannel c;
    ASSERT_TRUE(src_.LockedGetChangedChannel(c));
    EXPECT_EQ(c.Count, 42);
    EXPECT_EQ(src_.LockedStatusText(), "");

    // A refusal is an error: status text, error count, no value.
    auto refused = Answered<TZivExitRequest>("N00\r", 1, 1);
    src_.OnRequestDone(*refused);
    EXPECT_EQ(src_.LockedStatusText(), "Power breakdown detected");
    EXPECT_EQ(src_.ErrorCount, 1u);
    EXPECT_EQ(src_.Channels[1].Count, -1);

    // "N22" leaves no error text but carries no count either: the channel keeps its count.
    auto silent = Answered<TZivEnterRequest>("N22\r", 0, 1);
    ASSERT_EQ(silent->ErrorText, "");
    src_.OnRequestDone(*silent);
    EXPECT_EQ(src_.LockedStatusText(), ""); // the exchange itself went well
    EXPECT_EQ(src_.Channels[0].Count, 42);
    EXPECT_FALSE(src_.LockedHasChanges());
    EXPECT_EQ(src_.ErrorCount, 1u);

    // A silent refusal of the alarm request leaves the alarms as they were.
    auto alarms = Answered<TZivAlarmRequest>("A1061\r"); // "10": 49 + 48 = 0x61
    ASSERT_EQ(alarms->ErrorText, "");
    src_.OnRequestDone(*alarms);
    EXPECT_TRUE(src_.Channels[0].Alarm);
    alarms->ProcessAnswer("N22\r");
    src_.OnRequestDone(*alarms);
    EXPECT_TRUE(src_.Channels[0].Alarm);

    // A reset answer changes no channel.
    auto reset = Answered<TZivResetRequest>("A\r");
    src_.LockedGetChangedChannel(c);
    src_.OnRequestDone(*reset);
    EXPECT_FALSE(src_.LockedHasChanges());

    // Every finished request becomes a message, newest first, and (here) a log line.
    const std::vector<std::string> expected = {
        "COM5: >01YBA -> A",
        "COM5: >01SB4 -> N22",
        "COM5: >01SB4 -> A1061",
        "COM5: >01W1E9 -> N22",
        "COM5: >01w109 -> Power breakdown detected",
        "COM5: >01W1E9 -> A0000002A93",
    };
    EXPECT_EQ(src_.LockedMessages(), expected);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].substr(lines[1].find('\t') + 1), "COM5: >01w109 -> Power breakdown detected");
}

// A failing alarm request of a VM4 counts as an error but leaves the status as it was: it
// neither turns a healthy line red nor shows a dead line healthy between two failing counter
// requests. Another type's failing alarm request is an ordinary error.
TEST_F(ZivSource, FailedAlarmRequestOfAVm4LeavesTheStatusAsItWas)
{
    struct Row {
        const char* subType;
        const char* before; // answer of the counter request just before
        const char* status; // status after the failing alarm request
    } rows[] = {
        {"VM4", "A0000002A93\r", ""},
        {"VM4", "N00\r", "Power breakdown detected"},
        {"VM4", "N01\r", "Unknown command >01W1E9"},
        {"ZIV8", "A0000002A93\r", "Bad CS >01SB4"},
        {"ZIV8", "N00\r", "Bad CS >01SB4"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.subType) + " after " + r.before);
        TZivSource src;
        src.Folder = dir_.str() + "/";
        src.PortName = "COM5";
        src.SubType = r.subType;
        src.Channels[0].Enabled = true;
        auto counter = Answered<TZivEnterRequest>(r.before, 0, 1);
        src.OnRequestDone(*counter);
        const std::uint32_t errorsBefore = src.ErrorCount;
        auto alarms = Answered<TZivAlarmRequest>("N02\r");
        src.OnRequestDone(*alarms);
        EXPECT_EQ(src.LockedStatusText(), r.status);
        EXPECT_EQ(src.ErrorCount, errorsBefore + 1);
        // The next good answer clears the status whatever came before.
        auto good = Answered<TZivAlarmRequest>("A1061\r");
        src.OnRequestDone(*good);
        EXPECT_EQ(src.LockedStatusText(), "");
    }
}

TEST_F(ZivSource, LogLines)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 3, 7, 9, 5, 4, 0));
    src_.Log("first");
    src_.Log("second");
    EXPECT_EQ(testutil::readFile(dir_.file("COM5-VM4.log")), "07/03/26 09:05:04\tfirst\r\n07/03/26 09:05:04\tsecond\r\n");

    // An unreachable folder loses the line quietly.
    src_.Folder = dir_.file("missing") + "/";
    EXPECT_NO_THROW(src_.Log("lost"));

    // A port name cannot lead the log file out of its folder.
    src_.Folder = dir_.str() + "/";
    src_.PortName = "../COM5";
    src_.Log("kept here");
    EXPECT_EQ(testutil::readFile(dir_.file(".._COM5-VM4.log")), "07/03/26 09:05:04\tkept here\r\n");
}

// The monitor's folder shared by the suite's accounts (2775, group 3000): a source log 1001 left
// before the group was set (0644) is the group's once 1001 next writes it, and 1002's lines go
// into it; one 1001 makes under umask 000 is the group's but never writable by others.
TEST_F(ZivSource, ASourceLogIsTheGroupsOnceItsOwnerWritesItAndNeverWritableByOthers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other accounts";
    testutil::ScopedEnv group("ZIV_SUITE_GROUP", "3000");
    ::chmod(dir_.str().c_str(), 0755);
    struct Case {
        const char* Name;
        mode_t Umask;
        bool Left;
    } cases[] = {{"left 0644 before the group", 022, true}, {"made under umask 000", 0, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = dir_.file("vamo" + std::to_string(++n)), log = folder + "/COM5-VM4.log";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, 3000), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
        if (c.Left) {
            testutil::writeFile(log, "");
            ASSERT_EQ(::chown(log.c_str(), 1001, 1001), 0);
            ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
        }
        src_.Folder = folder + "/";
        for (uid_t uid : {1001u, 1002u})
            EXPECT_EQ(testutil::RunAsAccount(uid, uid, {3000},
                                             [&] {
                                                 ::umask(c.Umask);
                                                 src_.Log("line of " + std::to_string(uid));
                                                 return 0;
                                             }),
                      0);
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(st.st_gid, 3000u);
        const std::string text = testutil::readFile(log);
        EXPECT_NE(text.find("\tline of 1001\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\tline of 1002\r\n"), std::string::npos) << text;
    }
}

TEST_F(ZivSource, MessagesKeepTheNewest128)
{
    for (int i = 0; i < 130; ++i)
        src_.AddMessage("m" + std::to_string(i));
    const auto messages = src_.LockedMessages();
    ASSERT_EQ(messages.size(), 128u);
    EXPECT_EQ(messages.front(), "m129");
    EXPECT_EQ(messages.back(), "m2");
}

TEST_F(ZivSource, SettingsRoundTrip)
{
    const std::string file = dir_.file("vamo_device.ini");
    src_.PortName = "USB1";
    src_.SubType = "ZIV16";
    src_.LoopTime = 750;
    src_.DeviceView = false;
    src_.Channels[0].Enabled = true;
    src_.Channels[0].Name = "Entree";
    src_.Channels[5].Divide2 = true;
    src_.Channels[5].Type = 'X';
    src_.Channels[5].Enters = true;
    src_.Channels[0].Count = 99; // not a setting
    ASSERT_TRUE(src_.SaveSettingsToFile(file, "Device0"));

    const std::string text = testutil::readFile(file);
    const std::string head = "[Device0]\r\nSourceType=ZIV\r\nLoopTime=750\r\nDeviceView=0\r\nSerialPort=USB1\r\n"
                             "ZivSubType=ZIV16\r\n00_Enabled=1\r\n00_Name=Entree\r\n00_Enters=1\r\n00_Type=D\r\n"
                             "00_Divide2=0\r\n01_Enabled=0\r\n01_Name=Porte1\r\n01_Enters=0\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("05_Enters=1\r\n05_Type=X\r\n05_Divide2=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("63_Divide2=0"), std::string::npos);
    EXPECT_EQ(TCountingSource::ReadSourceType(file, "Device0"), "ZIV");
    EXPECT_EQ(TCountingSource::ReadSourceType(file, "Device1"), "");

    TZivSource back;
    back.Channels[0].Count = 7;
    ASSERT_TRUE(back.LoadSettingsFromFile(file, "Device0"));
    EXPECT_EQ(back.PortName, "USB1");
    EXPECT_EQ(back.SubType, "ZIV16");
    EXPECT_EQ(back.LoopTime, 750);
    EXPECT_TRUE(back.DeviceView); // always true once loaded
    EXPECT_TRUE(back.Channels[0].Enabled);
    EXPECT_EQ(back.Channels[0].Name, "Entree");
    EXPECT_EQ(back.Channels[0].Count, 7); // reading touches only the settings
    EXPECT_EQ(back.Channels[5].Type, 'X');
    EXPECT_TRUE(back.Channels[5].Divide2);
    EXPECT_TRUE(back.Channels[5].Enters);
    EXPECT_FALSE(back.Channels[1].Enters);

    // Missing keys take their defaults.
    TZivSource empty;
    ASSERT_TRUE(empty.LoadSettingsFromFile(file, "Device9"));
    EXPECT_EQ(empty.PortName, "COM1");
    EXPECT_EQ(empty.SubType, "VM4");
    EXPECT_EQ(empty.LoopTime, 500);
    EXPECT_TRUE(empty.Channels[1].Enters);
    EXPECT_EQ(empty.Channels[7].Name, "Porte4");
}

TEST_F(ZivSource, SettingsWriteFailureIsLogged)
{
    testutil::ChangeDir cd(dir_.path());
    const std::string file = dir_.file("no-such-folder/vamo_device.ini");
    EXPECT_FALSE(src_.SaveSettingsToFile(file, "Device0"));
    const std::string debug = testutil::readFile(dir_.file("debug.txt"));
    EXPECT_NE(debug.find("\tError writing data to " + file + " : "), std::string::npos) << debug;
}

} // namespace
