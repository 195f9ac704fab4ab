// The port list: ports of the port map whose device is present, by number, then the
// maker's FTDI adapters by driver index.
#include "ftdi_d2xx.h"
#include "serialports.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PortList : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(map_.path() / "ports");
        setenv("ZIV_PORT_MAP", (map_.path() / "ports").c_str(), 1);
        setenv("ZIV_LIB_FTD2XX", (std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so").c_str(), 1);
        setenv("ZIV_FTD2XX_SCENARIO", map_.file("ftdi.txt").c_str(), 1);
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        pts_ = ptsname(master_);
    }
    void TearDown() override
    {
        close(master_);
        unsetenv("ZIV_PORT_MAP");
        unsetenv("ZIV_LIB_FTD2XX");
        unsetenv("ZIV_FTD2XX_SCENARIO");
    }
    void Link(const std::string& name, const std::string& target)
    {
        fs::create_symlink(target, map_.path() / "ports" / name);
    }

    testutil::TempDir map_;
    int master_ = -1;
    std::string pts_;
};

TEST_F(PortList, SystemPortsThenMakersAdapters)
{
    Link("COM3", pts_);
    Link("COM1", pts_);
    Link("COM12", pts_);
    Link("COM9", map_.file("gone"));   // device not present
    Link("ttyUSB0", pts_);             // raw names are never shown
    Link("COM01", pts_);               // not a port name
    testutil::writeFile(map_.file("ftdi.txt"),
                        "FT232R USB UART\nQBOX VM4 concentrator\nqbox lower case\n!\nAnother QBOX\n");

    ASSERT_TRUE(LoadFtd2xx()); // a source holding the library across the listing
    std::vector<std::string> list = {"stale"}, descriptions = {"stale"};
    ListSerialPorts(list, &descriptions);
    EXPECT_EQ(list, (std::vector<std::string>{"COM1", "COM3", "COM12", "USB1", "USB4"}));
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"", "", "", "QBOX VM4 concentrator", "Another QBOX"}));
    EXPECT_EQ(Ftd2xxRefCount(), 1);
    UnloadFtd2xx();

    std::vector<std::string> alone;
    ListSerialPorts(alone);
    EXPECT_EQ(alone, list);
    EXPECT_EQ(Ftd2xxRefCount(), 0);
}

TEST_F(PortList, WithoutDriverOrPortMap)
{
    Link("COM2", pts_);
    setenv("ZIV_LIB_FTD2XX", map_.file("absent.so").c_str(), 1);
    std::vector<std::string> list, descriptions;
    ListSerialPorts(list, &descriptions);
    EXPECT_EQ(list, std::vector<std::string>{"COM2"});
    EXPECT_EQ(descriptions, std::vector<std::string>{""});

    // A library lacking an entry is skipped the same way.
    setenv("ZIV_LIB_FTD2XX", (std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx_partial.so").c_str(), 1);
    testutil::writeFile(map_.file("ftdi.txt"), "QBOX\n");
    ListSerialPorts(list, &descriptions);
    EXPECT_EQ(list, std::vector<std::string>{"COM2"});
    EXPECT_EQ(Ftd2xxRefCount(), 0);

    setenv("ZIV_PORT_MAP", map_.file("no-such-folder").c_str(), 1);
    setenv("ZIV_LIB_FTD2XX", (std::string(ZIV_BINARY_DIR) + "/sim/libftd2xx.so").c_str(), 1);
    ListSerialPorts(list, &descriptions);
    EXPECT_EQ(list, std::vector<std::string>{"USB0"});
    EXPECT_EQ(descriptions, std::vector<std::string>{"QBOX"});
}

// A port is listed once, under the name it is opened by: the map's "COMn" entry.
TEST_F(PortList, EachPortOnce)
{
    Link("COM3", pts_);
    Link("com3", pts_);  // the same port in other letters
    Link("Com7", pts_);  // a port that "COM7" would not open
    Link("COM5", pts_);
    setenv("ZIV_LIB_FTD2XX", map_.file("absent.so").c_str(), 1);
    std::vector<std::string> list, descriptions;
    ListSerialPorts(list, &descriptions);
    EXPECT_EQ(list, (std::vector<std::string>{"COM3", "COM5"}));
    EXPECT_EQ(descriptions.size(), list.size());
}

// The system's description of a USB serial adapter: the product name of the USB device
// above the tty's interface, in a sysfs tree built here.
TEST_F(PortList, DescriptionFromSysfs)
{
    const fs::path sys = map_.path() / "sys";
    const fs::path usbdev = sys / "devices" / "pci0" / "usb1" / "1-1";
    const fs::path iface = usbdev / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(iface);
    fs::create_directories(sys / "class" / "tty" / "ttyUSB0");
    fs::create_directories(sys / "class" / "tty" / "ttyS0");
    testutil::writeFile((usbdev / "product").string(), "QBOX Cable\n");
    fs::create_symlink(iface, sys / "class" / "tty" / "ttyUSB0" / "device");

    EXPECT_EQ(SerialDeviceDescription("/dev/ttyUSB0", sys.string()), "QBOX Cable");
    EXPECT_EQ(SerialDeviceDescription("/dev/ttyS0", sys.string()), "");
    EXPECT_EQ(SerialDeviceDescription("/dev/pts/3", sys.string()), "");
}

} // namespace
