// The FTDI binding over the stand-in library: reference counting, a library lacking an
// entry, the description buffer, and the data path to the concentrator simulator.
#include "ftdi_d2xx.h"
#include "syserror.h"
#include "testutil.h"
#include "vm4sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

const std::string kStandIn = std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so";
const std::string kPartial = std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx_partial.so";

class FtdiBinding : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Ftd2xxRefCount(), 0);
        setenv("ZIV_LIB_FTD2XX", kStandIn.c_str(), 1);
        setenv("ZIV_FTD2XX_SCENARIO", dir_.file("ftdi.txt").c_str(), 1);
        unsetenv("ZIV_PORT_MAP");
    }
    void TearDown() override
    {
        while (Ftd2xxRefCount() > 0)
            UnloadFtd2xx();
        unsetenv("ZIV_LIB_FTD2XX");
        unsetenv("ZIV_FTD2XX_SCENARIO");
        unsetenv("ZIV_PORT_MAP");
    }
    static bool StillMapped(const std::string& path)
    {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    }
    testutil::TempDir dir_;
};

TEST_F(FtdiBinding, ReferenceCount)
{
    EXPECT_FALSE(IsFtdiLoaded());
    EXPECT_EQ(Ftd2xx(), nullptr);
    ASSERT_TRUE(LoadFtd2xx());
    EXPECT_EQ(Ftd2xxRefCount(), 1);
    ASSERT_NE(Ftd2xx(), nullptr);
    EXPECT_NE(Ftd2xx()->FT_Write, nullptr);
    EXPECT_TRUE(LoadFtd2xx());
    EXPECT_EQ(Ftd2xxRefCount(), 2);
    UnloadFtd2xx();
    EXPECT_TRUE(IsFtdiLoaded());
    EXPECT_TRUE(StillMapped(kStandIn));
    UnloadFtd2xx();
    EXPECT_EQ(Ftd2xxRefCount(), 0);
    EXPECT_EQ(Ftd2xx(), nullptr);
    EXPECT_FALSE(StillMapped(kStandIn));
    UnloadFtd2xx(); // one too many: stays at zero
    EXPECT_EQ(Ftd2xxRefCount(), 0);
    {
        TFtd2xxRef ref;
        EXPECT_TRUE(ref.Loaded());
        EXPECT_EQ(Ftd2xxRefCount(), 1);
    }
    EXPECT_EQ(Ftd2xxRefCount(), 0);
}

// A library lacking one entry is not bound at all: nobody can reach a null entry, and a
// later good library binds normally.
TEST_F(FtdiBinding, MissingEntryBindsNothing)
{
    setenv("ZIV_LIB_FTD2XX", kPartial.c_str(), 1);
    EXPECT_FALSE(LoadFtd2xx());
    EXPECT_EQ(GetLastError(), 127u); // the procedure could not be found
    EXPECT_EQ(Ftd2xxRefCount(), 0);
    EXPECT_FALSE(IsFtdiLoaded());
    EXPECT_EQ(Ftd2xx(), nullptr);
    EXPECT_FALSE(StillMapped(kPartial));
    {
        TFtd2xxRef ref;
        EXPECT_FALSE(ref.Loaded());
    }
    EXPECT_EQ(Ftd2xxRefCount(), 0);

    setenv("ZIV_LIB_FTD2XX", dir_.file("absent.so").c_str(), 1);
    EXPECT_FALSE(LoadFtd2xx());
    EXPECT_EQ(GetLastError(), 126u); // the module could not be found
    EXPECT_EQ(Ftd2xxRefCount(), 0);

    setenv("ZIV_LIB_FTD2XX", kStandIn.c_str(), 1);
    EXPECT_TRUE(LoadFtd2xx());
    EXPECT_EQ(Ftd2xxRefCount(), 1);
}

TEST_F(FtdiBinding, CountIsThreadSafe)
{
    ASSERT_TRUE(LoadFtd2xx()); // a long-lived holder, like a running source
    std::atomic<bool> sawNull{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (!LoadFtd2xx()) {
                    sawNull = true;
                    continue;
                }
                const TFtd2xxEntries* e = Ftd2xx();
                if (!e || !e->FT_Read)
                    sawNull = true;
                UnloadFtd2xx();
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(sawNull);
    EXPECT_EQ(Ftd2xxRefCount(), 1);
}

TEST_F(FtdiBinding, DescriptionIsCutToTheBuffer)
{
    const std::string longText(70, 'Q');
    testutil::writeFile(dir_.file("ftdi.txt"), "QBOX VM4\n" + longText + "\n!\n");
    TFtd2xxRef ref;
    ASSERT_TRUE(ref.Loaded());
    std::string text = "old";
    EXPECT_EQ(FtGetDeviceDescription(0, text), 0u);
    EXPECT_EQ(text, "QBOX VM4");
    EXPECT_EQ(FtGetDeviceDescription(1, text), 0u);
    EXPECT_EQ(text, std::string(63, 'Q')); // 64-byte buffer, last byte always zero
    EXPECT_NE(FtGetDeviceDescription(2, text), 0u);
    EXPECT_EQ(text, "");
    EXPECT_NE(FtGetDeviceDescription(3, text), 0u);
    EXPECT_EQ(text, "");
}

// Device 1 of the stand-in is wired to the simulator's line: a frame goes through the
// D2XX calls and the concentrator answers.
TEST_F(FtdiBinding, DataPathReachesTheSimulator)
{
    setenv("ZIV_PORT_MAP", dir_.str().c_str(), 1);
    TVm4Simulator sim;
    sim.SetCounter(1, 0x1234, 0);
    const std::string pts = sim.Start("COM4");
    testutil::writeFile(dir_.file("ftdi.txt"), "Other\t\nQBOX VM4\t" + dir_.file("COM4") + "\n");

    TFtd2xxRef ftdi;
    ASSERT_TRUE(ftdi.Loaded());
    FT_HANDLE h = nullptr;
    ASSERT_EQ(ftdi->FT_Open(1, &h), 0u);
    EXPECT_EQ(ftdi->FT_ResetDevice(h), 0u);
    EXPECT_EQ(ftdi->FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), 0u);
    EXPECT_EQ(ftdi->FT_SetBaudRate(h, 9600), 0u);
    EXPECT_EQ(ftdi->FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), 0u);
    EXPECT_EQ(ftdi->FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0), 0u);
    EXPECT_EQ(ftdi->FT_SetTimeouts(h, 2000, 1000), 0u);
    const std::string frame = ">01W1E9\r";
    FT_DWORD written = 0;
    ASSERT_EQ(ftdi->FT_Write(h, frame.data(), static_cast<FT_DWORD>(frame.size()), &written), 0u);
    EXPECT_EQ(written, frame.size());
    char buf[12];
    FT_DWORD got = 0;
    ASSERT_EQ(ftdi->FT_Read(h, buf, sizeof buf, &got), 0u);
    EXPECT_EQ(std::string(buf, got), "A000012348A\r");
    FT_DWORD queued = 99;
    EXPECT_EQ(ftdi->FT_GetQueueStatus(h, &queued), 0u);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(ftdi->FT_Close(h), 0u);

    EXPECT_NE(ftdi->FT_Open(0, &h), 0u); // listed, but no line behind it
    EXPECT_EQ(ftdi->FT_Open(5, &h), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
}

} // namespace
