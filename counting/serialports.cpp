#include "serialports.h"

#include "ftdi_d2xx.h"
#include "serialport.h"
#include "strutil.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (in)
        std::getline(in, line);
    return Trim(line);
}

// Ports of the port map whose device is present, by ascending number.
void AddSystemPorts(std::vector<std::string>& list, std::vector<std::string>* descriptions)
{
    std::error_code ec;
    std::vector<std::pair<int, std::string>> found; // number, device path
    for (fs::directory_iterator it(SerialPortMapFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int n = SerialPortNumber(name);
        // Only the entry a port is opened through: "com3" beside "COM3" is the same port, and
        // alone it is one that "COM3" would not open.
        if (n == 0 || name != "COM" + std::to_string(n))
            continue;
        std::error_code ec2;
        const fs::path target = fs::canonical(it->path(), ec2);
        if (ec2)
            continue; // a link to a device that is not there
        found.emplace_back(n, target.string());
    }
    std::sort(found.begin(), found.end());
    for (const auto& [n, device] : found) {
        list.push_back("COM" + std::to_string(n));
        if (descriptions)
            descriptions->push_back(SerialDeviceDescription(device));
    }
}

void AddFtdiAdapters(std::vector<std::string>& list, std::vector<std::string>* descriptions)
{
    TFtd2xxRef ftdi;
    if (!ftdi.Loaded())
        return;
    FT_DWORD count = 0;
    if (ftdi->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return;
    for (FT_DWORD i = 0; i < count; ++i) {
        std::string text;
        if (FtGetDeviceDescription(static_cast<int>(i), text) != FT_OK)
            continue;
        // Only the maker's concentrators, by their description (case matters).
        if (text.find("QBOX") == std::string::npos)
            continue;
        list.push_back("USB" + std::to_string(i));
        if (descriptions)
            descriptions->push_back(text);
    }
}

} // namespace

std::string SerialDeviceDescription(const std::string& devicePath, const std::string& sysRoot)
{
    const std::string node = fs::path(devicePath).filename().string();
    if (node.empty())
        return {};
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(sysRoot) / "class" / "tty" / node / "device", ec);
    if (ec)
        return {};
    // The USB device that carries the interface names its product a few levels up.
    for (int level = 0; level < 4 && !dir.empty() && dir != dir.root_path(); ++level) {
        if (fs::exists(dir / "product", ec))
            return FirstLine(dir / "product");
        dir = dir.parent_path();
    }
    return {};
}

void ListSerialPorts(std::vector<std::string>& list, std::vector<std::string>* descriptions)
{
    list.clear();
    if (descriptions)
        descriptions->clear();
    try {
        AddSystemPorts(list, descriptions);
    } catch (...) {
        // A failing system-port step keeps what was found so far.
    }
    try {
        AddFtdiAdapters(list, descriptions);
    } catch (...) {
    }
}
