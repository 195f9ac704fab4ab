// Day file: golden files per device type written and read back, header lines, data lines,
// the signature (checked against OpenSSL) and the rewrite.
#include "zivcfg.h"

#include "clock.h"
#include "datetime.h"
#include "strutil.h"
#include "dropprivileges.h"
#include "testutil.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Independent SHA-1 in upper-case hexadecimal.
std::string OpenSslSha1(const std::string& bytes)
{
    // The digest buffer is sized for the largest digest OpenSSL offers, and len receives the real
    // length, which is 20 bytes for SHA-1, so the result is 40 hex characters.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // This is a one-shot digest over the whole string, with nullptr selecting the default engine,
    // so it shares no code with the day file's own signing.
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
    std::string hex;
    // Each byte becomes two upper-case digits, e.g. 0x0A gives "0A", matching the case of the "#S"
    // lines the writer produces.
    for (unsigned int i = 0; i < len; ++i)
        hex += fmt::format("{:02X}", md[i]);
    return hex;
}

// Every line gets its own CRLF, the last one included, and an empty list gives an empty string;
// this is the byte layout the golden files are compared against.
std::string Crlf(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

// The reference signature covers only the data lines, each ended by CRLF, so header and title
// lines never change it.
std::string SignatureOf(const std::vector<std::string>& dataLines)
{
    return OpenSslSha1(Crlf(dataLines));
}

// The two title lines are written after the "#S" line and before the data; LineClasses shows that
// such lines count neither as header nor as data lines.
const std::string Title1 = "Magasin \tDate \tHeure \t CANALS\t\t\t";
const std::string Title2 = "\t\t\tCNL1\tCNL2\tCNL3\tCNL4";

// Writes the data lines under an old header, rewrites the file from cfg and returns its bytes.
std::string RewriteWith(TZivConfig& cfg, const std::string& path, const std::vector<std::string>& data)
{
    // The stale "#TKXR" type, "#S0000" signature and blank line must all vanish, so the golden
    // comparison proves the header comes from cfg alone and the blank line is dropped.
    std::vector<std::string> old = {"#TKXR", "#S0000", Title1, Title2, ""};
    old.insert(old.end(), data.begin(), data.end());
    writeFile(path, Crlf(old));
    // SetHeaderToFile reads the data lines back from the file, writes cfg's header with a fresh
    // signature and the titles in front of them, and the result is read back as raw bytes.
    cfg.SetHeaderToFile(path);
    return readFile(path);
}

// Each test gets a fresh temporary folder, and the clock is fixed at 05/03/2024 10:20:31, which
// makes the "#M last updated at 05/03/2024 10:20" line predictable (seconds are not written) and
// makes data lines dated 05/03/2024 count as today.
class DayFileTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedFixedClock clock{EncodeDateTime(2024, 3, 5, 10, 20, 31)};
};

// ---- Golden files ----

TEST_F(DayFileTest, Ziv01GoldenFileAndReadBack)
{
    TZivConfig cfg;
    cfg.SetShopName("Boutique");
    cfg.SetDoorName(1, "Entree");
    cfg.SetDoorEnabled(2, true);
    cfg.SetDoorExits(2, true);
    cfg.SetDoorName(2, "Parking");
    cfg.SetDoorType(2, 'P');
    cfg.Coefficient = 0.85;
    cfg.StaffPassages = 3;
    // Syncing sets each column's import flag from its door: door 1 has no exits, so it gives
    // "#C1YE1" and an ignored "#C5IX1"; door 2 has exits, so both "#C2YE2" and "#C6YX2" are
    // imported; doors 3 and 4 leave columns 3, 4, 7 and 8 ignored.
    cfg.SyncDoorsAndColumns();

    // A ZIV01 line holds eight count fields after the shop, date and time: columns 1 to 4 are
    // entries and 5 to 8 exits of doors 1 to 4.
    const std::vector<std::string> data = {
        "001\t05/03/2024\t10:00\t 4\t 2\t 0\t 0\t 0\t 1\t 0\t 0",
        "001\t05/03/2024\t10:15\t 7\t 0\t 0\t 0\t 0\t 3\t 0\t 0",
    };
    const std::string path = dir.file("240305.ziv");
    std::vector<std::string> want = {
        "#TZIV01", "# Shop name: Boutique", "#M last updated at 05/03/2024 10:20",
        "#D1DEntree", "#D2PParking", "#D3DDoor", "#D4DDoor",
        "#C1YE1", "#C2YE2", "#C3IE3", "#C4IE4", "#C5IX1", "#C6YX2", "#C7IX3", "#C8IX4",
        "#R2222111111111111", "#K0.850", "#F3", "#S" + SignatureOf(data), Title1, Title2};
    want.insert(want.end(), data.begin(), data.end());
    // The rewritten file must equal the golden bytes exactly: header, the "#S" signature over the
    // two data lines, the titles, then the data lines unchanged.
    EXPECT_EQ(RewriteWith(cfg, path, data), Crlf(want));
    // After the rewrite only the day file itself remains in the folder, with no temporary or
    // backup copy.
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"240305.ziv"});

    TZivConfig r;
    struct Ev {
        int line;
        std::string door;
        int entries, exits;
    };
    std::vector<Ev> events;
    // The handler is called once per enabled door per data line, door 1 before door 2, so two
    // lines give four events; the trailing bool is left untouched, so reading continues.
    r.OnDoorLine = [&](TZivConfig&, int lineNo, TDateTime date, const std::string& time, const std::string& name,
                       char, std::uint16_t, int entries, int exits, bool&) {
        EXPECT_EQ(date, EncodeDate(2024, 3, 5));
        events.push_back({lineNo, name + "@" + time, entries, exits});
    };
    // Passing false makes ParseDayFile take the configuration from the file's own header instead
    // of the object's.
    r.ParseDayFile(path, false);
    EXPECT_EQ(r.GetDeviceType(), "ZIV01");
    EXPECT_EQ(r.GetShopName(), "Boutique");
    EXPECT_TRUE(r.HasDoorLines);
    EXPECT_EQ(r.FileDate, EncodeDate(2024, 3, 5));
    EXPECT_TRUE(r.GetDoorEnabled(1));
    EXPECT_FALSE(r.GetDoorExits(1));
    EXPECT_EQ(r.GetDoorName(1), "Entree");
    EXPECT_TRUE(r.GetDoorEnabled(2));
    EXPECT_TRUE(r.GetDoorExits(2));
    EXPECT_EQ(r.GetDoorType(2), 'P');
    EXPECT_EQ(r.GetDoorName(2), "Parking");
    EXPECT_FALSE(r.GetDoorEnabled(3));
    // Column 6 is door 2's exit column, imported because "#C6YX2" carries Y.
    EXPECT_TRUE(r.Column(6).Import);
    EXPECT_TRUE(r.Column(6).Exits);
    EXPECT_EQ(r.Column(6).DoorRef, 2);
    EXPECT_FALSE(r.Column(5).Import);
    // 61447 is 0xF007. The header cases below read "#R12" as 0x2007 and "#R2111…" as 0x1007, so
    // each of the four leading 2s in the written "#R2222…" sets one bit of 0xF000.
    EXPECT_EQ(r.Mode, 61447u);
    EXPECT_DOUBLE_EQ(r.Coefficient, 0.85);
    EXPECT_EQ(r.StaffPassages, 3);
    EXPECT_EQ(r.StoredSignature, SignatureOf(data));
    // Equal signatures show that the data lines survived the rewrite byte for byte.
    EXPECT_EQ(r.ComputedSignature, r.StoredSignature);
    // Two enabled doors times two data lines gives the four events.
    ASSERT_EQ(events.size(), 4u);
    // Lines: 21 header and title lines, then the two data lines.
    EXPECT_EQ(events[0].line, 22);
    EXPECT_EQ(events[0].door, "Entree@10:00");
    EXPECT_EQ(events[0].entries, 4);
    EXPECT_EQ(events[1].door, "Parking@10:00");
    EXPECT_EQ(events[1].entries, 2);
    EXPECT_EQ(events[1].exits, 1);
    EXPECT_EQ(events[3].line, 23);
    EXPECT_EQ(events[3].exits, 3);
    // GetLineData keeps the last parsed line: entries 7 on door 1 (type D) go to TotalD, and 0 on
    // Parking (type P) go to TotalP.
    EXPECT_EQ(r.GetLineData().TotalD, 7);
    EXPECT_EQ(r.GetLineData().TotalP, 0);
}

TEST_F(DayFileTest, Ziv08GoldenFileAndReadBack)
{
    TZivConfig cfg;
    cfg.SetDeviceType("ZIV08");
    // The column fields in order are the import flag, the exits flag, the door number, the counter
    // kind and the column id, as the later Column(n) checks show.
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(2) = {true, true, 1, 0, ""};
    cfg.Column(3) = {true, false, 2, 1, "cam 3"};
    cfg.Column(4) = {true, true, 2, 1, ""};
    cfg.Column(5) = {false, false, 3, 2, ""};
    cfg.Column(6) = {true, true, 3, 2, ""};
    cfg.Column(7) = {false, false, 1, 0, ""};
    cfg.Column(8) = {true, false, 8, 0, ""};
    // Doors sharing a name are merged on reading, so each counted door gets its own.
    cfg.SetDoorName(1, "North");
    cfg.SetDoorName(2, "South");
    cfg.SetDoorName(3, "West");
    cfg.SetDoorName(8, "Vitrine");
    cfg.SetDoorType(8, 'C');
    // Clearing 0xF000 leaves no 2 among the first four places, and bit 27 is 0x1000 shifted by 15,
    // so by the rule above it puts a 2 in the sixteenth place of "#R1111111111111112".
    cfg.Mode = (ZivDefaultMode & ~0xF000u) | (1u << 27);
    cfg.Coefficient = 12.5;
    // A negative staff count is kept as it is and written as "#F-2".
    cfg.StaffPassages = -2;
    cfg.SyncDoorsAndColumns();

    const std::vector<std::string> data = {"S1\t05/03/2024\t09:45\t 1\t 2\t 3\t 4\t 5\t 6\t 7\t 8"};
    const std::string path = dir.file("240305.ziv");
    std::vector<std::string> want = {
        "#TZIV08", "#M last updated at 05/03/2024 10:20",
        "#D1DNorth", "#D2DSouth", "#D3DWest", "#D4DDoor", "#D5DDoor", "#D6DDoor", "#D7DDoor", "#D8CVitrine",
        "#C1YE1", "#C2YX1", "#C3YA2 cam 3", "#C4YB2", "#C5IC3", "#C6YD3", "#C7IE1", "#C8YE8",
        "#R1111111111111112", "#K12.500", "#F-2", "#S" + SignatureOf(data), Title1, Title2};
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(RewriteWith(cfg, path, data), Crlf(want));

    TZivConfig r;
    std::vector<std::pair<int, TDoorCounters>> counters;
    // Vitrine is tagged 8; the other doors are numbered by arrival, which only works because doors
    // 1, 2 and 3 arrive in order.
    r.OnDoorCounters = [&](TZivConfig&, const std::string& time, TDateTime, const TZivDoor& door,
                           const TDoorCounters& c, bool&) {
        EXPECT_EQ(time, "09:45");
        counters.emplace_back(door.Name == "Vitrine" ? 8 : static_cast<int>(counters.size()) + 1, c);
    };
    r.ParseDayFile(path, false);
    EXPECT_EQ(r.GetDeviceType(), "ZIV08");
    EXPECT_EQ(r.Mode, (ZivDefaultMode & ~0xF000u) | (1u << 27));
    EXPECT_EQ(r.Column(3).ColId, "cam 3");
    EXPECT_EQ(r.Column(3).CntType, 1);
    EXPECT_EQ(r.Column(6).CntType, 2);
    EXPECT_TRUE(r.Column(6).Exits);
    EXPECT_FALSE(r.Column(5).Import);
    EXPECT_EQ(r.Column(8).DoorRef, 8);
    // Doors 1, 2, 3 and 8 each have an imported column; door 3 is enabled through column 6 even
    // though column 5 is ignored.
    EXPECT_EQ(r.EnabledDoorCount(), 4);
    EXPECT_TRUE(r.GetDoorExits(3));
    EXPECT_EQ(r.GetDoorType(8), 'C');
    EXPECT_DOUBLE_EQ(r.Coefficient, 12.5);
    EXPECT_EQ(r.StaffPassages, -2);
    // With no shop name set, the writer leaves out the "# Shop name:" line entirely, as the golden
    // list shows.
    EXPECT_TRUE(r.GetShopName().empty());
    ASSERT_EQ(counters.size(), 4u);
    // The counter index is kind times two plus one for exits: column 1 (kind 0 entries) fills
    // index 0, column 2 (kind 0 exits) index 1, column 4 (kind 1 exits) index 3 and column 6 (kind
    // 2 exits) index 5.
    EXPECT_EQ(counters[0].second, (TDoorCounters{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(counters[1].second, (TDoorCounters{0, 0, 3, 4, 0, 0}));
    EXPECT_EQ(counters[2].second, (TDoorCounters{0, 0, 0, 0, 0, 6}));
    EXPECT_EQ(counters[3].first, 8);
    EXPECT_EQ(counters[3].second, (TDoorCounters{8, 0, 0, 0, 0, 0}));
    const auto& line = r.GetLineData();
    EXPECT_EQ(line.Values[4], 0); // column 5 not imported
    EXPECT_EQ(line.Values[5], 6);
    // Only kind 0 entry columns feed the per-type totals: column 1's value 1 on door 1 (D) gives
    // TotalD 1, and column 8's value 8 on Vitrine (C) gives TotalC 8.
    EXPECT_EQ(line.TotalD, 1);
    EXPECT_EQ(line.TotalC, 8);
    EXPECT_EQ(line.ValueCount, 8);
    EXPECT_EQ(line.ShopCode, "S1");
}

TEST_F(DayFileTest, Vm4GoldenFileWritesDoorsToHighestAndAtLeastEightColumns)
{
    TZivConfig cfg;
    cfg.SetDeviceType("VM4");
    // Every column is reset to a default-constructed value, so only the three columns set next are
    // imported.
    for (auto& c : cfg.GetColumns())
        c = TZivColumn{};
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Column(2) = {true, true, 1, 0, ""};
    // Column 3 points at door 6, so the doors are written up to "#D6", while eight column lines
    // are still written although only three were set.
    cfg.Column(3) = {true, false, 6, 1, "vitrine"};
    cfg.SetDoorName(6, "Vitrine 6");
    cfg.SetDoorType(6, 'C');
    // The port is set only to show that it is not written: the reader below gets "COM1" instead.
    cfg.SetPort("USB0");
    cfg.Mode = 0x2007;
    cfg.SyncDoorsAndColumns();

    // The shop code has blanks around it and the year has two digits; the reader trims the code to
    // "M1" and takes the year as 2024.
    const std::vector<std::string> data = {"  M1 \t05/03/24\t10:00\t 5\t 1\t 2\t 9"};
    const std::string path = dir.file("240305.ziv");
    std::vector<std::string> want = {
        "#TVM4", "#M last updated at 05/03/2024 10:20",
        "#D1DDoor", "#D2DDoor", "#D3DDoor", "#D4DDoor", "#D5DDoor", "#D6CVitrine 6",
        "#C1YE1", "#C2YX1", "#C3YA6 vitrine", "#C4IE1", "#C5IE1", "#C6IE1", "#C7IE1", "#C8IE1",
        "#R1211111111111111", "#K1.000", "#F0", "#S" + SignatureOf(data), Title1, Title2};
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(RewriteWith(cfg, path, data), Crlf(want));

    TZivConfig r;
    int lines = 0;
    r.OnDataLine = [&](TZivConfig&) { ++lines; };
    r.ParseDayFile(path, false);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(r.GetDeviceType(), "VM4");
    EXPECT_EQ(r.Mode, 0x2007u);
    EXPECT_EQ(r.GetPort(), "COM1"); // the port is not part of the file
    // Doors 1 and 6 are the only doors with imported columns.
    EXPECT_EQ(r.EnabledDoorCount(), 2);
    EXPECT_TRUE(r.GetDoorExits(1));
    EXPECT_EQ(r.GetDoorName(6), "Vitrine 6");
    EXPECT_EQ(r.GetDoorType(6), 'C');
    EXPECT_EQ(r.Column(3).ColId, "vitrine");
    EXPECT_FALSE(r.Column(4).Import);
    const auto& line = r.GetLineData();
    EXPECT_EQ(line.ShopCode, "M1");
    EXPECT_EQ(line.Date, EncodeDate(2024, 3, 5));
    // Column 1's value 5 is a kind 0 entry of door 1; column 2's 1 is an exit and is left out of
    // the total.
    EXPECT_EQ(line.TotalD, 5);
    EXPECT_EQ(line.TotalC, 0); // column 3 is a kind 1 counter
    // Door 6 is index 5, and column 3 (kind 1 entries) fills counter index 2.
    EXPECT_EQ(line.Doors[5][2], 2);
    EXPECT_EQ(line.Values[3], 0); // column 4 not imported
}

TEST_F(DayFileTest, KxrGoldenFileWithAll32DoorsAnd64Columns)
{
    TZivConfig cfg;
    cfg.SetDeviceType("KXR");
    // Columns 1 to 32 are entries of doors 1 to 32 and columns 33 to 64 are exits of the same
    // doors, e.g. column 33 gives (33 - 1) % 32 + 1 = door 1.
    for (int n = 1; n <= 64; ++n)
        cfg.Column(n) = {true, n > 32, (n - 1) % 32 + 1, 0, ""};
    for (int n = 1; n <= 32; ++n)
        cfg.SetDoorName(n, "P" + std::to_string(n));
    cfg.SyncDoorsAndColumns();
    // Mode is set after syncing, and 0x0007 has none of the 0xF000 bits, so the "#R" line is all
    // 1s.
    cfg.Mode = 0x0007;

    // Column n holds the value n, so door d gets entries d and exits d + 32.
    std::string dl = "K\t05/03/2024\t23:45";
    for (int n = 1; n <= 64; ++n)
        dl += "\t " + std::to_string(n);
    const std::vector<std::string> data = {dl};
    const std::string path = dir.file("240305.ziv");
    std::vector<std::string> want = {"#TKXR", "#M last updated at 05/03/2024 10:20"};
    for (int n = 1; n <= 32; ++n)
        want.push_back("#D" + std::to_string(n) + "DP" + std::to_string(n));
    for (int n = 1; n <= 64; ++n)
        want.push_back("#C" + std::to_string(n) + (n > 32 ? "YX" : "YE") + std::to_string((n - 1) % 32 + 1));
    for (const std::string& l : {std::string("#R1111111111111111"), std::string("#K1.000"), std::string("#F0"),
                                 "#S" + SignatureOf(data), Title1, Title2})
        want.push_back(l);
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(RewriteWith(cfg, path, data), Crlf(want));

    TZivConfig r;
    r.ParseDayFile(path, false);
    EXPECT_EQ(r.EnabledDoorCount(), 32);
    EXPECT_EQ(r.GetDoorName(32), "P32");
    const auto& line = r.GetLineData();
    EXPECT_EQ(line.ValueCount, 64);
    for (int d = 1; d <= 32; ++d) {
        EXPECT_EQ(line.Doors[d - 1][0], d);
        EXPECT_EQ(line.Doors[d - 1][1], d + 32);
    }
    // Only entry columns add up: 1 + 2 + … + 32 = 528; the exit values are left out.
    EXPECT_EQ(line.TotalD, 32 * 33 / 2);
}

// ---- Header lines ----

TEST_F(DayFileTest, HeaderLinesFromTheEdgeCases)
{
    // Each case holds a name for the trace, the header text given to ReadHeader, and the checks
    // made on the resulting configuration.
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const TZivConfig&)> check;
    };
    // The texts use bare LF separators, and most cases start with a "#T" line because the meaning
    // of a column letter depends on the device type.
    const std::vector<Case> cases = {
        {"R12 halves channel 2 only", "#TZIV01\n#R12",
         [](const TZivConfig& c) { EXPECT_EQ(c.Mode, 0x2007u); }},
        {"R 2 and fifteen 1s halves channel 1", "#TZIV01\n#R2111111111111111",
         [](const TZivConfig& c) { EXPECT_EQ(c.Mode, 0x1007u); }},
        {"R with more than 16 characters", "#R11111111111111112222",
         [](const TZivConfig& c) { EXPECT_EQ(c.Mode, 0x0007u); }},
        {"C5YE2 in ZIV01 counts exits", "#TZIV01\n#C5YE2",
         [](const TZivConfig& c) {
             EXPECT_TRUE(c.Column(5).Import);
             EXPECT_TRUE(c.Column(5).Exits);
             EXPECT_EQ(c.Column(5).DoorRef, 2);
             EXPECT_TRUE(c.GetDoorEnabled(2));
             EXPECT_TRUE(c.GetDoorExits(2));
             EXPECT_EQ(c.EnabledDoorCount(), 1);
         }},
        {"C5YE2 in VM4 counts entries", "#TVM4\n#C5YE2",
         [](const TZivConfig& c) { EXPECT_FALSE(c.Column(5).Exits); }},
        {"column 65 and door 40 are ignored", "#TZIV01\n#C65YE1\n#C3YE40",
         [](const TZivConfig& c) {
             EXPECT_FALSE(c.Column(3).Import);
             EXPECT_EQ(c.Column(3).DoorRef, 3);
             EXPECT_EQ(c.EnabledDoorCount(), 0);
         }},
        {"two-digit column and door with identifier", "#TVM4\n#C10IB12 my id",
         [](const TZivConfig& c) {
             EXPECT_FALSE(c.Column(10).Import);
             EXPECT_EQ(c.Column(10).CntType, 1);
             EXPECT_TRUE(c.Column(10).Exits);
             EXPECT_EQ(c.Column(10).DoorRef, 12);
             EXPECT_EQ(c.Column(10).ColId, "my id");
         }},
        {"short column line ignored", "#TVM4\n#C1YE",
         [](const TZivConfig& c) { EXPECT_FALSE(c.Column(1).Import); }},
        {"door lines", "#D12PCar park  \n#D3Q\n#D33DX\n#Dx\n#D2",
         [](const TZivConfig& c) {
             EXPECT_EQ(c.GetDoorType(12), 'P');
             EXPECT_EQ(c.GetDoorName(12), "Car park");
             EXPECT_EQ(c.GetDoorType(3), 'D');
             EXPECT_EQ(c.GetDoorName(3), "Door");
             EXPECT_TRUE(c.HasDoorLines);
         }},
        {"coefficient and staff", "#K 0.5\n#F12",
         [](const TZivConfig& c) {
             EXPECT_DOUBLE_EQ(c.Coefficient, 0.5);
             EXPECT_EQ(c.StaffPassages, 12);
         }},
        {"unreadable coefficient kept, staff 0", "#Kabc\n#F1x",
         [](const TZivConfig& c) {
             EXPECT_DOUBLE_EQ(c.Coefficient, 2.0);
             EXPECT_EQ(c.StaffPassages, 0);
         }},
        {"shop name", "# Shop name:  Le Coin \n# no colon here",
         [](const TZivConfig& c) { EXPECT_EQ(c.GetShopName(), "Le Coin"); }},
        {"unknown type", "#TFOO", [](const TZivConfig& c) { EXPECT_EQ(c.GetDeviceType(), "ZIV01"); }},
        {"type trimmed", "#T VM4 ", [](const TZivConfig& c) { EXPECT_EQ(c.GetDeviceType(), "VM4"); }},
        {"empty signature", "#SABC\n#S", [](const TZivConfig& c) { EXPECT_EQ(c.StoredSignature, ""); }},
        {"late T discards columns and halving", "#TKXR\n#C1YE5\n#R2222\n#TKXR",
         [](const TZivConfig& c) {
             EXPECT_FALSE(c.Column(1).Import);
             EXPECT_EQ(c.Mode, 61447u);
         }},
        {"header lines after data lines still count", "#TVM4\n001\t05/03/2024\t10:00\t 1\n#C2YE7",
         [](const TZivConfig& c) { EXPECT_TRUE(c.GetDoorEnabled(7)); }},
    };
    // The cases cover malformed "#R" lengths, column and door numbers past 64 or 32, unknown door
    // types, short lines, a repeated "#S" or "#T" line, and header lines placed after data lines.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TZivConfig c;
        // Each config starts with coefficient 2.0, staff 5 and shop "Before", so a check can tell
        // whether a line replaced a value or left it alone: "#Kabc" keeps 2.0, while "#F1x" turns
        // 5 into 0.
        c.Coefficient = 2.0;
        c.StaffPassages = 5;
        c.SetShopName("Before");
        c.ReadHeader(k.text);
        k.check(c);
    }
}

TEST_F(DayFileTest, ReadHeaderEventsAndDoorMerge)
{
    // The text mixes header lines with a title line and a stray "x"; doors 2 and 5 share the name
    // Hall.
    const std::string text = "#TVM4\r\n#M x\r\nMagasin \tDate\r\n#D2DHall\r\n#D5DHall\r\n#D3CWin\r\n"
                             "#C1YE2\r\n#C2YX5\r\n#C3YE3\r\n#C4IE4\r\nx\r\n";
    TZivConfig c;
    std::vector<std::string> seen;
    std::vector<std::string> found;
    bool done = false;
    c.OnHeaderLine = [&](TZivConfig&, const std::string& l) { seen.push_back(l); };
    // The id starts equal to the door number (2 for Hall) and is passed by reference, so the
    // handler can replace it; here door 2 becomes 102.
    c.OnDoorFound = [&](TZivConfig&, const std::string& name, char kind, std::uint16_t& id) {
        found.push_back(name + kind + std::to_string(id));
        id = static_cast<std::uint16_t>(100 + id);
    };
    c.OnHeaderDone = [&](TZivConfig&) { done = true; };
    c.ReadHeader(text);
    // Only lines starting with '#' reach OnHeaderLine, in file order; the title line and "x" are
    // skipped.
    EXPECT_EQ(seen, (std::vector<std::string>{"#TVM4", "#M x", "#D2DHall", "#D5DHall", "#D3CWin", "#C1YE2",
                                              "#C2YX5", "#C3YE3", "#C4IE4"}));
    // Door 5 has door 2's name: it is disabled and its column moves to door 2.
    EXPECT_FALSE(c.GetDoorEnabled(5));
    // Column 2 first pointed at door 5 and now refers to door 2 after the merge.
    EXPECT_EQ(c.Column(2).DoorRef, 2);
    // OnDoorFound runs once per enabled door after merging, so door 5 gets no event, and door 4
    // gets none because its only column is ignored.
    EXPECT_EQ(found, (std::vector<std::string>{"HallD2", "WinC3"}));
    EXPECT_EQ(c.Door(2).Id, 102);
    EXPECT_EQ(c.Door(3).Id, 103);
    EXPECT_TRUE(done);
}

TEST_F(DayFileTest, WriteHeaderFormatsCoefficientAndDropsControlCharacters)
{
    struct Case {
        double k;
        const char* line;
    };
    // The coefficient is written with three decimals, so 0.0005 appears as 0.001 and large values
    // keep all their integer digits.
    for (const Case& k : {Case{0.85, "#K0.850"}, Case{12.5, "#K12.500"}, Case{1.0, "#K1.000"},
                          Case{0.0005, "#K0.001"}, Case{123456.789, "#K123456.789"}}) {
        TZivConfig c;
        c.Coefficient = k.k;
        std::vector<std::string> lines;
        c.WriteHeader(lines);
        // The header ends with "#K", "#F" and "#S", so the coefficient line is third from the end.
        EXPECT_EQ(lines[lines.size() - 3], k.line);
    }

    TZivConfig c;
    c.SetDeviceType("VM4");
    // CR, LF and TAB in names and ids are dropped when written, so the embedded "#C9YE1" stays
    // part of column 1's id and never becomes a header line of its own.
    c.SetShopName("Shop\r\nX");
    c.SetDoorName(1, "Front\tdoor\n");
    c.Column(1).ColId = "id\r\n#C9YE1";
    const std::string header = c.GetHeaderText();
    EXPECT_NE(header.find("# Shop name: ShopX\r\n"), std::string::npos);
    EXPECT_NE(header.find("#D1DFrontdoor\r\n"), std::string::npos);
    EXPECT_NE(header.find("#C1YE1 id#C9YE1\r\n"), std::string::npos);
    TZivConfig r;
    r.ReadHeader(header);
    EXPECT_EQ(r.GetShopName(), "ShopX");
    EXPECT_EQ(r.GetDoorName(1), "Frontdoor");
    // Reading the header back does not import column 9, which proves the embedded text stayed
    // inside column 1's line.
    EXPECT_FALSE(r.Column(9).Import);
}

// ---- Line classes and data lines ----

TEST(DayFileLines, LineClasses)
{
    struct Case {
        const char* line;
        bool header, data;
    };
    // "#" alone is no header line and "#S" is one; a line holding "CNL" anywhere is never data,
    // and the capitalised "Magasin \tDate" title is excluded while "magasin\t1" is data.
    const Case cases[] = {
        {"", false, false},          {"#", false, false},        {"x", false, false},
        {"#S", true, false},         {"#M anything", true, false}, {"001\t01/01/2020", false, true},
        {"Magasin \tDate", false, false}, {"\t\t\tCNL1", false, false}, {"CNLX\t05/03/2024", false, false},
        {"A-CNL-B\t1", false, false}, {"magasin\t1", false, true},
    };
    for (const auto& k : cases) {
        // Both tests are static, so the line class does not depend on any configuration.
        EXPECT_EQ(TZivConfig::IsHeaderLine(k.line), k.header) << k.line;
        EXPECT_EQ(TZivConfig::IsDataLine(k.line), k.data) << k.line;
    }
}

TEST(DayFileLines, ParseDataLineTable)
{
    // The clock is fixed at 15/01/2010, so dates up to 16/01/2010 are accepted and later ones
    // rejected.
    ScopedFixedClock clock(EncodeDateTime(2010, 1, 15, 10, 0));
    std::string v64, v65;
    for (int i = 0; i < 64; ++i)
        v64 += "\t 1";
    v65 = v64 + "\t 1";
    struct Case {
        std::string line;
        TDateTime context;
        bool ok;
        int y = 0, m = 0, d = 0;
        const char* time = "";
        int v1 = 0, v2 = 0;
    };
    const TDateTime jan2010 = EncodeDate(2010, 1, 20);
    // With a two-digit year, 91 reads as 1991 but 90 as 2090, which lies in the future and is
    // rejected; a missing year comes from the context date, or from the clock when the context is
    // 0, so "28/12" in January falls in the previous year.
    const std::vector<Case> cases = {
        {"001\t05/03/09\t10:15\t 4\t 0", 0, true, 2009, 3, 5, "10:15", 4, 0},
        {"001\t05/03/95\t10:15\t 4\t 0", 0, true, 1995, 3, 5, "10:15", 4, 0},
        {"001\t05/03/91\t10:15\t 4", 0, true, 1991, 3, 5, "10:15", 4, 0},
        {"001\t05/03/90\t10:15\t 4", 0, false}, // 2090
        {"001\t28/12\t08:00\t 1", jan2010, true, 2009, 12, 28, "08:00", 1, 0},
        {"001\t05/01\t08:00\t 1", jan2010, true, 2010, 1, 5, "08:00", 1, 0},
        {"001\t28/12\t08:00\t 1", 0, true, 2009, 12, 28, "08:00", 1, 0},
        {"001\t16/01/2010\t23:45\t 2", 0, true, 2010, 1, 16, "23:45", 2, 0}, // tomorrow
        {"001\t17/01/2010\t00:00\t 2", 0, false},                            // the day after
        {"001\t05-03-2009\t10:15\t 3", 0, true, 2009, 3, 5, "10:15", 3, 0},
        {"001\t32/01/2009\t10:15", 0, false},
        {"001\t5/3/2009\t10:15", 0, false},
        {"001\t05/03/2009\t24:00", 0, false},
        {"001\t05/03/2009\t10:60", 0, false},
        {"001\t05/03/2009\t9:15", 0, false},
        {"001\t05/03/2009\tab:cd", 0, false},
        {"001\t05/03/2009\t10-15\t 9", 0, true, 2009, 3, 5, "10:15", 9, 0},
        {"001\t05/03/2009\t10:15\t -3\t x", 0, true, 2009, 3, 5, "10:15", 0, 0},
        {"001\t05/03/2009\t10:15\t 5Y\t 7 ", 0, true, 2009, 3, 5, "10:15", 0, 7},
        {"001\t05/03/2009\t10:15" + v64, 0, true, 2009, 3, 5, "10:15", 1, 1},
        {"001\t05/03/2009\t10:15" + v65, 0, false},
        {"#01\t05/03/2009\t10:15", 0, false},
        {"", 0, false},
        {"001\t05/03/2009", 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        TZivConfig c;
        c.SetDeviceType("KXR");
        for (auto& col : c.GetColumns())
            col.Import = true;
        // Every column is imported, so Values[0] and Values[1] hold the first two count fields
        // directly.
        const bool ok = c.ParseDataLine(k.line, k.context);
        // CurrentLine is set even when parsing fails.
        EXPECT_EQ(c.CurrentLine, k.line);
        ASSERT_EQ(ok, k.ok);
        if (!ok)
            continue;
        const auto& l = c.GetLineData();
        EXPECT_EQ(l.Date, EncodeDate(k.y, k.m, k.d));
        EXPECT_EQ(l.Time, k.time);
        EXPECT_EQ(l.ShopCode, "001");
        EXPECT_EQ(l.Values[0], k.v1);
        EXPECT_EQ(l.Values[1], k.v2);
    }
}

TEST(DayFileLines, CountFieldsReadAsWholeNumbers)
{
    ScopedFixedClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    // With 290 blanks before "12", the 255-character cut leaves blanks only, so the value is 0.
    const std::string blanks(290, ' ');
    struct Case {
        std::string field;
        int value;
    };
    // Anything other than optional blanks or control characters around one whole decimal number
    // that fits a positive int reads as 0: signs other than '+', inner blanks, hex, non-ASCII
    // bytes and 2147483648 all give 0.
    const Case cases[] = {
        {" 12", 12},        {"12", 12},          {"+5", 5},           {" 7 ", 7},
        {"\v9\v", 9},       {"000000000000012", 12}, {"2147483647", 2147483647}, {"2147483648", 0},
        {"99999999999999999999", 0}, {"-4", 0}, {"0", 0}, {"", 0}, {" ", 0}, {"+", 0},
        {"1 2", 0},         {"5Y", 0},           {"0x10", 0},         {blanks + "12", 0},
        {std::string(253, ' ') + "123", 12}, // a field is cut at 255 characters
        {"1234567", 1234567}, {"   7654", 7654}, {"0000042", 42}, {"12 ", 12}, {"1\x80", 0},
        {"\xB9", 0}, {"/", 0}, {":", 0}, {"12345678", 12345678}, {" 1 ", 1},
    };
    // Each field once near the end of the line and once with a long tail behind it.
    for (const std::string tail : {"\t 3", "\t 3\t 4\t 5\t 66666\t"}) {
        // The tested field is always column 2, between the value 1 and the tail's 3.
        for (const auto& k : cases) {
            TZivConfig c;
            c.SetDeviceType("KXR");
            ASSERT_TRUE(c.ParseDataLine("S\t05/03/2024\t10:00\t 1\t" + k.field + tail, 0)) << k.field;
            const auto& l = c.GetLineData();
            // The short tail gives three fields; the long one gives seven, 1, the field, 3, 4, 5,
            // 66666 and the empty field after the final TAB.
            EXPECT_EQ(l.ValueCount, tail.size() > 3 ? 7 : 3);
            EXPECT_EQ(l.Values[0], 1);
            EXPECT_EQ(l.Values[1], k.value) << "[" << k.field << "]";
            EXPECT_EQ(l.Values[2], 3) << k.field;
        }
    }
}

// Count fields of random shapes against a plain reading: split at TABs, cut at 255
// characters, trim, whole decimal number, kept when above 0.
namespace {

// A count field read the plain way: cut at 255 characters, blanks and control characters
// trimmed, a whole non-negative decimal number or 0.
int PlainCountValue(const std::string& field)
{
    // The reference reading is built only from the strutil helpers, independent of the day file
    // parser.
    int want = 0;
    if (!TryStrToIntStrict(Trim(field.substr(0, 255)), want) || want < 0)
        want = 0;
    return want;
}

} // namespace

TEST(DayFileLines, CountFieldsAgreeWithAPlainReadingOnRandomLines)
{
    ScopedFixedClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    // Each field is made of up to three pieces, so signs, blanks, control bytes and overlong
    // numbers get combined in many ways.
    const char* pieces[] = {" ", "  ", "0", "7", "12", "345", "99999", "2147483647", "2147483648", "+", "-",
                            "x", "\v", "\x80", "1 2", "0000000000001", "(long blank)"};
    // Picking the last entry of pieces appends 260 blanks instead of its text, so any digits after
    // it land past the 255-character cut.
    const std::string longBlank(260, ' ');
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed makes each run produce the same lines;
    // dropping the low 8 bits before the modulo avoids its weakest bits.
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        // Counts run from 0 to 65, so some lines have one field too many.
        const int count = static_cast<int>(rnd(66));
        std::vector<std::string> fields;
        std::string line = "S\t05/03/2024\t10:00";
        for (int f = 0; f < count; ++f) {
            std::string field;
            const int parts = static_cast<int>(rnd(4));
            for (int k = 0; k < parts; ++k) {
                const auto i = rnd(std::size(pieces));
                field += i == std::size(pieces) - 1 ? longBlank : std::string(pieces[i]);
            }
            fields.push_back(field);
            line += "\t" + field;
        }
        TZivConfig c;
        c.SetDeviceType("KXR");
        for (auto& col : c.GetColumns())
            col.Import = true;
        const bool ok = c.ParseDataLine(line, 0);
        // A line with 65 count fields must be rejected as a whole, while any count up to 64, none
        // included, is accepted.
        ASSERT_EQ(ok, count <= 64) << line;
        if (!ok)
            continue;
        for (int f = 0; f < count; ++f)
            ASSERT_EQ(c.GetLineData().Values[f], PlainCountValue(fields[f]))
                << "field " << f << " [" << fields[f] << "] in " << line;
    }
}

// Lines as writers produce them (every field blanks then digits) are read in bulk; one
// field of another shape anywhere in the line, near a 16-byte boundary or at the end, must
// still be read as a plain reading would.
TEST(DayFileLines, CountFieldsOfWriterLikeLinesAgreeWithAPlainReading)
{
    ScopedFixedClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    // These are the odd shapes placed into one field of an otherwise regular line.
    const char* odd[] = {"", " ", "7 ", "+7", "1 2", "\v7", "x", "123456789", "000000000000042", "-3"};
    std::uint32_t seed = 777;
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        const int count = 1 + static_cast<int>(rnd(64));
        // Half of the lines have no odd field at all (oddAt -1).
        const int oddAt = rnd(2) ? static_cast<int>(rnd(static_cast<std::uint32_t>(count))) : -1;
        std::vector<std::string> fields;
        // The shop code is one or three characters, which shifts every later field's position
        // against 16-byte boundaries.
        std::string line = std::string(rnd(2) ? "S" : "001") + "\t05/03/2024\t10:00";
        for (int f = 0; f < count; ++f) {
            std::string field;
            if (f == oddAt) {
                field = odd[rnd(std::size(odd))];
            } else {
                field = std::string(rnd(3), ' ');
                // Three lines in four have 1 to 4 digits and the rest up to 9; at most 999999999
                // always fits an int, so these fields never overflow.
                const int digits = 1 + static_cast<int>(rnd(rnd(4) ? 4 : 9));
                for (int d = 0; d < digits; ++d)
                    field += static_cast<char>('0' + rnd(10));
            }
            fields.push_back(field);
            line += "\t" + field;
        }
        TZivConfig c;
        c.SetDeviceType("KXR");
        for (auto& col : c.GetColumns())
            col.Import = true;
        // Counts stay between 1 and 64, so every line must parse.
        ASSERT_TRUE(c.ParseDataLine(line, 0)) << line;
        for (int f = 0; f < count; ++f)
            ASSERT_EQ(c.GetLineData().Values[f], PlainCountValue(fields[f]))
                << "field " << f << " [" << fields[f] << "] in " << line;
    }
}

TEST(DayFileLines, ParseDataLineCountsOnlyImportedColumnsAndStaysInsideTheTable)
{
    ScopedFixedClock clock(EncodeDateTime(2024, 3, 5, 10, 0));
    TZivConfig c;
    c.SetDeviceType("KXR");
    for (auto& col : c.GetColumns())
        col = TZivColumn{};
    c.Column(1) = {true, false, 1, 0, ""};
    c.Column(2) = {false, false, 1, 0, ""};
    // Door 40 is past the door table; the value is still stored in Values, but no door counters
    // receive it.
    c.Column(3) = {true, false, 40, 0, ""}; // out of range, set directly
    // Counter kind 7 would give index 7 * 2 + 1 = 15, past the six counters, so column 4's value 4
    // reaches no door.
    c.Column(4) = {true, true, 2, 7, ""};   // out of range, set directly
    c.Column(5) = {true, false, 2, 0, ""};
    // Doors are derived from the columns, enabling doors 1 and 2 before door 2 gets type P.
    c.DoorsFromColumns();
    c.SetDoorType(2, 'P');
    // The line has five fields to match the five configured columns.
    ASSERT_TRUE(c.ParseDataLine("LongShopCode\t05/03/2024\t10:00\t 1\t 2\t 3\t 4\t 5", 0));
    const auto& l = c.GetLineData();
    // The shop code is cut to its first five characters.
    EXPECT_EQ(l.ShopCode, "LongS");
    EXPECT_EQ(l.Values[0], 1);
    // Column 2 is not imported, so its value 2 is stored as 0.
    EXPECT_EQ(l.Values[1], 0);
    EXPECT_EQ(l.Values[2], 3);
    EXPECT_EQ(l.Doors[0], (TDoorCounters{1, 0, 0, 0, 0, 0}));
    // Door 2 gets only column 5's entries, so type P gives TotalP 5.
    EXPECT_EQ(l.Doors[1], (TDoorCounters{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(l.TotalD, 1);
    EXPECT_EQ(l.TotalP, 5);
    EXPECT_EQ(l.ValueCount, 5);
    // A second line starts from a cleared record.
    ASSERT_TRUE(c.ParseDataLine("S\t05/03/2024\t10:15\t 0", 0));
    // l refers to the config's line record, so it already shows the second line: with one field,
    // column 5 and column 3 are cleared.
    EXPECT_EQ(l.TotalP, 0);
    EXPECT_EQ(l.Values[2], 0);
}

TEST(DayFileLines, FormatDataLine)
{
    const std::int32_t counts[] = {4, 0, 123};
    // The date is written as dd/mm/yyyy and the time zero-padded, with each count preceded by a
    // TAB and a blank.
    EXPECT_EQ(FormatDataLine("001", EncodeDate(2009, 3, 5), 7, 45, counts), "001\t05/03/2009\t07:45\t 4\t 0\t 123");
}

// ---- Signature ----

TEST_F(DayFileTest, SignatureMatchesOpenSslOverTheDataLines)
{
    const std::vector<std::string> data = {"001\t05/03/2024\t10:00\t 4\t 0", "001\t05/03/2024\t10:15\t 5\t 1"};
    const std::string sig = SignatureOf(data);
    // The module's own signature function must agree with the OpenSSL reference.
    EXPECT_EQ(DayFileSignature(data), sig);
    // An empty list gives an empty signature, not the SHA-1 of an empty string.
    EXPECT_EQ(DayFileSignature({}), "");

    // Each file is parsed from scratch, and only the signature computed over its data lines is
    // returned.
    auto parse = [&](const std::string& name, const std::string& bytes) {
        writeFile(dir.file(name), bytes);
        TZivConfig c;
        c.ParseDayFile(dir.file(name), false);
        return c.ComputedSignature;
    };
    // Header, title and blank lines do not count; a line holding "CNL" is no data line.
    EXPECT_EQ(parse("a.ziv", Crlf({"#TVM4", "#K1.000", Title1, Title2, data[0], "", data[1]})), sig);
    // The "xCNLx" line is left out because any line holding "CNL" is no data line.
    EXPECT_EQ(parse("b.ziv", Crlf({"#TZIV01", "#K0.500", "#F9", data[0], "xCNLx\t1", data[1]})), sig);
    // The same lines with LF only.
    EXPECT_EQ(parse("c.ziv", "#TVM4\n" + data[0] + "\n" + data[1] + "\n"), sig);
    // No final line end.
    EXPECT_EQ(parse("d.ziv", "#TVM4\r\n" + data[0] + "\r\n" + data[1]), sig);
    // One blank changed.
    std::string changed = data[1];
    // Moving the blank keeps the line length the same, so only the byte order differs.
    changed.replace(changed.find(" 5"), 2, "5 ");
    EXPECT_NE(parse("e.ziv", Crlf({data[0], changed})), sig);
    // The computed signature is still a plain SHA-1 over the lines as they stand.
    EXPECT_EQ(parse("e.ziv", Crlf({data[0], changed})), SignatureOf({data[0], changed}));
    // Data lines are signed as read, not trimmed.
    EXPECT_EQ(parse("f.ziv", Crlf({data[0] + " ", data[1]})), SignatureOf({data[0] + " ", data[1]}));
    // With no data lines, the computed signature is empty.
    EXPECT_EQ(parse("g.ziv", Crlf({"#TVM4", Title1})), "");
}

TEST_F(DayFileTest, SameDataLinesGiveTheSameStoredSignature)
{
    // File a has no header at all; file b has a different type, a stale signature, and a config
    // with another type and coefficient.
    const std::vector<std::string> data = {"001\t05/03/2024\t10:00\t 4\t 0"};
    TZivConfig a, b;
    b.SetDeviceType("VM4");
    b.Coefficient = 0.5;
    writeFile(dir.file("a.ziv"), Crlf(data));
    writeFile(dir.file("b.ziv"), Crlf({"#TKXR", "#S1234", data[0]}));
    a.SetHeaderToFile(dir.file("a.ziv"));
    b.SetHeaderToFile(dir.file("b.ziv"));
    TZivConfig ra, rb;
    std::vector<std::string> la, lb;
    // ReadDataLines returns only the data lines and sets StoredSignature from the file's "#S"
    // line.
    ra.ReadDataLines(dir.file("a.ziv"), la);
    rb.ReadDataLines(dir.file("b.ziv"), lb);
    EXPECT_EQ(la, data);
    EXPECT_EQ(ra.StoredSignature, SignatureOf(data));
    // The stored signature depends only on the data lines, so both rewrites give the same value.
    EXPECT_EQ(rb.StoredSignature, ra.StoredSignature);
}

// ---- Rewrite ----

TEST_F(DayFileTest, RewriteKeepsOnlyDataLines)
{
    const std::string path = dir.file("240305.ziv");
    // The old file mixes a stale "#Sold", a free text line, a blank line, a lone "x" and a title
    // line with one real data line.
    writeFile(path, "#TKXR\r\n#Sold\r\nfree text\r\n\r\nx\r\n" + Title1 + "\r\n001\t05/03/2024\t10:00\t 1\r\n");
    TZivConfig c;
    c.SetHeaderToFile(path);
    // As these checks show, the rewrite keeps "free text" as a data line but drops the lone "x".
    const std::vector<std::string> data = {"free text", "001\t05/03/2024\t10:00\t 1"};
    EXPECT_EQ(c.StoredSignature, SignatureOf(data));
    EXPECT_EQ(c.ComputedSignature, c.StoredSignature);
    const std::string text = readFile(path);
    // The file ends with exactly the kept lines in their original order.
    EXPECT_EQ(text.substr(text.size() - Crlf(data).size()), Crlf(data));
    EXPECT_EQ(text.find("#Sold"), std::string::npos);
    EXPECT_EQ(text.find("\r\nx\r\n"), std::string::npos);
}

TEST_F(DayFileTest, RewriteOfAMissingFileWritesHeaderAndTitlesOnly)
{
    // This day file does not exist before the call.
    const std::string path = dir.file("240306.ziv");
    TZivConfig c;
    c.SetHeaderToFile(path);
    const std::string text = readFile(path);
    // The new file holds an empty "#S" line and the two titles, and nothing after them.
    EXPECT_NE(text.find("\r\n#S\r\n" + Title1 + "\r\n" + Title2 + "\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - Title2.size() - 2), Title2 + "\r\n");
    // A new config writes the ZIV01 type first.
    EXPECT_EQ(text.substr(0, 9), "#TZIV01\r\n");
}

TEST_F(DayFileTest, FailingRewriteIsReportedAndTheOldFileStays)
{
    // The debug log is written to the current directory, so the test moves into the temporary
    // folder.
    testutil::ChangeDir cd(dir.path()); // the debug log goes here
    const std::string old = Crlf({"#TVM4", "#Sabc", "001\t05/03/2024\t10:00\t 4"});

    // A folder the user may read but not write.
    const std::string ro = dir.file("ro");
    std::filesystem::create_directory(ro);
    // The folder can be read and entered by all, but only its owner may write in it, so the
    // unprivileged run can read the file and not replace it.
    std::filesystem::permissions(ro, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
    writeFile(ro + "/240305.ziv", old);
    // The debug log beside it may be written by anyone.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // The closure returns 0 only for the expected "Cannot rewrite " error, 2 for any other day
    // file error, and 1 when nothing is thrown.
    const int rc = testutil::RunAsNobody([&] {
        TZivConfig n;
        try {
            n.SetHeaderToFile(ro + "/240305.ziv");
        } catch (const EZivDayFileError& e) {
            // Read, then refused on writing.
            return std::string(e.what()).starts_with("Cannot rewrite ") ? 0 : 2;
        }
        return 1;
    });
    // The read succeeded and the write was refused, which shows the failure came at the rewrite
    // step.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(ro + "/240305.ziv"), old);
    EXPECT_EQ(testutil::folderNames(ro), std::vector<std::string>{"240305.ziv"});
    // The failure is also written to the debug log.
    EXPECT_NE(readFile(dir.file("debug.txt")).find("\tSetHeaderToFile: CopyFile 2nd attempt failed: Access is denied.\r\n"),
              std::string::npos);

    // A disk that is full.
    const std::string path = dir.file("240305.ziv");
    writeFile(path, old);
    {
        // The size limit is only eight bytes above the old file, smaller than a rewritten file
        // with a full header, so the write fails while the old content must stay.
        testutil::FileSizeLimit full(old.size() + 8);
        TZivConfig c;
        EXPECT_THROW(c.SetHeaderToFile(path), EZivDayFileError);
    }
    EXPECT_EQ(readFile(path), old);

    // Into a missing folder.
    TZivConfig c;
    // A path into a missing folder throws as well, instead of creating the folder.
    EXPECT_THROW(c.SetHeaderToFile(dir.file("nofolder/240305.ziv")), EZivDayFileError);
}

TEST_F(DayFileTest, ReadersOfMissingAndUnreadableFiles)
{
    // The fields are preset so the test can see which ones a missing file clears.
    TZivConfig c;
    c.StoredSignature = "x";
    c.ComputedSignature = "y";
    c.FileDate = 123;
    c.ParseDayFile(dir.file("missing.ziv"), false);
    EXPECT_TRUE(c.StoredSignature.empty());
    EXPECT_TRUE(c.ComputedSignature.empty());
    // A missing file clears both signatures but leaves FileDate unchanged.
    EXPECT_EQ(c.FileDate, 123);
    std::vector<std::string> lines{"keep?"};
    c.ReadDataLines(dir.file("missing.ziv"), lines);
    // The output list is cleared even though nothing could be read.
    EXPECT_TRUE(lines.empty());
    // A folder in place of the file is an error, not an empty day.
    std::filesystem::create_directory(dir.file("240307.ziv"));
    // A folder with a day file name must not be taken for an empty day.
    EXPECT_THROW(c.ParseDayFile(dir.file("240307.ziv"), false), EZivDayFileError);
    EXPECT_THROW(c.ReadDataLines(dir.file("240307.ziv"), lines), EZivDayFileError);
}

// ---- Whole-file reading through the events ----

TEST_F(DayFileTest, ParseDayFileEventsFilterProgressAndStop)
{
    const std::string path = dir.file("240304.ziv");
    std::vector<std::string> lines = {"#TVM4", "#D1DA", "#D2DB", "#C1YE1", "#C2YE2", Title1, Title2};
    // Forty lines run every quarter hour from 00:00 to 09:45, and a line with a bad time follows.
    for (int q = 0; q < 40; ++q)
        lines.push_back(fmt::format("001\t04/03/2024\t{:02d}:{:02d}\t 1\t 2", q / 4, q % 4 * 15));
    lines.push_back("001\t04/03/2024\tbad\t 1\t 2");
    writeFile(path, Crlf(lines));

    TZivConfig c;
    int dataLines = 0, doorEvents = 0;
    std::vector<int> percents;
    c.OnDataLine = [&](TZivConfig&) { ++dataLines; };
    // The date passed to the filter is the line's own date.
    c.LineFilter = [](TZivConfig&, const std::string& time, bool& accept, TDateTime date) {
        EXPECT_EQ(date, EncodeDate(2024, 3, 4));
        // Times are zero-padded HH:MM, so a string comparison orders them, and 20 of the 40 lines
        // pass.
        accept = time >= "05:00";
    };
    c.OnDoorLine = [&](TZivConfig&, int, TDateTime, const std::string&, const std::string&, char, std::uint16_t,
                       int, int, bool&) { ++doorEvents; };
    c.OnProgress = [&](TZivConfig&, int p, bool&) { percents.push_back(p); };
    c.ParseDayFile(path, false);
    // OnDataLine fires for each of the 40 lines that parse, whether the filter accepts them or
    // not; the bad line is not among them.
    EXPECT_EQ(dataLines, 40);
    // Door events come only from accepted lines, two doors for each of the 20.
    EXPECT_EQ(doorEvents, 2 * 20);
    ASSERT_FALSE(percents.empty());
    // Progress only rises, and the same percentage is never reported twice in a row.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
    const auto size = readFile(path).size();
    // The size is rounded up to the next multiple of 128, so the last value stays below 100; e.g.
    // 1000 bytes give 1024 and 97.
    EXPECT_EQ(percents.back(), static_cast<int>(size * 100 / ((size / 128 + 1) * 128)));
    EXPECT_EQ(c.FileDate, EncodeDate(2024, 3, 4));
    std::vector<std::string> all(lines.begin() + 7, lines.end());
    // The bad line is a data line by its class, so it is signed even though it does not parse.
    EXPECT_EQ(c.ComputedSignature, SignatureOf(all)); // the bad line is still signed

    // Continue false in a door handler ends the file.
    TZivConfig s;
    int seen = 0;
    s.OnDoorCounters = [&](TZivConfig&, const std::string&, TDateTime, const TZivDoor&, const TDoorCounters&,
                           bool& cont) {
        ++seen;
        // Setting cont to false stops the whole file, not just the current line.
        cont = false;
    };
    int data2 = 0;
    s.OnDataLine = [&](TZivConfig&) { ++data2; };
    s.ParseDayFile(path, false);
    // One door event and one OnDataLine call show that reading ended inside the first line.
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(data2, 1);

    // With the header already read, the object's own configuration is used.
    TZivConfig h;
    // Columns 1 to 4 are preset on door 1 by the VM4 type.
    h.SetDeviceType("VM4"); // columns 1-4 on door 1
    int lastTotal = -1;
    h.OnDataLine = [&](TZivConfig& cfg) { lastTotal = cfg.GetLineData().TotalD; };
    // With true, the file's header is skipped, so no "#D" lines are read and door 1 keeps the name
    // "Door".
    h.ParseDayFile(path, true);
    EXPECT_FALSE(h.HasDoorLines);
    EXPECT_EQ(h.GetDoorName(1), "Door");
    // The last line that parses has values 1 and 2, and both count as kind 0 entries of door 1,
    // giving TotalD 3; the bad line triggers no OnDataLine.
    EXPECT_EQ(lastTotal, 3);
}

} // namespace
