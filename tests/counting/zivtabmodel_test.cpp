// Box configuration editor without its widgets: the ZIV08 column order, handing the
// configuration back, mode bits, the commutation hit test, wiring and the preview lines.
#include "zivtabmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares the five fields of a column record one by one, so the tests can check that a whole
// record moved with its position, not only its ColId.
bool SameColumn(const TZivColumn& a, const TZivColumn& b)
{
    return a.Import == b.Import && a.Exits == b.Exits && a.DoorRef == b.DoorRef && a.CntType == b.CntType &&
           a.ColId == b.ColId;
}

// A column equal to a value-initialised TZivColumn counts as cleared; the tests use this to check
// that columns 9-64 of a ZIV08 come back empty.
bool ZeroColumn(const TZivColumn& c) { return SameColumn(c, TZivColumn{}); }

// Compares everything a configuration exposes: type, port, Mode, the four door fields for doors 1
// to ZivMaxDoors, and every column up to ZivMaxColumns. Each door check is tagged with the door
// number, so a failure names the door.
void ExpectSameConfig(const TZivConfig& a, const TZivConfig& b)
{
    EXPECT_EQ(a.GetDeviceType(), b.GetDeviceType());
    EXPECT_EQ(a.GetPort(), b.GetPort());
    EXPECT_EQ(a.Mode, b.Mode);
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        EXPECT_EQ(a.GetDoorEnabled(n), b.GetDoorEnabled(n)) << "door " << n;
        EXPECT_EQ(a.GetDoorExits(n), b.GetDoorExits(n)) << "door " << n;
        EXPECT_EQ(a.GetDoorName(n), b.GetDoorName(n)) << "door " << n;
        EXPECT_EQ(a.GetDoorType(n), b.GetDoorType(n)) << "door " << n;
    }
    for (int n = 1; n <= ZivMaxColumns; ++n)
        EXPECT_TRUE(SameColumn(a.Column(n), b.Column(n))) << "column " << n;
}

// A port lister that returns no ports, for tests that never look at the port list.
TZivPortLister NoPorts()
{
    return [] { return std::vector<std::string>{}; };
}

// A ZIV08 whose stored columns 1-8 are told apart by ColId "A".."H" (and by door, direction
// and counter kind), with leftovers in columns 9-64 that a ZIV08 does not use.
TZivConfig Ziv08Lettered()
{
    // Columns 1-4 count the entries of doors 1-4 and columns 5-8 count their exits, because
    // DoorRef wraps with (n - 1) % 4 + 1. For example, column 5 is door 1, exits, CntType 2, ColId
    // "E". In the display order "AEBFCGDH" each door's entry and exit columns therefore sit side
    // by side.
    TZivConfig c;
    c.SetDeviceType("ZIV08");
    for (int n = 1; n <= 8; ++n) {
        auto& col = c.Column(n);
        col.Import = true;
        col.DoorRef = (n - 1) % 4 + 1;
        col.Exits = n > 4;
        col.CntType = n % 3;
        col.ColId = std::string(1, char('A' + n - 1));
    }
    for (int n = 9; n <= 64; ++n) {
        c.Column(n).CntType = 2;
        c.Column(n).ColId = "left";
    }
    // Called after the columns are filled, so the doors agree with them; Vm4FourDoors relies on
    // the same call to end with four enabled doors.
    c.DoorsFromColumns();
    return c;
}

// A VM4 with channels 1-4 counting the entries of doors 1-4.
TZivConfig Vm4FourDoors()
{
    TZivConfig c;
    c.SetDeviceType("VM4");
    for (int n = 1; n <= 4; ++n)
        c.Column(n) = {true, false, n, 0, ""};
    c.DoorsFromColumns();
    return c;
}

// Each column adds its whole ColId, so the nine-column check at 605 reads "ABCDEFGHleft". An empty
// ColId shows as "-".
std::string Letters(const TZivConfig& c, int count)
{
    std::string s;
    for (int n = 1; n <= count; ++n)
        s += c.Column(n).ColId.empty() ? "-" : c.Column(n).ColId;
    return s;
}

TEST(ZivConfigTabModel, Ziv08ColumnsShownInDisplayOrderAndHandedBackInStoredOrder)
{
    const TZivConfig original = Ziv08Lettered();
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(original);
    EXPECT_EQ(m.Panel(), TZivPanel::Ziv08);
    // Position p shows stored column (p + 1) / 2 when p is odd and p / 2 + 4 when p is even. For
    // example, position 2 shows stored column 5 ("E").
    EXPECT_EQ(Letters(m.EditConfig(), 8), "AEBFCGDH");
    // The display position keeps the whole record, not only its identifier.
    EXPECT_TRUE(SameColumn(m.EditConfig().Column(2), original.Column(5)));
    for (int n = 9; n <= 64; ++n)
        EXPECT_TRUE(ZeroColumn(m.EditConfig().Column(n))) << n;

    m.SetDoorName(3, "Back");
    const TZivConfig out = m.GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "ZIV08");
    // GetConfig undoes the display permutation, so the stored order comes back with the door name
    // edit kept.
    EXPECT_EQ(Letters(out, 8), "ABCDEFGH");
    for (int n = 1; n <= 8; ++n)
        EXPECT_TRUE(SameColumn(out.Column(n), original.Column(n))) << n;
    for (int n = 9; n <= 64; ++n)
        EXPECT_TRUE(ZeroColumn(out.Column(n))) << n;
    EXPECT_EQ(out.GetDoorName(3), "Back");
}

TEST(ZivConfigTabModel, PermutationRoundTripsAndClearsColumns9To64)
{
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(Ziv08Lettered());
    TZivConfig c = Ziv08Lettered();
    // Direction 0 maps stored order to display order, and direction 1 maps it back. Both
    // directions clear columns 9-64.
    m.PermuteZiv08Columns(c, 0);
    EXPECT_EQ(Letters(c, 8), "AEBFCGDH");
    for (int n = 9; n <= 64; ++n)
        EXPECT_TRUE(ZeroColumn(c.Column(n))) << n;
    m.PermuteZiv08Columns(c, 1);
    EXPECT_EQ(Letters(c, 8), "ABCDEFGH");

    // Display order read back: position p of "AEBFCGDH" goes to stored column Order[p].
    TZivConfig shown = Ziv08Lettered();
    for (int n = 1; n <= 8; ++n)
        shown.Column(n).ColId = std::string(1, "AEBFCGDH"[n - 1]);
    m.PermuteZiv08Columns(shown, 1);
    EXPECT_EQ(Letters(shown, 8), "ABCDEFGH");
    for (int n = 9; n <= 64; ++n)
        EXPECT_TRUE(ZeroColumn(shown.Column(n))) << n;

    // Only an edited ZIV08 is permuted.
    TZivConfig vm4;
    vm4.SetDeviceType("VM4");
    // With a VM4 loaded in the model, the call leaves the ZIV08 configuration it is given
    // untouched, including column 9.
    m.SetConfig(vm4);
    TZivConfig other = Ziv08Lettered();
    m.PermuteZiv08Columns(other, 0);
    EXPECT_EQ(Letters(other, 9), "ABCDEFGHleft");
}

TEST(ZivConfigTabModel, UneditedConfigurationIsHandedBackUnchanged)
{
    TZivConfig kxr;
    kxr.SetDeviceType("KXR");
    kxr.Column(40).DoorRef = 20;
    kxr.Column(40).Exits = true;
    kxr.DoorsFromColumns();
    kxr.SetPort("com4");

    TZivConfigTabModel m(NoPorts());
    // A KXR is shown on the ZIV01 panel and its EditConfig says ZIV01. While nothing has been
    // edited, GetConfig still returns the original KXR, with column 40 wired to door 20.
    m.SetConfig(kxr);
    EXPECT_EQ(m.Panel(), TZivPanel::Ziv01);
    EXPECT_EQ(m.EditConfig().GetDeviceType(), "ZIV01");
    EXPECT_FALSE(m.Edited());
    ExpectSameConfig(m.GetConfig(), kxr);

    // Once the user has edited what the editor shows, that is what comes back.
    m.SetDoorName(1, "Main");
    const TZivConfig out = m.GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "ZIV01");
    EXPECT_EQ(out.GetDoorName(1), "Main");
    EXPECT_FALSE(out.Column(40).Import);

    // An unedited ZIV08 keeps even the columns it does not use.
    const TZivConfig z8 = Ziv08Lettered();
    m.SetConfig(z8);
    ExpectSameConfig(m.GetConfig(), z8);
}

TEST(ZivConfigTabModel, GetConfigHandsOutIndependentCopies)
{
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(TZivConfig{});
    m.SetDoorName(1, "First");
    TZivConfig a = m.GetConfig();
    // Changing the model after a GetConfig, or changing the returned copy, does not affect the
    // other.
    m.SetDoorName(1, "Second");
    const TZivConfig b = m.GetConfig();
    EXPECT_EQ(a.GetDoorName(1), "First");
    EXPECT_EQ(b.GetDoorName(1), "Second");
    a.SetDoorName(1, "Changed");
    EXPECT_EQ(m.EditConfig().GetDoorName(1), "Second");
}

TEST(ZivConfigTabModel, TypeSwitchStartsFromStoredOrder)
{
    TZivConfigTabModel m(NoPorts());

    // Choosing ZIV08 again while ZIV08 is shown keeps the wiring.
    m.SetConfig(Ziv08Lettered());
    // Index 0 selects ZIV01, 1 selects VM4 and 2 selects ZIV08. Choosing ZIV08 while it is already
    // shown must not permute a second time, so the order stays "AEBFCGDH" and GetConfig returns
    // stored order.
    m.SelectDeviceType(2);
    EXPECT_EQ(Letters(m.EditConfig(), 8), "AEBFCGDH");
    m.SelectDeviceType(2);
    EXPECT_EQ(Letters(m.GetConfig(), 8), "ABCDEFGH");

    // ZIV08 -> VM4 keeps stored channels 1-4, not display positions 1-4.
    m.SetConfig(Ziv08Lettered());
    // The switch starts from stored order, so the VM4 keeps stored columns A-D, the entries of
    // doors 1-4. It does not keep display positions 1-4, which would be "AEBF".
    m.SelectDeviceType(1);
    EXPECT_EQ(m.Panel(), TZivPanel::Vm4);
    TZivConfig out = m.GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "VM4");
    EXPECT_EQ(Letters(out, 4), "ABCD");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(out.Column(n).Import) << n;
        EXPECT_EQ(out.Column(n).DoorRef, n) << n;
        EXPECT_FALSE(out.Column(n).Exits) << n;
    }
    for (int n = 5; n <= 64; ++n)
        EXPECT_FALSE(out.Column(n).Import) << n;

    // And back to ZIV08: channels 1-4 as they were, shown in display order.
    m.SelectDeviceType(2);
    EXPECT_EQ(Letters(m.EditConfig(), 8), "AEBFCGDH");
    for (int p = 1; p <= 8; ++p)
        EXPECT_EQ(m.EditConfig().Column(p).Import, p % 2 == 1) << p;
    out = m.GetConfig();
    EXPECT_EQ(Letters(out, 8), "ABCDEFGH");
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(out.Column(n).Import, n <= 4) << n;

    // ZIV08 -> ZIV01 rebuilds the columns from the doors the stored wiring enabled.
    m.SetConfig(Ziv08Lettered());
    // The stored wiring has doors 1-4 with both entries and exits, so the ZIV01 enables all four
    // doors with exits and imports their exit columns 5-8.
    m.SelectDeviceType(0);
    out = m.GetConfig();
    EXPECT_EQ(out.GetDeviceType(), "ZIV01");
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(out.GetDoorEnabled(n)) << n;
        EXPECT_TRUE(out.GetDoorExits(n)) << n;
        EXPECT_TRUE(out.Column(n + 4).Import) << n;
    }
}

// On ZIV01, button b sets two bits, 11 + b and 15 + b. On VM4 and ZIV08 it sets only bit 11 + b;
// for example, ZIV08 button 8 sets bit 19.
TEST(ZivConfigTabModel, ModeButtonsSetAndClearTheirBits)
{
    struct Case {
        TZivPanel panel;
        const char* type;
        int button;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {TZivPanel::Ziv01, "ZIV01", 1, (1u << 12) | (1u << 16)},
        {TZivPanel::Ziv01, "ZIV01", 2, (1u << 13) | (1u << 17)},
        {TZivPanel::Ziv01, "ZIV01", 4, (1u << 15) | (1u << 19)},
        {TZivPanel::Vm4, "VM4", 1, 1u << 12},
        {TZivPanel::Vm4, "VM4", 4, 1u << 15},
        {TZivPanel::Ziv08, "ZIV08", 3, 1u << 14},
        {TZivPanel::Ziv08, "ZIV08", 5, 1u << 16},
        {TZivPanel::Ziv08, "ZIV08", 8, 1u << 19},
    };
    for (const auto& k : cases) {
        TZivConfig c;
        c.SetDeviceType(k.type);
        c.Mode = 0x40000007; // library flags and file naming must stay as they are
        TZivConfigTabModel m(NoPorts());
        m.SetConfig(c);
        EXPECT_FALSE(m.ModeHalved(k.panel, k.button)) << k.type << " " << k.button;
        // ToggleMode returns the new halved state. The first call sets the button's bits and the
        // second restores Mode exactly.
        EXPECT_TRUE(m.ToggleMode(k.panel, k.button));
        EXPECT_EQ(m.EditConfig().Mode, 0x40000007u | k.bits) << k.type << " " << k.button;
        EXPECT_TRUE(m.ModeHalved(k.panel, k.button));
        EXPECT_FALSE(m.ToggleMode(k.panel, k.button));
        EXPECT_EQ(m.EditConfig().Mode, 0x40000007u) << k.type << " " << k.button;
    }

    // The default mode halves channels 1-4: the ZIV01 door 2 button shows "1/2" and a
    // click clears bit 13 and the (unset) bit 17.
    TZivConfigTabModel m(NoPorts());
    // The default Mode is 61447, bits 0-2 plus bits 12-15. Bit 13 alone is enough for ZIV01 door 2
    // to show halved. The click clears it, giving 61447 - 8192 = 53255.
    m.SetConfig(TZivConfig{});
    EXPECT_TRUE(m.ModeHalved(TZivPanel::Ziv01, 2));
    EXPECT_FALSE(m.ModeHalved(TZivPanel::Ziv08, 5));
    EXPECT_FALSE(m.ToggleMode(TZivPanel::Ziv01, 2));
    EXPECT_EQ(m.EditConfig().Mode, 61447u & ~(1u << 13));
}

// The hit band runs from x 178 to 185 inclusive. Door 1 entries cover y 4-11 and door 1 exits
// cover y 18-25, with no hit in between. VM4 ends after door 4 at y 109. Only ZIV08 has rows for
// doors 5-8, with door 8 at y 200-207 and 212-219. ZIV01 never hits.
TEST(ZivConfigTabModel, CommutHitTestBoundaries)
{
    using R = std::optional<TZivDoorRow>;
    struct Case {
        int x, y;
        R vm4, ziv08;
    };
    const R none;
    const Case cases[] = {
        {177, 8, none, none},
        {178, 8, R({1, false}), R({1, false})},
        {185, 8, R({1, false}), R({1, false})},
        {186, 8, none, none},
        {180, 3, none, none},
        {180, 4, R({1, false}), R({1, false})},
        {180, 11, R({1, false}), R({1, false})},
        {180, 12, none, none},
        {180, 17, none, none},
        {180, 18, R({1, true}), R({1, true})},
        {180, 25, R({1, true}), R({1, true})},
        {180, 26, none, none},
        {180, 50, R({2, true}), R({2, true})},
        {180, 60, R({3, false}), R({3, false})},
        {180, 109, R({4, true}), R({4, true})},
        {180, 110, none, none},
        {180, 114, none, R({5, false})},
        {180, 135, none, R({5, true})},
        {180, 142, none, R({6, false})},
        {180, 163, none, R({6, true})},
        {180, 177, none, R({7, false})},
        {180, 184, none, R({7, true})},
        {180, 192, none, none},
        {180, 199, none, none},
        {180, 200, none, R({8, false})},
        {180, 207, none, R({8, false})},
        {180, 208, none, none},
        {180, 211, none, none},
        {180, 212, none, R({8, true})},
        {180, 219, none, R({8, true})},
        {180, 220, none, none},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(CommutHitTest(TZivPanel::Vm4, k.x, k.y), k.vm4) << k.x << "," << k.y;
        EXPECT_EQ(CommutHitTest(TZivPanel::Ziv08, k.x, k.y), k.ziv08) << k.x << "," << k.y;
        EXPECT_EQ(CommutHitTest(TZivPanel::Ziv01, k.x, k.y), none);
    }
}

TEST(ZivConfigTabModel, DropOnADoorRowWiresTheChannel)
{
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(Vm4FourDoors());

    // x 190 lies outside the 178-185 band, so the hit test finds nothing; at x 180, y 50 hits door
    // 2 exits.
    EXPECT_FALSE(CommutHitTest(TZivPanel::Vm4, 190, 50));
    const auto hit = CommutHitTest(TZivPanel::Vm4, 180, 50);
    ASSERT_TRUE(hit);
    // Wiring the channel recomputes the doors from all columns. Door 3 fed only channel 3, so it
    // turns off, and door 2 gains exits.
    m.WireChannel(3, hit->Door, hit->Exits);
    const TZivConfig out = m.GetConfig();
    EXPECT_TRUE(out.Column(3).Import);
    EXPECT_TRUE(out.Column(3).Exits);
    EXPECT_EQ(out.Column(3).DoorRef, 2);
    // Door 3 lost its only channel; door 2 now counts exits too.
    EXPECT_FALSE(out.GetDoorEnabled(3));
    EXPECT_TRUE(out.GetDoorEnabled(2));
    EXPECT_TRUE(out.GetDoorExits(2));
    EXPECT_FALSE(out.GetDoorExits(1));

    // A ZIV08 display position is the column it wires: position 2 is stored channel 5.
    m.SetConfig(Ziv08Lettered());
    // On a ZIV08 the channel number is a display position, so position 2 rewires stored column 5
    // and keeps its ColId "E".
    m.WireChannel(2, 8, true);
    EXPECT_EQ(m.GetConfig().Column(5).DoorRef, 8);
    EXPECT_TRUE(m.GetConfig().GetDoorEnabled(8));
    EXPECT_EQ(m.GetConfig().Column(5).ColId, "E");
}

TEST(ZivConfigTabModel, DetachDisablesTheDoorOnlyThatChannelFed)
{
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(Vm4FourDoors());
    EXPECT_EQ(m.EditConfig().EnabledDoorCount(), 4);
    // Detaching a channel turns off only the door that channel fed. NoDoors becomes true once all
    // four channels are gone.
    m.DetachChannel(2);
    EXPECT_FALSE(m.EditConfig().Column(2).Import);
    EXPECT_FALSE(m.EditConfig().GetDoorEnabled(2));
    EXPECT_TRUE(m.EditConfig().GetDoorEnabled(1));
    EXPECT_FALSE(m.NoDoors());
    for (int c : {1, 3, 4})
        m.DetachChannel(c);
    EXPECT_TRUE(m.NoDoors());

    // Channel 5 is not on a VM4 picture.
    m.WireChannel(5, 1, false);
    EXPECT_FALSE(m.EditConfig().Column(5).Import);
}

TEST(ZivConfigTabModel, PlugAndLedSwitchDoorsAndExits)
{
    TZivConfigTabModel m(NoPorts());
    m.SetConfig(TZivConfig{});
    EXPECT_FALSE(m.NoDoors());
    // TogglePlug and ToggleLed return the new state of the door and of its exits. In the default
    // configuration door 1 starts enabled and door 2 disabled, so switching both plugs off leaves
    // no doors.
    EXPECT_TRUE(m.TogglePlug(2));
    EXPECT_TRUE(m.ToggleLed(2));
    EXPECT_TRUE(m.EditConfig().GetDoorEnabled(2));
    EXPECT_TRUE(m.EditConfig().GetDoorExits(2));
    EXPECT_FALSE(m.TogglePlug(1));
    EXPECT_FALSE(m.TogglePlug(2));
    EXPECT_TRUE(m.NoDoors());
    m.SetDoorKind(3, 'C');
    EXPECT_EQ(m.GetConfig().GetDoorType(3), 'C');
}

TEST(ZivConfigTabModel, PortsInUpperCaseAndTheConfigurationsPortSelected)
{
    // The listed ports are shown in upper case. The configured "com3" is then found as "COM3" at
    // index 2.
    TZivConfigTabModel m([] { return std::vector<std::string>{"com1", "usb0", "COM3"}; });
    TZivConfig c;
    c.SetPort("com3");
    m.SetConfig(c);
    const auto items = m.PortItems();
    EXPECT_EQ(items, (std::vector<std::string>{"COM1", "USB0", "COM3"}));
    EXPECT_EQ(m.PortIndex(items), 2);

    c.SetPort("COM9");
    m.SetConfig(c);
    // A port that is not listed gives index -1 but stays in the configuration until another port
    // is selected. Selecting "" empties it.
    EXPECT_EQ(m.PortIndex(items), -1);
    EXPECT_EQ(m.GetConfig().GetPort(), "COM9");
    m.SelectPort("USB0");
    EXPECT_EQ(m.GetConfig().GetPort(), "USB0");
    m.SelectPort("");
    EXPECT_EQ(m.GetConfig().GetPort(), "");
}

TEST(ZivConfigTabModel, PreviewLinesFollowTheWiring)
{
    std::array<TZivColumn, ZivMaxColumns> cols{};
    cols[0] = {true, false, 1, 0, ""};  // channel 1 -> door 1 entries
    cols[2] = {true, true, 2, 0, ""};   // channel 3 -> door 2 exits
    cols[3] = {false, true, 4, 0, ""};  // not imported
    cols[1] = {true, false, 5, 0, ""};  // door 5: only on the ZIV08 picture
    cols[7] = {true, true, 8, 0, ""};   // channel 8: only on the ZIV08 picture
    const std::vector<TPreviewLine> vm4{{15, 8, false}, {70, 50, true}};
    // Each imported column whose door is drawn on the panel gives one line, in channel order. The
    // second value falls inside that door row's hit band, for example 8 for door 1 entries and 50
    // for door 2 exits. The VM4 drops door 5 and channel 8, and the unimported channel 4 gives no
    // line.
    EXPECT_EQ(PreviewLines(TZivPanel::Vm4, cols), vm4);
    const std::vector<TPreviewLine> ziv08{{15, 8, false}, {42, 118, false}, {70, 50, true}, {209, 216, true}};
    EXPECT_EQ(PreviewLines(TZivPanel::Ziv08, cols), ziv08);
    EXPECT_TRUE(PreviewLines(TZivPanel::Ziv01, cols).empty());
}

} // namespace
