// Database days as day files, against a real Firebird 3 server: a shop's rows of one day
// become a box configuration, a day table and a signed day file; an unchanged day leaves its
// file alone, a changed one replaces it whole; the download walk over days, its stop, and its
// errors. Expected files and tables are worked out by hand from the rows below.
#include "dbdays.h"
#include "dbdownloadwalk.h"
#include "zarndm.h"

#include "clock.h"
#include "datetime.h"
#include "fbtestdb.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

const char* const BaseSchema = R"(
CREATE TABLE SHOPS (IDSHOP INTEGER NOT NULL PRIMARY KEY, SHOPNAME VARCHAR(80));
CREATE TABLE VISITORS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE VITRINES_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE PARKINGS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(60),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE SALES (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, TICKETS INTEGER);
)";
const char* const CorrCoeffsTable = "CREATE TABLE CORRCOEFFS (IDSHOP INTEGER NOT NULL, COEFF DOUBLE PRECISION);\n";
const char* const VisitorsTable = "CREATE TABLE VISITORS (IDSHOP INTEGER NOT NULL, ENTERS_C INTEGER);\n";
const char* const HeatmapTable = "CREATE TABLE HEATMAP (IDSHOP INTEGER NOT NULL, X INTEGER);\n";

// Shop 1 on 2026-03-02, rows given out of order:
//   visitors  'Porte B' 10:07 3/2 and 10:14 4/1 (one quarter hour: 7/3), 'Porte A' 09:00 5/4
//             and 23:59:59 1/1 (last quarter hour)
//   windows   'Vitrine' 11:30 9/8, 'Porte A' 12:00 2/2 (same name, other kind: a door of its own)
//   car park  'Entree' 08:15 4/0
// So: door 1 'Porte A' D, 2 'Porte B' D, 3 'Porte A' C, 4 'Vitrine' C, 5 'Entree' P.
// Shop 1 also has 2026-03-04 (today in the tests) and 2026-02-10; shop 2 has rows on
// 2026-03-02 that shop 1 must not see; shop 3 ('Empty') has none.
const char* const Rows = R"(
INSERT INTO SHOPS VALUES (1, 'Lyon');
INSERT INTO SHOPS VALUES (2, 'Brest');
INSERT INTO SHOPS VALUES (3, 'Empty');
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte B', '10:14:00', 4, 1);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', '23:59:59', 1, 1);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte B', '10:07:00', 3, 2);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', '09:00:00', 5, 4);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', 'Vitrine', '11:30:00', 9, 8);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', 'Porte A', '12:00:00', 2, 2);
INSERT INTO PARKINGS_FLT VALUES (1, '2026-03-02', 'Entree', '08:15:00', 4, 0);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-04', 'Porte A', '10:00:00', 6, 6);
INSERT INTO SALES VALUES (1, '2026-02-28', 3);
INSERT INTO PARKINGS_FLT VALUES (1, '2026-02-10', 'Entree', '08:00:00', 1, 1);
INSERT INTO VISITORS_FLT VALUES (2, '2026-03-02', 'Porte A', '09:00:00', 100, 100);
INSERT INTO VISITORS_FLT VALUES (2, '2026-03-03', 'Porte A', '09:00:00', 100, 100);
)";

// The data lines of shop 1's 2026-03-02, ten channels, only the present quarter hours.
const char* const DataLines0302[] = {
    "001\t02/03/2026\t08:15\t 0\t 0\t 0\t 0\t 0\t 0\t 0\t 0\t 4\t 0",
    "001\t02/03/2026\t09:00\t 5\t 4\t 0\t 0\t 0\t 0\t 0\t 0\t 0\t 0",
    "001\t02/03/2026\t10:00\t 0\t 0\t 7\t 3\t 0\t 0\t 0\t 0\t 0\t 0",
    "001\t02/03/2026\t11:30\t 0\t 0\t 0\t 0\t 0\t 0\t 9\t 8\t 0\t 0",
    "001\t02/03/2026\t12:00\t 0\t 0\t 0\t 0\t 2\t 2\t 0\t 0\t 0\t 0",
    "001\t02/03/2026\t23:45\t 1\t 1\t 0\t 0\t 0\t 0\t 0\t 0\t 0\t 0",
};

std::string Sha1Hex(const std::string& bytes)
{
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : md) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// The whole day file of shop 1's 2026-03-02, written at 04/03/2026 15:00.
std::string ExpectedFile0302()
{
    std::string data;
    for (const char* l : DataLines0302)
        data += std::string(l) + "\r\n";
    std::string h = "#TVM4\r\n#M last updated at 04/03/2026 15:00\r\n"
                    "#D1DPorte A\r\n#D2DPorte B\r\n#D3CPorte A\r\n#D4CVitrine\r\n#D5PEntree\r\n";
    for (int n = 1; n <= 10; ++n)
        h += "#C" + std::to_string(n) + "Y" + (n % 2 ? "E" : "X") + std::to_string((n + 1) / 2) + "\r\n";
    h += "#R1111111111111111\r\n#K1.000\r\n#F0\r\n#S" + Sha1Hex(data) + "\r\n";
    h += "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    return h + data;
}

TDateTime D(int y, int m, int d) { return EncodeDate(y, m, d); }

std::time_t MTime(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtime;
}

void SetOldMTime(const std::string& path)
{
    struct utimbuf t {1000000000, 1000000000};
    utime(path.c_str(), &t);
}

// A view of the walk that records what the dialog would show.
struct RecordingView : IDbDownloadView {
    struct Line {
        std::string Caption, Result;
        int Picture = -1;
    };
    std::vector<std::string> Statuses;
    std::vector<Line> Lines;
    std::vector<std::string> Errors;
    bool Run = true;
    std::function<void(RecordingView&)> OnMessages;

    void SetStatus(const std::string& Text) override { Statuses.push_back(Text); }
    void ClearResults() override { Lines.clear(); }
    int AddResultLine(const std::string& Caption, const std::string& Result) override
    {
        Lines.push_back({Caption, Result});
        return static_cast<int>(Lines.size()) - 1;
    }
    void SetResultLine(int Index, int Picture, const std::string& Result) override
    {
        Lines.at(Index).Picture = Picture;
        Lines.at(Index).Result = Result;
    }
    void ProcessMessages() override
    {
        if (OnMessages)
            OnMessages(*this);
    }
    bool KeepRunning() const override { return Run; }
    void ShowError(const std::string& Message) override { Errors.push_back(Message); }
};

class DbDays : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
    }

    std::unique_ptr<fbtest::TestDatabase> MakeDb(const std::string& script)
    {
        try {
            return std::make_unique<fbtest::TestDatabase>(script);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot build the test database: " << e.what();
            return nullptr;
        }
    }

    static void Connect(TDmZarn& dm, fbtest::TestDatabase& db)
    {
        dm.UserName = "SYSDBA";
        dm.Password = db.Password();
        dm.SetDatabaseName(db.Name());
        dm.SetConnected(true);
    }

    // Connects to db and loads shop 1's Date into a fresh configuration and table.
    static void ConnectAndLoad(TDmZarn& dm, fbtest::TestDatabase& db, TZivConfig& cfg, TDayCountTable& day,
                               TDateTime Date)
    {
        ASSERT_NO_THROW(Connect(dm, db));
        ResetDbBoxConfig(cfg);
        LoadDbDay(dm, 1, cfg, day, Date);
    }

    // Settings that reach the test database: host "127.0.0.1", the database file's path.
    static TDbDownloadSettings SettingsFor(fbtest::TestDatabase& db, const std::string& shop, const std::string& folder)
    {
        return {"127.0.0.1", "SYSDBA", shop, db.Path(), db.Password(), folder};
    }

    ScopedFixedClock clock_{EncodeDateTime(2026, 3, 4, 15, 0)};
};

void ExpectTable0302(const TDayCountTable& t)
{
    EXPECT_EQ(t.Date, D(2026, 3, 2));
    EXPECT_EQ(t.ChannelCount, 10);
    EXPECT_EQ(t.FirstSlot, 33);
    EXPECT_EQ(t.LastSlot, 95);
    struct Cell {
        int slot, channel, count; // channel 1-based
    } cells[] = {{33, 9, 4}, {33, 10, 0}, {36, 1, 5}, {36, 2, 4}, {40, 3, 7}, {40, 4, 3},
                 {46, 7, 9}, {46, 8, 8},  {48, 5, 2}, {48, 6, 2}, {95, 1, 1}, {95, 2, 1}};
    std::array<std::array<int, 64>, 96> expected{};
    for (const Cell& c : cells)
        expected[c.slot][c.channel - 1] = c.count;
    for (int s = 0; s < 96; ++s) {
        bool present = s == 33 || s == 36 || s == 40 || s == 46 || s == 48 || s == 95;
        EXPECT_EQ(t.Present[s], present) << "slot " << s;
        for (int c = 0; c < 64; ++c)
            EXPECT_EQ(t.Slots[s].Counts[c], expected[s][c]) << "slot " << s << " channel " << c + 1;
    }
}

void ExpectConfig0302(const TZivConfig& cfg)
{
    EXPECT_EQ(cfg.GetDeviceType(), "VM4");
    EXPECT_EQ(cfg.Mode, 0u);
    struct {
        const char* name;
        char kind;
    } doors[] = {{"Porte A", 'D'}, {"Porte B", 'D'}, {"Porte A", 'C'}, {"Vitrine", 'C'}, {"Entree", 'P'}};
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE("door " + std::to_string(n));
        EXPECT_EQ(cfg.Door(n).Enabled, n <= 5);
        EXPECT_EQ(cfg.Door(n).Name, n <= 5 ? doors[n - 1].name : "");
        EXPECT_EQ(cfg.Door(n).Kind, n <= 5 ? doors[n - 1].kind : 'D');
    }
    for (int n = 1; n <= 64; ++n) {
        SCOPED_TRACE("channel " + std::to_string(n));
        EXPECT_EQ(cfg.Column(n).Import, n <= 10);
        EXPECT_EQ(cfg.Column(n).Exits, n % 2 == 0);
        EXPECT_EQ(cfg.Column(n).DoorRef, (n + 1) / 2);
    }
}

// The enabled doors of a database day, in door order, as (name, kind); every other door is
// not enabled.
void ExpectDoors(const TZivConfig& cfg, const std::vector<std::pair<std::string, char>>& doors)
{
    for (int n = 1; n <= ZivMaxDoors; ++n) {
        SCOPED_TRACE("door " + std::to_string(n));
        const bool used = n <= static_cast<int>(doors.size());
        EXPECT_EQ(cfg.Door(n).Enabled, used);
        if (used) {
            EXPECT_EQ(cfg.Door(n).Name, doors[n - 1].first);
            EXPECT_EQ(cfg.Door(n).Kind, doors[n - 1].second);
        }
    }
}

TEST_F(DbDays, ShopDayBecomesTableConfigAndSignedDayFile)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(dm, *db, cfg, day, D(2026, 3, 2)));
    ExpectTable0302(day);
    ExpectConfig0302(cfg);
    EXPECT_FALSE(dm.ZarnTransRead.InTransaction());
    EXPECT_FALSE(dm.QryRead.Active());

    testutil::TempDir dir;
    std::string fileName;
    WriteDbDayFile(dir.str(), cfg, day, fileName, D(2026, 3, 2));
    EXPECT_EQ(fileName, dir.file("260302.ziv"));
    EXPECT_EQ(testutil::readFile(fileName), ExpectedFile0302());
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"260302.ziv"});

    // Read back, it is the same day.
    TDayCountTable back;
    EXPECT_EQ(ReadDayFileOfDate(dir.str(), back, D(2026, 3, 2)), TDayFileRead::Read);
    EXPECT_FALSE(DayTablesDiffer(day, back));
}

TEST_F(DbDays, EverySchemaGenerationLoadsTheSameDay)
{
    struct Case {
        const char* what;
        std::string extra;
        int level;
    } cases[] = {
        {"base tables only", "", 0},
        {"correction coefficients", CorrCoeffsTable, 1},
        {"corrected visitors", std::string(CorrCoeffsTable) + VisitorsTable, 2},
        {"heat map", std::string(CorrCoeffsTable) + VisitorsTable + HeatmapTable, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto db = MakeDb(BaseSchema + c.extra + Rows);
        ASSERT_TRUE(db);
        TDmZarn dm;
        TZivConfig cfg;
        TDayCountTable day;
        ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(dm, *db, cfg, day, D(2026, 3, 2)));
        EXPECT_EQ(dm.SchemaLevel, c.level);
        ExpectTable0302(day);
        ExpectConfig0302(cfg);
    }
}

TEST_F(DbDays, CarParkOnlyDayAndDaysWithoutRows)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(dm, *db, cfg, day, D(2026, 2, 10)));
    ExpectDoors(cfg, {{"Entree", 'P'}});
    EXPECT_EQ(day.ChannelCount, 2);
    EXPECT_EQ(day.FirstSlot, 32);
    EXPECT_EQ(day.LastSlot, 32);

    // A one-door day against its own file (written with 4 channels) is equal.
    testutil::TempDir dir;
    std::string fileName;
    WriteDbDayFile(dir.str(), cfg, day, fileName, D(2026, 2, 10));
    EXPECT_NE(testutil::readFile(fileName).find("001\t10/02/2026\t08:00\t 1\t 1\t 0\t 0\r\n"), std::string::npos);
    EXPECT_NE(testutil::readFile(fileName).find("#D1PEntree\r\n"), std::string::npos);
    TDayCountTable file;
    ReadDayFileOfDate(dir.str(), file, D(2026, 2, 10));
    EXPECT_EQ(file.ChannelCount, 4);
    EXPECT_FALSE(DayTablesDiffer(day, file));

    // A date with sales only, and another shop's date: no rows, an empty table of the date.
    for (auto [shop, date] : {std::pair{1, D(2026, 2, 28)}, std::pair{1, D(2026, 3, 3)}}) {
        ResetDbBoxConfig(cfg);
        LoadDbDay(dm, shop, cfg, day, date);
        EXPECT_EQ(day.Date, date);
        EXPECT_EQ(day.LastSlot, -1);
        EXPECT_EQ(day.ChannelCount, 0);
        EXPECT_FALSE(cfg.Door(1).Enabled);
    }
    // Neither rows nor a file: the two empty tables are equal.
    TDayCountTable none;
    EXPECT_EQ(ReadDayFileOfDate(dir.str(), none, D(2026, 3, 3)), TDayFileRead::Missing);
    EXPECT_EQ(none.Date, D(2026, 3, 3));
    EXPECT_EQ(none.ChannelCount, 0);
    EXPECT_FALSE(DayTablesDiffer(day, none));
}

// Rows that name no door (NULL, empty or blanks) or no time belong to no door and no quarter
// hour: they are left out of the day, each statement saying so in one debug-log line, and
// never counted into another door (a blank shop window beside visitor door 1 used to add its
// 99/99 to the visitors; a NULL time used to count at 00:00).
TEST_F(DbDays, RowsWithoutDoorNameOrTimeAreLeftOutAndLogged)
{
    auto db = MakeDb(std::string(BaseSchema) + R"(
INSERT INTO SHOPS VALUES (1, 'Lyon');
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', '11:00:00', 10, 10);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', NULL, '12:00:00', 7, 7);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', '   ', '12:15:00', 1, 2);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', NULL, 5, 5);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', '', '11:00:00', 99, 99);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', 'Vitrine', '11:00:00', 3, 3);
INSERT INTO PARKINGS_FLT VALUES (1, '2026-03-02', '', '08:00:00', 4, 4);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-03', '', '11:00:00', 99, 99);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-03', 'Porte A', NULL, 5, 5);
)");
    ASSERT_TRUE(db);
    testutil::TempDir dir;
    testutil::ChangeDir cwd(dir.path()); // debug.txt goes to the current folder
    TDmZarn dm;
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(dm, *db, cfg, day, D(2026, 3, 2)));

    // Door 1 the visitors' 'Porte A', door 2 the window 'Vitrine'; nothing else.
    ExpectDoors(cfg, {{"Porte A", 'D'}, {"Vitrine", 'C'}});
    EXPECT_EQ(day.ChannelCount, 4);
    EXPECT_EQ(day.FirstSlot, 44);
    EXPECT_EQ(day.LastSlot, 44);
    for (int s = 0; s < SlotsPerDay; ++s)
        EXPECT_EQ(day.Present[s], s == 44) << s;
    EXPECT_EQ(day.Slots[44].Counts[0], 10);
    EXPECT_EQ(day.Slots[44].Counts[1], 10);
    EXPECT_EQ(day.Slots[44].Counts[2], 3);
    EXPECT_EQ(day.Slots[44].Counts[3], 3);

    std::string fileName;
    WriteDbDayFile(dir.str(), cfg, day, fileName, D(2026, 3, 2));
    const std::string written = testutil::readFile(fileName);
    EXPECT_NE(written.find("\r\n001\t02/03/2026\t11:00\t 10\t 10\t 3\t 3\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("\t00:00\t"), std::string::npos) << written;

    // A day with only such rows has no counts at all.
    ResetDbBoxConfig(cfg);
    LoadDbDay(dm, 1, cfg, day, D(2026, 3, 3));
    EXPECT_EQ(day.LastSlot, -1);
    EXPECT_EQ(day.ChannelCount, 0);
    ExpectDoors(cfg, {});

    std::vector<std::string> logged;
    std::istringstream log(testutil::readFile(dir.file("debug.txt")));
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        logged.push_back(line.substr(line.find('\t') + 1));
    }
    const std::vector<std::string> expected = {
        "VISITORS_FLT shop 1 day 02/03/2026: 2 row(s) without a door name skipped (8 entries, 9 exits)",
        "VISITORS_FLT shop 1 day 02/03/2026: 1 row(s) without a time skipped (5 entries, 5 exits)",
        "VITRINES_FLT shop 1 day 02/03/2026: 1 row(s) without a door name skipped (99 entries, 99 exits)",
        "PARKINGS_FLT shop 1 day 02/03/2026: 1 row(s) without a door name skipped (4 entries, 4 exits)",
        "VISITORS_FLT shop 1 day 03/03/2026: 1 row(s) without a time skipped (5 entries, 5 exits)",
        "VITRINES_FLT shop 1 day 03/03/2026: 1 row(s) without a door name skipped (99 entries, 99 exits)",
    };
    EXPECT_EQ(logged, expected);
}

// A day the database has no counts for leaves its day file as it is; a day with counts
// rewrites a differing file and leaves an equal one alone.
TEST_F(DbDays, RefreshOfADayKeepsItsFileWhenTheDatabaseHasNoCounts)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(Connect(dm, *db));
    testutil::TempDir dir;
    const std::string kept = "#TVM4\r\n001\t28/02/2026\t10:00\t25\t20\r\n";
    testutil::writeFile(dir.file("260228.ziv"), kept);
    TZivConfig cfg;
    TDayCountTable dbDay, fileDay;
    std::string fileName = "x";

    // 28 February: sales only.
    EXPECT_EQ(RefreshDbDayFile(dm, 1, cfg, dbDay, fileDay, dir.str(), D(2026, 2, 28), fileName),
              TDbDayRefresh::NoData);
    EXPECT_EQ(fileName, "");
    EXPECT_EQ(testutil::readFile(dir.file("260228.ziv")), kept);
    EXPECT_EQ(fileDay.LastSlot, 40); // what the file holds is handed back
    EXPECT_EQ(fileDay.Slots[40].Counts[0], 25);

    EXPECT_EQ(RefreshDbDayFile(dm, 1, cfg, dbDay, fileDay, dir.str(), D(2026, 3, 2), fileName),
              TDbDayRefresh::Updated);
    EXPECT_EQ(fileName, dir.file("260302.ziv"));
    ExpectConfig0302(cfg);
    EXPECT_EQ(RefreshDbDayFile(dm, 1, cfg, dbDay, fileDay, dir.str(), D(2026, 3, 2), fileName),
              TDbDayRefresh::Unchanged);
    EXPECT_EQ(fileName, "");
    EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{"260228.ziv", "260302.ziv"}));
}

TEST_F(DbDays, MoreThan32DoorNamesDropTheRowsWithoutADoor)
{
    // 33 visitor doors D01..D33 at 09:00, then a shop window and a car park: once the 32 doors
    // are taken, each statement stops at its first row that has no door.
    std::string script = std::string(BaseSchema) + "INSERT INTO SHOPS VALUES (1, 'Lyon');\n";
    for (int i = 1; i <= 33; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", i);
        script += "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', '" + std::string(name) + "', '09:00:00', " +
                  std::to_string(i) + ", 1);\n";
    }
    script += "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'D01', '10:00:00', 50, 50);\n";
    script += "INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', 'W', '11:00:00', 7, 7);\n";
    script += "INSERT INTO PARKINGS_FLT VALUES (1, '2026-03-02', 'P', '12:00:00', 8, 8);\n";
    auto db = MakeDb(script);
    ASSERT_TRUE(db);
    TDmZarn dm;
    TZivConfig cfg;
    TDayCountTable day;
    ASSERT_NO_FATAL_FAILURE(ConnectAndLoad(dm, *db, cfg, day, D(2026, 3, 2)));
    EXPECT_EQ(day.ChannelCount, 64);
    for (int n = 1; n <= 32; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "D%02d", n);
        EXPECT_EQ(cfg.Door(n).Name, name);
        EXPECT_EQ(day.Slots[36].Counts[2 * n - 2], n);
    }
    EXPECT_EQ(day.Slots[40].Counts[0], 50); // D01's later row was read before D33
    EXPECT_TRUE(day.Present[40]);
    EXPECT_FALSE(day.Present[44]);
    EXPECT_FALSE(day.Present[48]);
    EXPECT_EQ(day.LastSlot, 40);
    // A 33rd door cannot be added; a known door is still found.
    EXPECT_EQ(FindOrAddDoor(cfg, "D33", 'D'), -1);
    EXPECT_EQ(FindOrAddDoor(cfg, "D05", 'D'), 5);
    EXPECT_EQ(FindOrAddDoor(cfg, "d05", 'D'), -1);
}

TEST(DbDayTables, DoorNamesAreCutAndKeptByKind)
{
    TZivConfig cfg;
    ResetDbBoxConfig(cfg);
    const std::string longName(40, 'x');
    EXPECT_EQ(FindOrAddDoor(cfg, longName, 'D'), 1);
    EXPECT_EQ(cfg.Door(1).Name, std::string(32, 'x'));
    EXPECT_EQ(FindOrAddDoor(cfg, "A", 'C'), 2);
    EXPECT_EQ(FindOrAddDoor(cfg, "A", 'P'), 3);
    EXPECT_EQ(FindOrAddDoor(cfg, "A", 'C'), 2);
    EXPECT_TRUE(cfg.Column(5).Import);
    EXPECT_TRUE(cfg.Column(6).Import);
    EXPECT_FALSE(cfg.Column(7).Import);
}

// Hand-built tables: A from the database, B from the file.
TEST(DbDayTables, DifferencesThatCountAndThoseThatDoNot)
{
    auto table = [](int channels) {
        TDayCountTable t;
        InitDayTable(t, 2026, 3, 2);
        t.ChannelCount = channels;
        for (int s : {36, 40}) {
            t.Present[s] = true;
            for (int c = 0; c < channels; ++c)
                t.Slots[s].Counts[c] = 10 * s + c;
        }
        t.FirstSlot = 36;
        t.LastSlot = 40;
        return t;
    };
    struct Case {
        const char* what;
        int aChannels, bChannels;
        std::function<void(TDayCountTable& A, TDayCountTable& B)> change;
        bool differ;
    } cases[] = {
        {"same", 6, 6, nullptr, false},
        {"date, coefficient and staff passages", 6, 6,
         [](auto& A, auto& B) {
             B.Date = A.Date + 1;
             B.Coefficient = 2;
             B.StaffPassages = 5;
         },
         false},
        {"one door against its 4-channel file", 2, 4,
         [](auto&, auto& B) {
             B.Slots[36].Counts[2] = 0, B.Slots[36].Counts[3] = 0, B.Slots[40].Counts[2] = 0,
             B.Slots[40].Counts[3] = 0;
         },
         false},
        {"one door against a file with counts in channel 3", 2, 4, nullptr, true},
        {"channel count", 4, 6, nullptr, true},
        {"first slot", 6, 6,
         [](auto&, auto& B) {
             B.Present[30] = true;
             B.FirstSlot = 30;
         },
         true},
        {"last slot", 6, 6,
         [](auto&, auto& B) {
             B.Present[50] = true;
             B.LastSlot = 50;
         },
         true},
        {"presence inside the span", 6, 6, [](auto&, auto& B) { B.Present[38] = true; }, true},
        {"a count", 6, 6, [](auto&, auto& B) { B.Slots[40].Counts[5] += 1; }, true},
        {"a count of an absent slot", 6, 6, [](auto&, auto& B) { B.Slots[38].Counts[0] = 9; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDayCountTable A = table(c.aChannels), B = table(c.bChannels);
        if (c.change)
            c.change(A, B);
        EXPECT_EQ(DayTablesDiffer(A, B), c.differ);
    }
}

TEST(DbDayTables, DepthsAndDatabaseText)
{
    const int expected[] = {7, 14, 31, 92, 183, 366, 65535};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetDepthDays(i), expected[i]);
    EXPECT_EQ(GetDepthDays(-1), 7);
    EXPECT_EQ(GetDepthDays(7), 7);

    struct Case {
        TDbDownloadSettings s;
        const char* text;
    } cases[] = {
        {{"srv", "u", "Lyon", "d:\\zarn\\data\\zarn.fdb", "p", ""}, "[srv: data/Lyon]"},
        {{"localhost", "u", "Brest", "/var/lib/firebird/zarn.fdb", "", ""}, "[localhost: firebird/Lyon]"},
        {{"", "u", "Lyon", "d:\\zarn\\zarn.fdb", "p", ""}, "[undefined]"},
        {{"srv", "u", "", "d:\\zarn\\zarn.fdb", "p", ""}, "[undefined]"},
        {{"srv", "u", "Lyon", "", "p", ""}, "[undefined]"},
    };
    cases[1].text = "[localhost: firebird/Brest]";
    for (const Case& c : cases)
        EXPECT_EQ(GetDatabaseText(c.s), c.text);
}

TEST_F(DbDays, WalkOfLastWeekWritesChangedDaysAndLeavesTheOthersAlone)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    testutil::TempDir dir;
    // 260302 already holds exactly the database's day; 260304 holds other counts; 260301 has a
    // file but no database rows.
    const std::string same = dir.file("260302.ziv"), changed = dir.file("260304.ziv"), orphan = dir.file("260301.ziv");
    testutil::writeFile(same, ExpectedFile0302());
    testutil::writeFile(changed, "#TVM4\r\n001\t04/03/2026\t10:00\t 1\t 1\t 0\t 0\r\n");
    testutil::writeFile(orphan, "001\t01/03/2026\t10:00\t 1\t 1\t 0\t 0\r\n");
    for (const std::string& f : {same, changed, orphan})
        SetOldMTime(f);

    TDmZarn dm;
    RecordingView view;
    DownloadDbDays(dm, SettingsFor(*db, "Lyon", dir.str()), GetDepthDays(0), view);

    EXPECT_TRUE(view.Errors.empty()) << view.Errors.front();
    ASSERT_EQ(view.Lines.size(), 8u);
    const char* captions[] = {"04/03/2026", "03/03/2026", "02/03/2026", "01/03/2026",
                              "28/02/2026", "27/02/2026", "26/02/2026", "25/02/2026"};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(captions[i]);
        EXPECT_EQ(view.Lines[i].Caption, captions[i]);
        if (i == 0) {
            EXPECT_EQ(view.Lines[i].Result, "ZIV file updated");
            EXPECT_EQ(view.Lines[i].Picture, 1);
        } else if (i == 2) {
            EXPECT_EQ(view.Lines[i].Result, "ZIV file contain exactly the same data");
            EXPECT_EQ(view.Lines[i].Picture, 1);
        } else {
            EXPECT_EQ(view.Lines[i].Result, "no data on the server");
            EXPECT_EQ(view.Lines[i].Picture, 0);
        }
    }
    // The unchanged file keeps its bytes and time, and so does the file without rows.
    EXPECT_EQ(testutil::readFile(same), ExpectedFile0302());
    EXPECT_EQ(MTime(same), 1000000000);
    EXPECT_EQ(MTime(orphan), 1000000000);
    // The changed day is the database's day now.
    const std::string now = testutil::readFile(changed);
    EXPECT_NE(MTime(changed), 1000000000);
    EXPECT_EQ(now.substr(0, 7), "#TVM4\r\n");
    EXPECT_NE(now.find("#D1DPorte A\r\n"), std::string::npos);
    const std::string dataLine = "001\t04/03/2026\t10:00\t 6\t 6\t 0\t 0\r\n";
    EXPECT_EQ(now.substr(now.size() - dataLine.size()), dataLine);
    EXPECT_NE(now.find("#S" + Sha1Hex(dataLine) + "\r\n"), std::string::npos);
    // No day without data got a file, and nothing was left beside the files.
    EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{"260301.ziv", "260302.ziv", "260304.ziv"}));

    ASSERT_GE(view.Statuses.size(), 3u);
    EXPECT_EQ(view.Statuses[1], "Connecting to [127.0.0.1: " +
                                    std::filesystem::path(db->Folder()).filename().string() + "/Lyon]");
    EXPECT_EQ(view.Statuses[2], "Extracting data for 04/03/2026 (7 days remain)");
    EXPECT_EQ(view.Statuses.back(), "Disconnected from database.");
    EXPECT_FALSE(dm.ZarnDatabase.Connected());
}

TEST_F(DbDays, FullWalkTakesTheListedDaysNewestFirstAndStops)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    testutil::TempDir dir;
    {
        TDmZarn dm;
        RecordingView view;
        DownloadDbDays(dm, SettingsFor(*db, "Lyon", dir.str()), DbDepthFull, view);
        EXPECT_TRUE(view.Errors.empty());
        ASSERT_EQ(view.Lines.size(), 4u);
        EXPECT_EQ(view.Lines[0].Caption, "04/03/2026");
        EXPECT_EQ(view.Lines[1].Caption, "02/03/2026");
        EXPECT_EQ(view.Lines[2].Caption, "28/02/2026");
        EXPECT_EQ(view.Lines[3].Caption, "10/02/2026");
        EXPECT_EQ(view.Lines[2].Result, "no data on the server"); // sales only
        EXPECT_EQ(view.Lines[3].Result, "ZIV file updated");
        EXPECT_EQ(testutil::readFile(dir.file("260302.ziv")).substr(ExpectedFile0302().find("#D1")),
                  ExpectedFile0302().substr(ExpectedFile0302().find("#D1")));
        EXPECT_NE(std::find(view.Statuses.begin(), view.Statuses.end(), "Extracting list of available days..."),
                  view.Statuses.end());
        EXPECT_EQ(testutil::folderNames(dir.str()), (std::vector<std::string>{"260210.ziv", "260302.ziv", "260304.ziv"}));
    }
    {
        // Stop pressed while the second day is extracted: its line is completed, no later day
        // is walked, and the connection is closed.
        testutil::TempDir dir2;
        TDmZarn dm;
        RecordingView view;
        view.OnMessages = [](RecordingView& v) {
            if (v.Lines.size() == 2)
                v.Run = false;
        };
        DownloadDbDays(dm, SettingsFor(*db, "Lyon", dir2.str()), DbDepthFull, view);
        ASSERT_EQ(view.Lines.size(), 2u);
        EXPECT_EQ(view.Lines[1].Caption, "02/03/2026");
        EXPECT_EQ(view.Lines[1].Result, "ZIV file updated");
        EXPECT_EQ(view.Statuses.back(), "Disconnected from database.");
        EXPECT_FALSE(dm.ZarnDatabase.Connected());
        EXPECT_EQ(testutil::folderNames(dir2.str()), (std::vector<std::string>{"260302.ziv", "260304.ziv"}));
    }
    {
        // A shop without data: an empty walk that ends at once.
        TDmZarn dm;
        RecordingView view;
        DownloadDbDays(dm, SettingsFor(*db, "Empty", dir.str()), DbDepthFull, view);
        EXPECT_TRUE(view.Errors.empty());
        EXPECT_TRUE(view.Lines.empty());
        EXPECT_EQ(view.Statuses.back(), "Disconnected from database.");
    }
}

TEST_F(DbDays, ConnectionErrorsAndMissingShopsTouchNoFile)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    testutil::TempDir dir;
    const std::string file = dir.file("260304.ziv");
    testutil::writeFile(file, "001\t04/03/2026\t10:00\t 1\t 1\t 0\t 0\r\n");
    SetOldMTime(file);

    struct Case {
        const char* what;
        TDbDownloadSettings s;
        std::string message; // part of the error text
    } cases[] = {
        {"wrong password", SettingsFor(*db, "Lyon", dir.str()), "password"},
        {"missing database", SettingsFor(*db, "Lyon", dir.str()), "missing.fdb"},
        {"missing shop", SettingsFor(*db, "Nowhere", dir.str()), ""},
    };
    cases[0].s.Password = "Wr0ng-Secret-4711";
    cases[1].s.Database = db->Folder() + "/missing.fdb";
    cases[2].message = "Shop Nowhere does not exits.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDmZarn dm;
        RecordingView view;
        DownloadDbDays(dm, c.s, GetDepthDays(0), view);
        ASSERT_EQ(view.Errors.size(), 1u);
        EXPECT_NE(view.Errors[0].find(c.message), std::string::npos) << view.Errors[0];
        if (c.what == std::string("missing shop")) {
            EXPECT_EQ(view.Errors[0], c.message);
        }
        EXPECT_EQ(view.Errors[0].find("Wr0ng-Secret-4711"), std::string::npos);
        EXPECT_TRUE(view.Lines.empty());
        EXPECT_EQ(view.Statuses.back(), "");
        EXPECT_FALSE(dm.ZarnDatabase.Connected());
        EXPECT_EQ(testutil::readFile(file), "001\t04/03/2026\t10:00\t 1\t 1\t 0\t 0\r\n");
        EXPECT_EQ(MTime(file), 1000000000);
        EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"260304.ziv"});
    }
}

TEST_F(DbDays, AFailedWriteKeepsTheOldFileAndEndsTheRun)
{
    auto db = MakeDb(std::string(BaseSchema) + Rows);
    ASSERT_TRUE(db);
    testutil::TempDir dir;
    const std::string file = dir.file("260304.ziv");
    const std::string old = "#TVM4\r\n001\t04/03/2026\t10:00\t 1\t 1\t 0\t 0\r\n";
    testutil::writeFile(file, old);
    TDmZarn dm;
    RecordingView view;
    {
        // The staging copy cannot be written: the disk is full.
        testutil::FileSizeLimit full(16);
        DownloadDbDays(dm, SettingsFor(*db, "Lyon", dir.str()), GetDepthDays(0), view);
    }
    ASSERT_EQ(view.Errors.size(), 1u);
    // The day file is named, not the hidden copy it was being written to.
    EXPECT_NE(view.Errors[0].find(file + ": "), std::string::npos) << view.Errors[0];
    EXPECT_EQ(view.Errors[0].find(".~"), std::string::npos) << view.Errors[0];
    ASSERT_EQ(view.Lines.size(), 1u); // the first day failed: no later day was walked
    EXPECT_EQ(view.Lines[0].Result, "in progress...");
    EXPECT_EQ(view.Statuses.back(), "");
    EXPECT_NE(std::find(view.Statuses.begin(), view.Statuses.end(), "Disconnected from database."),
              view.Statuses.end());
    EXPECT_FALSE(dm.ZarnDatabase.Connected());
    EXPECT_EQ(testutil::readFile(file), old);
    EXPECT_EQ(testutil::folderNames(dir.str()), std::vector<std::string>{"260304.ziv"});
}

} // namespace
