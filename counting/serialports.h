// The list of ports a box or concentrator can hang on: the machine's serial ports by
// their logical names ("COM1".."COM256", from the port map), then the maker's FTDI
// adapters ("USB" + driver index).
#pragma once

#include <string>
#include <vector>

// Fills list (and descriptions, one per port, same order, empty where none is known).
// Never fails: a missing port map or FTDI driver only shortens the list.
void ListSerialPorts(std::vector<std::string>& list, std::vector<std::string>* descriptions = nullptr);

// Description the system gives for a device node (the USB product name from sysfs under
// sysRoot); empty when none.
std::string SerialDeviceDescription(const std::string& devicePath, const std::string& sysRoot = "/sys");
