// Reading and writing text files as bytes. Readers accept CR LF and LF; writers use CR LF.
// Files that others read are replaced atomically: written whole to a temporary file in the
// same folder, flushed, then renamed over the old one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits bytes into lines; a line end is LF with an optional CR before it. A last line
// without a line end is kept; the empty text after a final line end is not a line.
std::vector<std::string> SplitLines(std::string_view bytes);
// Joins lines, each followed by CR LF.
std::string JoinLinesCRLF(const std::vector<std::string>& lines);

// Whole file as bytes; false (and errno set) when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& out);
// Lines of a text file; false when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines);

// Writes bytes to tmpPath (created or truncated), flushes them to disk and renames tmpPath
// over path. On failure the old file is untouched, tmpPath is removed, errno is kept and
// false is returned. An empty tmpPath means path + ".tmp".
bool WriteFileAtomic(const std::string& path, std::string_view bytes, const std::string& tmpPath = {});

// Appends bytes to a file, creating it when missing; false on any failure.
bool AppendFileBytes(const std::string& path, std::string_view bytes);
