// The odometer's digit places: which digit, from where in the strip, to where in the cell.
#include "odometer.h"

#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstdint>

namespace {

struct OdometerCase {
    const char* Name;
    int CellLeft, CellTop, CellWidth, CellHeight;
    std::int64_t Value;
    std::array<int, 5> Digits; // rightmost first
    int Left, Top;             // where the leftmost place goes
};

void PrintTo(const OdometerCase& c, std::ostream* os)
{
    *os << c.Name;
}

class Odometer : public ::testing::TestWithParam<OdometerCase> {};

// A strip of 110 x 16: digits 11 pixels wide.
TEST_P(Odometer, Places)
{
    const OdometerCase& c = GetParam();
    const auto places = OdometerPlaces(c.CellLeft, c.CellTop, c.CellWidth, c.CellHeight, 110, 16, c.Value);
    for (int k = 0; k < 5; ++k) {
        const TOdometerPlace& p = places[static_cast<std::size_t>(k)];
        EXPECT_EQ(p.Digit, c.Digits[static_cast<std::size_t>(k)]) << "place " << k;
        EXPECT_EQ(p.SourceLeft, c.Digits[static_cast<std::size_t>(k)] * 11) << "place " << k;
        EXPECT_EQ(p.Left, c.Left + (4 - k) * 11) << "place " << k;
        EXPECT_EQ(p.Top, c.Top) << "place " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Odometer,
    ::testing::Values(
        // (100 - 55) div 2 = 22 from the left, (20 - 16) div 2 = 2 from the top.
        OdometerCase{"NotYetReadShowsZeros", 0, 0, 100, 20, -1, {0, 0, 0, 0, 0}, 22, 2},
        OdometerCase{"OnlyTheLastFiveDigits", 0, 0, 100, 20, 123456, {6, 5, 4, 3, 2}, 22, 2},
        OdometerCase{"LeadingZeros", 200, 40, 80, 20, 42, {2, 4, 0, 0, 0}, 212, 42},
        OdometerCase{"LargestShown", 0, 0, 55, 16, 99999, {9, 9, 9, 9, 9}, 0, 0},
        OdometerCase{"OneMoreWrapsToZeros", 0, 0, 55, 16, 100000, {0, 0, 0, 0, 0}, 0, 0},
        // A cell narrower and lower than the digits: offsets truncated toward zero.
        OdometerCase{"NarrowCell", 10, 0, 50, 10, 7, {7, 0, 0, 0, 0}, 8, -3}),
    [](const ::testing::TestParamInfo<OdometerCase>& info) { return std::string(info.param.Name); });

} // namespace
