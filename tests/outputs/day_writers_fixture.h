// The day file the GENERIX and REYMARK tests read: 11 December 2026, doors 1 and 2 enabled
// (door 3 has only a column that is not imported, so the header leaves it disabled).
#pragma once

#include "writer_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace writertest {

class DayWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Channel 1 entries and channel 2 exits of door 1, channel 3 entries of door 2,
        // channel 4 (not imported) door 3. The file's own Mode halves channel 1.
        Configure(Source, 7u | (1u << 12), {1, 2},
                  {{1, true, false, 1}, {2, true, true, 1}, {3, true, false, 2}, {4, false, true, 3}});
        std::filesystem::create_directories(Dir.path() / "Data");
        std::filesystem::create_directories(Dir.path() / "Out");
    }

    std::string DayFile(const std::string& Name = "261211.ziv") const
    {
        return (Dir.path() / "Data" / Name).string();
    }
    std::string Out(const std::string& Name) const { return (Dir.path() / "Out" / Name).string(); }
    std::string OutDir() const { return (Dir.path() / "Out").string(); }

    // 07:45 and 22:15 lie outside 8:00 to 22:00; 10:15 and 10:30 are two half hours.
    void WriteStandardDay()
    {
        testutil::writeFile(DayFile(), DayFileText(Source, EncodeDate(2026, 12, 11),
                                                   {{7, 45, {1, 1, 1, 1}},
                                                    {8, 0, {2, 3, 4, 5}},
                                                    {8, 15, {1, 1, 1, 1}},
                                                    {10, 15, {6, 7, 8, 9}},
                                                    {10, 30, {1, 2, 3, 4}},
                                                    {22, 0, {5, 0, 1, 0}},
                                                    {22, 15, {9, 9, 9, 9}}}));
    }

    testutil::TempDir Dir;
    ScopedFixedClock Clock{EncodeDateTime(2026, 12, 11, 18, 0)};
    TZivConfig Source;
};

} // namespace writertest
