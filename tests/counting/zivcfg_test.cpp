// Box configuration: defaults per device type, doors and columns kept consistent, copying,
// accessors, day-file names.
#include "zivcfg.h"

#include "datetime.h"

#include <gtest/gtest.h>

namespace {

// Without any load, only door 1 is enabled and it is named plain "Door"; columns 1 to 8 are
// imported, 5 to 8 count exits, and every column points at door 1.
TEST(ZivConfig, FreshObjectHasZiv01Defaults)
{
    TZivConfig c;
    EXPECT_EQ(c.GetDeviceType(), "ZIV01");
    EXPECT_EQ(c.GetPort(), "COM1");
    EXPECT_EQ(c.Mode, 61447u);
    EXPECT_DOUBLE_EQ(c.Coefficient, 1.0);
    EXPECT_EQ(c.StaffPassages, 0);
    EXPECT_FALSE(c.HasDoorLines);
    EXPECT_DOUBLE_EQ(c.FileDate, -1.0);
    EXPECT_TRUE(c.GetDoorEnabled(1));
    EXPECT_EQ(c.GetDoorName(1), "Door");
    EXPECT_EQ(c.GetDoorType(1), 'D');
    for (int n = 2; n <= 32; ++n) {
        EXPECT_FALSE(c.GetDoorEnabled(n)) << n;
        EXPECT_EQ(c.GetDoorName(n), "Door") << n;
    }
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(c.Column(n).Import, n <= 8) << n;
        EXPECT_EQ(c.Column(n).Exits, n >= 5) << n;
        EXPECT_EQ(c.Column(n).DoorRef, 1) << n;
    }
}

TEST(ZivConfig, SetDefaultsImportsPerType)
{
    struct Case {
        const char* type;
        int imported;   // columns 1..imported are imported
        int firstExits; // first exits column, 0 for none
    };
    // The number of imported columns and the first exits column for each type; only ZIV01 has
    // exits columns, from column 5 on.
    const Case cases[] = {{"VM4", 4, 0}, {"ZIV08", 8, 0}, {"KXR", 64, 0}, {"ZIV01", 8, 5}};
    for (const auto& k : cases) {
        TZivConfig c;
        c.SetDeviceType(k.type);
        // Mode, port and signature are set away from their defaults, so the checks show that
        // SetDefaults resets them but keeps the type.
        c.Mode = 1;
        c.SetPort("COM7");
        c.StoredSignature = "X";
        c.SetDefaults();
        EXPECT_EQ(c.GetDeviceType(), k.type);
        EXPECT_EQ(c.GetPort(), "COM1");
        EXPECT_EQ(c.Mode, 61447u);
        EXPECT_TRUE(c.StoredSignature.empty());
        for (int n = 1; n <= 64; ++n) {
            EXPECT_EQ(c.Column(n).Import, n <= k.imported) << k.type << " column " << n;
            EXPECT_EQ(c.Column(n).Exits, k.firstExits && n >= k.firstExits) << k.type << " column " << n;
        }
        // Every type ends with exactly one door enabled.
        EXPECT_EQ(c.EnabledDoorCount(), 1) << k.type;
    }
}

TEST(ZivConfig, UnknownDeviceTypeBecomesZiv01AndColumnsFollowDoors)
{
    TZivConfig c;
    c.SetDoorEnabled(2, true);
    c.SetDoorExits(2, true);
    // An unknown type becomes ZIV01, and the columns are rebuilt from the doors: a column is
    // imported when its door is enabled, and an exits column only if that door also counts exits.
    c.SetDeviceType("QBOX");
    EXPECT_EQ(c.GetDeviceType(), "ZIV01");
    // Columns 1-4 are the entries of doors 1-4, columns 5-8 their exits.
    const bool imported[8] = {true, true, false, false, false, true, false, false};
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(c.Column(n).Import, imported[n - 1]) << n;
        EXPECT_EQ(c.Column(n).Exits, n >= 5) << n;
        EXPECT_EQ(c.Column(n).DoorRef, (n - 1) % 4 + 1) << n;
    }
    for (int n = 9; n <= 64; ++n)
        EXPECT_FALSE(c.Column(n).Import) << n;
    // Only the first six characters are kept before the check: "ZIV01X" is unknown.
    c.SetDeviceType("VM4");
    c.SetDeviceType("ZIV01XYZ");
    EXPECT_EQ(c.GetDeviceType(), "ZIV01");
}

TEST(ZivConfig, Vm4ClearsHalvingOfChannels5To8AndColumnsAbove4)
{
    TZivConfig c;
    // Going to VM4 clears bits 16 to 19 and leaves 0x0FFFF; the test name ties those bits to
    // halving channels 5 to 8.
    c.Mode = 0xFFFFF; // bits 0..19
    c.Column(6).Import = true;
    c.Column(6).CntType = 2;
    c.Column(6).ColId = "keep";
    c.Column(2).DoorRef = 3;
    c.SetDeviceType("VM4");
    EXPECT_EQ(c.Mode, 0x0FFFFu);
    EXPECT_FALSE(c.Column(6).Import);
    EXPECT_FALSE(c.Column(6).Exits);
    // Only Import and Exits are reset; CntType and ColId stay as they were.
    EXPECT_EQ(c.Column(6).CntType, 2);
    EXPECT_EQ(c.Column(6).ColId, "keep");
    // Doors follow the columns: columns 1-4 imported, column 2 on door 3.
    EXPECT_TRUE(c.GetDoorEnabled(1));
    EXPECT_TRUE(c.GetDoorEnabled(3));
    EXPECT_FALSE(c.GetDoorEnabled(2));
    // Doors 1 and 3 are enabled: door 3 comes from column 2.
    EXPECT_EQ(c.EnabledDoorCount(), 2);
    // Columns 1-4 of the fresh defaults count entries.
    EXPECT_FALSE(c.GetDoorExits(1));
}

TEST(ZivConfig, Ziv08ResetsColumnsAbove8)
{
    TZivConfig c;
    c.SetDeviceType("KXR");
    for (int n = 1; n <= 64; ++n) {
        c.Column(n).Import = true;
        // n % 32 + 1 sends column 1 to door 2 and column 8 to door 9, so door 1 has no column
        // among 1 to 8.
        c.Column(n).DoorRef = n % 32 + 1;
    }
    c.SetDeviceType("ZIV08");
    for (int n = 9; n <= 64; ++n) {
        EXPECT_FALSE(c.Column(n).Import) << n;
        EXPECT_EQ(c.Column(n).DoorRef, 1) << n;
    }
    EXPECT_EQ(c.EnabledDoorCount(), 8); // doors 2..9 of columns 1..8
    EXPECT_FALSE(c.GetDoorEnabled(1));
    EXPECT_TRUE(c.GetDoorEnabled(9));
}

TEST(ZivConfig, ResetColumnsPerType)
{
    TZivConfig k;
    k.SetDeviceType("KXR");
    k.SetPort("USB0");
    // ResetColumns also puts the port back to COM1 and leaves no door enabled.
    k.ResetColumns();
    EXPECT_EQ(k.GetPort(), "COM1");
    EXPECT_EQ(k.EnabledDoorCount(), 0);
    for (int n = 1; n <= 64; ++n) {
        EXPECT_FALSE(k.Column(n).Import);
        // For KXR the references cycle over 16 doors: columns 1 to 16 are entries, and 17 to 64
        // are exits, starting again at door 1 (column 17 goes to door 1, column 33 also to door
        // 1).
        EXPECT_EQ(k.Column(n).DoorRef, (n - 1) % 16 + 1) << n;
        EXPECT_EQ(k.Column(n).Exits, n >= 17) << n;
    }
    TZivConfig z;
    // On a fresh ZIV01 the references cycle over doors 1 to 4, with exits from column 5 on.
    z.ResetColumns();
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(z.Column(n).DoorRef, (n - 1) % 4 + 1) << n;
        EXPECT_EQ(z.Column(n).Exits, n >= 5) << n;
    }
    TZivConfig v;
    v.SetDeviceType("VM4");
    v.ResetColumns();
    for (int n = 1; n <= 64; ++n) {
        EXPECT_EQ(v.Column(n).DoorRef, 1);
        EXPECT_FALSE(v.Column(n).Exits);
    }
}

TEST(ZivConfig, MergeDoorsByNameMovesColumnsToFirstDoor)
{
    TZivConfig c;
    c.SetDeviceType("KXR");
    for (int n = 1; n <= 64; ++n)
        c.Column(n) = TZivColumn{};
    c.Column(1) = {true, false, 2, 0, ""};
    c.Column(2) = {true, true, 5, 0, ""};
    c.Column(3) = {true, false, 7, 0, ""};
    // Doors are enabled from the imported columns, giving doors 2, 5 and 7.
    c.DoorsFromColumns();
    c.SetDoorName(2, "Hall");
    c.SetDoorName(5, "Hall");
    c.SetDoorName(7, "hall"); // names compare with case
    // Doors with the same name are merged into the lowest-numbered one: column 2 moves from door 5
    // to door 2 and door 5 is disabled. "hall" differs in case, so door 7 keeps column 3.
    c.MergeDoorsByName();
    EXPECT_TRUE(c.GetDoorEnabled(2));
    EXPECT_FALSE(c.GetDoorEnabled(5));
    EXPECT_TRUE(c.GetDoorEnabled(7));
    EXPECT_EQ(c.Column(2).DoorRef, 2);
    EXPECT_EQ(c.Column(3).DoorRef, 7);
}

TEST(ZivConfig, AssignCopiesConfigurationButNotLineSignaturesOrEvents)
{
    TZivConfig a;
    a.SetDeviceType("VM4");
    a.SetPort("USB1");
    a.SetShopName("Shop");
    a.Mode = 7;
    a.Coefficient = 0.5;
    a.StaffPassages = 9;
    a.HasDoorLines = true;
    a.FileDate = 45000;
    a.SetDoorName(3, "Back");
    a.Column(40).ColId = "id40";
    a.StoredSignature = "S";
    a.ComputedSignature = "C";
    a.CurrentLine = "line";
    a.GetLineData().TotalD = 5;
    // OnDataLine is a callback and is one of the things Assign leaves out.
    a.OnDataLine = [](TZivConfig&) {};

    TZivConfig b;
    b.Assign(a);
    EXPECT_EQ(b.GetDeviceType(), "VM4");
    EXPECT_EQ(b.GetPort(), "USB1");
    EXPECT_EQ(b.GetShopName(), "Shop");
    EXPECT_EQ(b.Mode, 7u);
    EXPECT_DOUBLE_EQ(b.Coefficient, 0.5);
    EXPECT_EQ(b.StaffPassages, 9);
    EXPECT_TRUE(b.HasDoorLines);
    EXPECT_DOUBLE_EQ(b.FileDate, 45000);
    EXPECT_EQ(b.GetDoorName(3), "Back");
    EXPECT_EQ(b.Column(40).ColId, "id40");
    // The target keeps its signatures, current line, line data and event at their empty state.
    EXPECT_TRUE(b.StoredSignature.empty());
    EXPECT_TRUE(b.ComputedSignature.empty());
    EXPECT_TRUE(b.CurrentLine.empty());
    EXPECT_EQ(b.GetLineData().TotalD, 0);
    EXPECT_FALSE(b.OnDataLine);
}

TEST(ZivConfig, AccessorsCheckNumbersAndCutTexts)
{
    TZivConfig c;
    // Doors are numbered 1 to 32 and columns 1 to 64; any number outside throws std::out_of_range.
    EXPECT_THROW(c.GetDoorEnabled(0), std::out_of_range);
    EXPECT_THROW(c.SetDoorName(33, "x"), std::out_of_range);
    EXPECT_THROW(c.Column(65), std::out_of_range);
    EXPECT_THROW(c.Column(0), std::out_of_range);
    const std::string long40(40, 'a');
    // The port, shop name and door name setters cut the text to 32 characters.
    c.SetPort(long40);
    c.SetShopName(long40);
    c.SetDoorName(32, long40);
    EXPECT_EQ(c.GetPort().size(), 32u);
    EXPECT_EQ(c.GetShopName().size(), 32u);
    EXPECT_EQ(c.GetDoorName(32).size(), 32u);
    c.SetDoorEnabled(3, true);
    c.SetDoorType(3, 'C');
    // A door of type 'C' makes HasWindowDoors true; with door 1 enabled by default, two doors are
    // enabled.
    EXPECT_TRUE(c.HasWindowDoors());
    EXPECT_EQ(c.EnabledDoorCount(), 2);
}

TEST(ZivConfig, ValidateDoorAndColumnBringValuesIntoRange)
{
    // A blank name becomes "Door", and the unknown kind 'Z' becomes 'D'.
    TZivDoor d{true, "   ", 'Z', false, 0};
    TZivConfig::ValidateDoor(d);
    EXPECT_EQ(d.Name, "Door");
    EXPECT_EQ(d.Kind, 'D');
    for (char k : {'D', 'C', 'P'}) {
        TZivDoor e{true, "x", k, false, 0};
        TZivConfig::ValidateDoor(e);
        EXPECT_EQ(e.Kind, k);
    }
    struct Case {
        int doorRef, cntType, wantRef, wantType;
    };
    // A DoorRef outside 1 to 32 becomes 1, a CntType outside 0 to 2 becomes 0, and the
    // 70-character ColId is cut to 64.
    const Case cases[] = {{0, 0, 1, 0}, {33, 1, 1, 1}, {-5, 3, 1, 0}, {32, 2, 32, 2}, {7, -1, 7, 0}};
    for (const auto& k : cases) {
        TZivColumn col{true, false, k.doorRef, k.cntType, std::string(70, 'i')};
        TZivConfig::ValidateColumn(col);
        EXPECT_EQ(col.DoorRef, k.wantRef);
        EXPECT_EQ(col.CntType, k.wantType);
        EXPECT_EQ(col.ColId.size(), 64u);
    }
}

TEST(ZivConfig, DayFileNameUsesZivOrASafeShopCode)
{
    TZivConfig c;
    const TDateTime day = EncodeDate(2024, 3, 5);
    // Without bit 30 the name is YYMMDD.ziv and the code is never checked, so even "../x" is
    // accepted.
    EXPECT_EQ(c.DayFileName(day, "../x"), "240305.ziv"); // code unused without bit 30
    c.Mode |= 1u << 30;
    EXPECT_EQ(c.DayFileName(day, "M042"), "240305.M042");
    // A path separator, "..", a control character or DEL in the code throws EZivConfigError.
    for (const char* bad : {"a/b", "a\\b", "..", "x..y", "a\rb", "a\nb", "a\tb", "\x7F"})
        EXPECT_THROW(c.DayFileName(day, bad), EZivConfigError) << bad;
    // A single dot is allowed in the code, and 1999 gives the two-digit year 99.
    EXPECT_EQ(c.DayFileName(EncodeDate(1999, 12, 31), "S.1"), "991231.S.1");
}

} // namespace
