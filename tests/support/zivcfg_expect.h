// Compares the doors and data columns of two box configurations, for round-trip tests.
#pragma once

#include "zivcfg.h"

#include <gtest/gtest.h>

namespace testutil {

// Checks field by field, so a failure names the door or column number and the field that differs,
// rather than one whole-object mismatch; every difference is reported, none stops the test.
inline void ExpectSameDoorsAndColumns(const TZivConfig& a, const TZivConfig& b)
{
    // Doors are numbered from 1, up to 32.
    for (int n = 1; n <= 32; ++n) {
        EXPECT_EQ(b.GetDoorEnabled(n), a.GetDoorEnabled(n)) << n;
        EXPECT_EQ(b.GetDoorExits(n), a.GetDoorExits(n)) << n;
        EXPECT_EQ(b.GetDoorName(n), a.GetDoorName(n)) << n;
        EXPECT_EQ(b.GetDoorType(n), a.GetDoorType(n)) << n;
    }
    // Columns are numbered from 1, up to 64.
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(b.Column(n).Import, a.Column(n).Import) << n;
        EXPECT_EQ(b.Column(n).Exits, a.Column(n).Exits) << n;
        EXPECT_EQ(b.Column(n).DoorRef, a.Column(n).DoorRef) << n;
        EXPECT_EQ(b.Column(n).CntType, a.Column(n).CntType) << n;
        EXPECT_EQ(b.Column(n).ColId, a.Column(n).ColId) << n;
    }
}

} // namespace testutil
