// AUBADE: the data lines of each new day file handed unchanged to the outside system, in a
// file of the same name in the Aubade folder.
#pragma once

#include <stdexcept>
#include <string>

// The Aubade file could not be written.
class EAubadeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The target of a day file: Folder, a separator, and the day file's name without its folder.
std::string AubadeTarget(const std::string& DayFile, const std::string& Folder);

// Writes the day file's data lines (no "#" header, no column titles) in file order, each
// ended by CR LF, over the target. The target is written whole or not at all; an unreadable
// day file or a target that cannot be written raises an error that passes to the caller.
void ExportAubade(const std::string& DayFile, const std::string& Folder);
