// The central-database module against a real Firebird 3 server: connecting, finding shops,
// listing days, detecting the schema generation, and reading without ever writing.
// Each test builds its own database (see fbtestdb.h); the server is started when needed.
#include "zarndm.h"

#include "datetime.h"
#include "fbtestdb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace {

// Tables every generation has; the probes' tables come on top.
const char* const BaseSchema = R"(
CREATE TABLE SHOPS (IDSHOP INTEGER NOT NULL PRIMARY KEY, SHOPNAME VARCHAR(80), REGION VARCHAR(20));
CREATE TABLE VISITORS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(40),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE VITRINES_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(40),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
CREATE TABLE PARKINGS_FLT (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, DNAME VARCHAR(40),
  DTIME TIME, ENTERS INTEGER, EXITS INTEGER);
)";
// A fourth source of days. Every database in the schema-probe cases includes it; the
// failing-day-query test leaves it out so that the day query over it fails.
const char* const SalesTable =
    "CREATE TABLE SALES (IDSHOP INTEGER NOT NULL, DDATE DATE NOT NULL, TICKETS INTEGER, AMOUNT NUMERIC(15,2));\n";
// The probe cases expect this table alone to set HasCorrCoeffs, at whatever level. As the only
// probe table it gives level 1.
const char* const CorrCoeffsTable = "CREATE TABLE CORRCOEFFS (IDSHOP INTEGER NOT NULL, COEFF DOUBLE PRECISION);\n";
// The corrected form with ENTERS_C and EXITS_C. The cases expect it to give level 2 with or
// without the coefficients table.
const char* const VisitorsTable =
    "CREATE TABLE VISITORS (IDSHOP INTEGER NOT NULL, DDATE DATE, ENTERS INTEGER, EXITS INTEGER,"
    " ENTERS_C INTEGER, EXITS_C INTEGER);\n";
// Same table name without the corrected columns. With the coefficients table the expected level
// stays 1, so a VISITORS table alone does not reach level 2.
const char* const VisitorsOldTable =
    "CREATE TABLE VISITORS (IDSHOP INTEGER NOT NULL, DDATE DATE, ENTERS INTEGER, EXITS INTEGER);\n";
// The cases expect level 3 whenever this table exists, alone or with any of the others.
const char* const HeatmapTable = "CREATE TABLE HEATMAP (IDSHOP INTEGER NOT NULL, X INTEGER, Y INTEGER);\n";

// A stored name that holds quotes and SQL text; found only by exactly this name.
const std::string TrickyName = "O'Brien \"Corner\"; DELETE FROM SHOPS; --";

// Shops and days. Shop 1 has days in every table, given out of order, with overlaps:
//   VISITORS_FLT 2026-03-02, 2026-03-01, 2025-12-31
//   VITRINES_FLT 2026-03-02 (again), 2026-02-15 (only here)
//   PARKINGS_FLT 2026-03-05 (only here)
//   SALES        2026-03-01 (again), 2026-01-10 (only here)
// Shop 2 has a day of its own that shop 1 must not see.
const char* const Rows = R"(
INSERT INTO SHOPS VALUES (1, 'Lyon Part-Dieu', 'EST');
INSERT INTO SHOPS VALUES (2, 'O''Brien "Corner"; DELETE FROM SHOPS; --', 'NORD');
INSERT INTO SHOPS VALUES (3, 'Twin', 'SUD');
INSERT INTO SHOPS VALUES (4, 'Twin', 'SUD');
INSERT INTO SHOPS VALUES (5, 'Caf)" "\xe9" R"( Brest', 'OUEST');
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte B', '10:15:00', 7, 6);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', '10:30:00', 5, 4);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'Porte A', '09:00:00', 3, 2);
INSERT INTO VISITORS_FLT VALUES (1, '2026-03-01', 'Porte A', '09:00:00', 1, 1);
INSERT INTO VISITORS_FLT VALUES (1, '2025-12-31', 'Porte A', '09:00:00', 1, 1);
INSERT INTO VITRINES_FLT VALUES (1, '2026-03-02', 'Vitrine 1', '11:00:00', 9, 9);
INSERT INTO VITRINES_FLT VALUES (1, '2026-02-15', 'Vitrine 1', '11:00:00', 2, 2);
INSERT INTO PARKINGS_FLT VALUES (1, '2026-03-05', 'Entree', '08:00:00', 4, 0);
INSERT INTO SALES VALUES (1, '2026-03-01', 10, 123.45);
INSERT INTO SALES VALUES (1, '2026-01-10', 12, 99.00);
INSERT INTO VISITORS_FLT VALUES (2, '2026-04-01', 'Porte A', '09:00:00', 1, 1);
INSERT INTO SALES VALUES (2, '2026-04-02', 1, 1.00);
)";

// Every probe table on top of the base tables. A connection to such a database is expected to
// report level 3 with coefficients, and Snapshot can read every table it names.
std::string FullSchema() { return std::string(BaseSchema) + SalesTable + CorrCoeffsTable + VisitorsTable + HeatmapTable; }

// The day number as the module's day lists hold it: EncodeDate's value cut to an int, so these
// compare directly with GetDayList's entries.
int DayNumber(int y, int m, int d) { return static_cast<int>(EncodeDate(y, m, d)); }

// Each test builds and drops its own database; nothing is shared between tests but the running
// server.
class CentralDb : public ::testing::Test {
protected:
    // A failed ASSERT here stops the test before its body runs, so no test talks to a server that
    // is not up.
    void SetUp() override
    {
        // An empty string means the server is ready; otherwise it carries the reason, printed with
        // the failure.
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        // The client library would fill a missing user name or password from these.
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
    }

    // Builds a database, failing the test with isql's message when that does not work.
    std::unique_ptr<fbtest::TestDatabase> MakeDb(const std::string& script)
    {
        // The TestDatabase constructor throws when its script fails. It is caught here so the test
        // can report isql's message.
        try {
            return std::make_unique<fbtest::TestDatabase>(script);
        } catch (const std::exception& e) {
            // A non-fatal failure. The returned null makes each caller's ASSERT_TRUE(db) end the
            // test.
            ADD_FAILURE() << "cannot build the test database: " << e.what();
            return nullptr;
        }
    }

    // User and password are set before the connection opens, since the connect reads them. A
    // refused connection throws EFbError, which callers wrap in ASSERT_NO_THROW.
    static void ConnectAsSysdba(TDmZarn& dm, fbtest::TestDatabase& db)
    {
        dm.UserName = "SYSDBA";
        dm.Password = db.Password();
        // Name() is the connection string. The connect test expects ZarnDatabase.DatabaseName to
        // hold exactly this text.
        dm.SetDatabaseName(db.Name());
        // Connecting also probes the schema: SchemaLevel and HasCorrCoeffs are set once this
        // returns, as the connect and probe tests check.
        dm.SetConnected(true);
    }
};

// The module's connection seen from the server: number of its attachments, its open
// transactions and the rows it inserted, updated or deleted.
struct ServerView {
    // A value of -1 is never a real count, so a field that was not read cannot pass as zero.
    int attachments = -1, transactions = -1, writes = -1;
};

// The three queries each print one number in the order written; they are read back in that same
// order.
ServerView ViewOfModule(fbtest::TestDatabase& db)
{
    // The module runs in this process; isql in another. Everything else here is ours.
    std::string pid = std::to_string(getpid());
    // The module's attachment has this process as its remote PID. isql's own session is dropped by
    // the CURRENT_CONNECTION filter.
    std::string out = db.Query(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS A WHERE A.MON$REMOTE_PID = " + pid +
        " AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION;\n"
        "SELECT COUNT(*) FROM MON$TRANSACTIONS T JOIN MON$ATTACHMENTS A ON A.MON$ATTACHMENT_ID = T.MON$ATTACHMENT_ID"
        " WHERE A.MON$REMOTE_PID = " + pid + " AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION;\n"
        "SELECT COALESCE(SUM(R.MON$RECORD_INSERTS + R.MON$RECORD_UPDATES + R.MON$RECORD_DELETES), 0)"
        " FROM MON$ATTACHMENTS A JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = A.MON$STAT_ID"
        " WHERE A.MON$REMOTE_PID = " + pid + " AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION;\n");
    // The numbers are read in query order: attachments, transactions, writes.
    std::istringstream in(out);
    ServerView v;
    in >> v.attachments >> v.transactions >> v.writes;
    return v;
}

// A text image of every data row plus the row counts of the probe tables. Equal text before and
// after shows nothing was written. It needs every FullSchema table, since a missing one makes its
// query fail.
std::string Snapshot(fbtest::TestDatabase& db)
{
    return db.Query("SELECT * FROM SHOPS ORDER BY IDSHOP;\n"
                    "SELECT * FROM VISITORS_FLT ORDER BY IDSHOP, DDATE, DNAME, DTIME;\n"
                    "SELECT * FROM VITRINES_FLT ORDER BY IDSHOP, DDATE, DNAME, DTIME;\n"
                    "SELECT * FROM PARKINGS_FLT ORDER BY IDSHOP, DDATE, DNAME, DTIME;\n"
                    "SELECT * FROM SALES ORDER BY IDSHOP, DDATE;\n"
                    "SELECT COUNT(*) FROM CORRCOEFFS;\nSELECT COUNT(*) FROM VISITORS;\nSELECT COUNT(*) FROM HEATMAP;\n");
}

TEST_F(CentralDb, ConnectsAndDisconnectResetsTheSchemaState)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    // A fresh module reports no generation and no coefficients before any connect.
    EXPECT_EQ(dm.SchemaLevel, 0);
    EXPECT_FALSE(dm.HasCorrCoeffs);
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    EXPECT_TRUE(dm.ZarnDatabase.Connected());
    EXPECT_EQ(dm.ZarnDatabase.DatabaseName, db->Name());
    // Exactly two parameters, user then password, built from UserName and Password.
    EXPECT_EQ(dm.ZarnDatabase.Params,
              (std::vector<std::string>{"user_name=SYSDBA", "password=" + db->Password()}));
    EXPECT_EQ(dm.SchemaLevel, 3);
    EXPECT_TRUE(dm.HasCorrCoeffs);
    // One attachment from this process, so the module holds a single connection.
    EXPECT_EQ(ViewOfModule(*db).attachments, 1);

    dm.SetConnected(false);
    EXPECT_FALSE(dm.ZarnDatabase.Connected());
    EXPECT_EQ(dm.SchemaLevel, 0);
    EXPECT_FALSE(dm.HasCorrCoeffs);
    // Disconnecting closes the attachment on the server, not only the module's flag.
    EXPECT_EQ(ViewOfModule(*db).attachments, 0);
    // Reading while disconnected finds nothing and raises nothing.
    EXPECT_EQ(dm.FindShopId("Lyon Part-Dieu"), 0);
    // Seeded with a value to show that GetDayList replaces the list rather than appending to it.
    std::vector<int> days{42};
    dm.GetDayList(days, 1);
    EXPECT_TRUE(days.empty());
    EXPECT_FALSE(dm.ZarnTransRead.InTransaction());
}

TEST_F(CentralDb, RefusedConnectionsRaiseAClearErrorWithoutThePassword)
{
    auto db = MakeDb(FullSchema());
    ASSERT_TRUE(db);
    // A password distinct enough that finding it in an error message cannot be chance.
    const std::string wrongPassword = "Wr0ng-Secret-4711";
    struct Case {
        const char* what;
        std::string user, password, name, expectInMessage;
    } cases[] = {
        {"wrong password", "SYSDBA", wrongPassword, db->Name(), "password"},
        {"unknown user", "NOBODY_HERE", wrongPassword, db->Name(), "password"},
        {"empty user name", "", wrongPassword, db->Name(), "password"},
        {"missing database", "SYSDBA", db->Password(), "127.0.0.1:" + db->Folder() + "/missing.fdb", "missing.fdb"},
        {"no server on that port", "SYSDBA", wrongPassword, "127.0.0.1/1:" + db->Path(), "connect"},
    };
    // A fresh module for each case, so one refusal cannot leave state for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDmZarn dm;
        dm.UserName = c.user;
        dm.Password = c.password;
        dm.SetDatabaseName(c.name);
        std::string message;
        try {
            dm.SetConnected(true);
            ADD_FAILURE() << "connected although it should not";
        } catch (const EFbError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.expectInMessage), std::string::npos) << message;
        // In the missing-database case this is the real password, so the message must not show a
        // working secret either.
        EXPECT_EQ(message.find(c.password), std::string::npos) << "the message shows the password";
        EXPECT_FALSE(dm.ZarnDatabase.Connected());
        EXPECT_EQ(dm.SchemaLevel, 0);
        EXPECT_FALSE(dm.HasCorrCoeffs);
        if (c.user.empty()) {
            // An empty user name is still passed as an empty user_name= entry rather than being
            // left out.
            EXPECT_EQ(dm.ZarnDatabase.Params.front(), "user_name=");
        }
        // The same module connects once the right secrets are given.
        if (c.name == db->Name()) {
            // Only the cases aimed at the real database name retry. The missing-file and
            // wrong-port names would fail again whatever the secrets.
            dm.UserName = "SYSDBA";
            dm.Password = db->Password();
            EXPECT_NO_THROW(dm.SetConnected(true));
            EXPECT_EQ(dm.SchemaLevel, 3);
        }
    }
}

TEST_F(CentralDb, FindShopIdComparesTheNameAsAValueOnly)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    // Which of the two rows named "Twin" comes last is the server's order: ask it directly.
    std::istringstream twins(db->Query("SELECT IDSHOP FROM SHOPS S WHERE (S.SHOPNAME='Twin') ORDER BY S.SHOPNAME;"));
    int id = 0, lastTwin = 0, twinCount = 0;
    // Reads every printed id; the last one read is the row FindShopId must return.
    while (twins >> id)
        lastTwin = id, ++twinCount;
    ASSERT_EQ(twinCount, 2);

    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    struct Case {
        std::string name;
        int id;
    } cases[] = {
        {"Lyon Part-Dieu", 1},
        {TrickyName, 2},
        {"Twin", lastTwin},
        {"Caf\xe9 Brest", 5},
        {"Nowhere", 0},
        {"", 0},
        {"lyon part-dieu", 0},
        // Texts that would change a statement built by pasting.
        {"x' OR '1'='1", 0},
        {"Lyon Part-Dieu') OR (1=1", 0},
        {"' OR 1=1 --", 0},
        {"Nowhere'; DELETE FROM SHOPS; --", 0},
        {":Shopname", 0},
        // Longer than the column: no shop can have it.
        {std::string(300, 'L'), 0},
    };
    // Taken before the lookups, so the injection texts are shown to change nothing.
    const std::string before = Snapshot(*db);
    for (const Case& c : cases) {
        EXPECT_EQ(dm.FindShopId(c.name), c.id) << c.name;
        // Each lookup ends its read transaction, found or not.
        EXPECT_FALSE(dm.ZarnTransRead.InTransaction()) << c.name;
    }
    EXPECT_EQ(Snapshot(*db), before);
}

TEST_F(CentralDb, FindShopIdReadsAFailingQueryAsNoShop)
{
    // No SHOPS table at all: the query fails, the answer is 0 and the connection stays usable.
    auto db = MakeDb("CREATE TABLE OTHER (A INTEGER);\n");
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    EXPECT_EQ(dm.FindShopId("Lyon Part-Dieu"), 0);
    EXPECT_FALSE(dm.ZarnTransRead.InTransaction());
    // The server also sees no transaction left open by the failed query.
    EXPECT_EQ(ViewOfModule(*db).transactions, 0);
    EXPECT_EQ(dm.SchemaLevel, 0);
}

TEST_F(CentralDb, DaysOfAShopComeOnceEachInAscendingOrder)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));

    const std::vector<int> expected = {DayNumber(2025, 12, 31), DayNumber(2026, 1, 10), DayNumber(2026, 2, 15),
                                       DayNumber(2026, 3, 1),   DayNumber(2026, 3, 2),  DayNumber(2026, 3, 5)};
    // GetDays returns the module's own MemDataSet, not a copy, so a later GetDays or GetDayList
    // changes what this reference shows.
    TMemDaySet& set = dm.GetDays(1);
    EXPECT_EQ(&set, &dm.MemDataSet);
    ASSERT_TRUE(set.Active());
    std::vector<int> read;
    ASSERT_FALSE(set.Eof());
    // DDATE is a date-time double, and the set is open on its first row.
    EXPECT_EQ(set.Row().DDATE, EncodeDate(2025, 12, 31)) << "positioned on the first row";
    for (; !set.Eof(); set.Next()) {
        EXPECT_EQ(set.Row().DTYPE, " ");
        EXPECT_EQ(set.Row().DDATE, static_cast<double>(static_cast<int>(set.Row().DDATE))) << "whole days";
        read.push_back(static_cast<int>(set.Row().DDATE));
    }
    // Six days merged from four tables, duplicates dropped and sorted: 2026-03-02 appears in two
    // tables and 2026-03-01 in two, yet each comes once.
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(dm.ZarnTransRead.InTransaction());

    // Seeded with values to show they are replaced, not merged.
    std::vector<int> list{1, 2, 3};
    dm.GetDayList(list, 1);
    EXPECT_EQ(list, expected);
    // GetDayList closes MemDataSet once the list is made.
    EXPECT_FALSE(dm.MemDataSet.Active()) << "closed after the list is made";

    dm.GetDayList(list, 2);
    // Shop 2's visitor day and sales day, without shop 1's days.
    EXPECT_EQ(list, (std::vector<int>{DayNumber(2026, 4, 1), DayNumber(2026, 4, 2)}));
    // An unknown shop gives an empty list and no error.
    dm.GetDayList(list, 99);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ViewOfModule(*db).transactions, 0);
}

TEST_F(CentralDb, DayListHoldsMoreThanTwoYears)
{
    std::string script = FullSchema() + "INSERT INTO SHOPS VALUES (8, 'Old', 'EST');\n";
    // 800 consecutive days, more than two years of 365 days.
    const int first = DayNumber(2022, 1, 1), count = 800;
    // Inserted newest first, half of them through SALES only.
    for (int i = count - 1; i >= 0; --i) {
        DateParts p = DecodeDate(first + i);
        char date[16];
        // YYYY-MM-DD is ten characters plus the terminator, well within 16.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
        script += std::string("INSERT INTO ") + (i % 2 ? "SALES VALUES (8, '" : "VISITORS_FLT VALUES (8, '") + date +
                  (i % 2 ? "', 1, 1.00);\n" : "', 'Porte A', '09:00:00', 1, 1);\n");
    }
    auto db = MakeDb(script);
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    std::vector<int> list;
    dm.GetDayList(list, 8);
    ASSERT_EQ(list.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(list[i], first + i) << i;
}

TEST_F(CentralDb, AFailingDayQueryRaisesFromLoadDaysAndEmptiesTheList)
{
    // A database without SALES: the fourth day query fails after three worked.
    auto db = MakeDb(std::string(BaseSchema) + "INSERT INTO VISITORS_FLT VALUES (1, '2026-03-02', 'A', '10:00', 1, 1);\n");
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    // LoadDays is called directly here, so the day set is reset first, as GetDays would leave it.
    dm.ResetDaySet();
    EXPECT_THROW(dm.LoadDays(1), EFbError);
    // After the throw, the read transaction and the query are both closed.
    EXPECT_FALSE(dm.ZarnTransRead.InTransaction());
    EXPECT_FALSE(dm.QryRead.Active());
    std::vector<int> list{7};
    // GetDayList catches the same failure and answers with an empty list.
    EXPECT_NO_THROW(dm.GetDayList(list, 1));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ViewOfModule(*db).transactions, 0);
    // The connection is still good for the next read.
    EXPECT_EQ(dm.FindShopId("x"), 0);
}

TEST_F(CentralDb, SchemaGenerationIsTheLastProbeThatRuns)
{
    struct Case {
        const char* what;
        std::string tables;
        int level;
        bool corr;
    } cases[] = {
        {"no probe table", "", 0, false},
        {"correction coefficients", CorrCoeffsTable, 1, true},
        {"coefficients and old visitors without ENTERS_C", std::string(CorrCoeffsTable) + VisitorsOldTable, 1, true},
        {"coefficients and corrected visitors", std::string(CorrCoeffsTable) + VisitorsTable, 2, true},
        {"corrected visitors alone", VisitorsTable, 2, false},
        {"all three", std::string(CorrCoeffsTable) + VisitorsTable + HeatmapTable, 3, true},
        {"heat map alone", HeatmapTable, 3, false},
        {"coefficients and heat map", std::string(CorrCoeffsTable) + HeatmapTable, 3, true},
    };
    // Each case gets its own database, so one probe's tables cannot leak into another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto db = MakeDb(std::string(BaseSchema) + SalesTable + c.tables);
        ASSERT_TRUE(db);
        TDmZarn dm;
        ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
        EXPECT_EQ(dm.SchemaLevel, c.level);
        EXPECT_EQ(dm.HasCorrCoeffs, c.corr);
        EXPECT_FALSE(dm.ZarnTransRead.InTransaction());
        EXPECT_EQ(ViewOfModule(*db).transactions, 0);
        // Probing again on a live connection gives the same answer.
        dm.DetectSchema(true);
        EXPECT_EQ(dm.SchemaLevel, c.level);
        dm.DetectSchema(false);
        EXPECT_EQ(dm.SchemaLevel, 0);
        EXPECT_FALSE(dm.HasCorrCoeffs);
    }
}

TEST_F(CentralDb, ReadTransactionIsReadCommittedRecordVersionWithoutWait)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    dm.ZarnTransRead.StartTransaction();
    dm.QryRead.SetSQL("SELECT T.MON$ISOLATION_MODE AS ISO, T.MON$LOCK_TIMEOUT AS LT FROM MON$TRANSACTIONS T"
                      " WHERE T.MON$TRANSACTION_ID = CURRENT_TRANSACTION");
    dm.QryRead.Open();
    ASSERT_FALSE(dm.QryRead.Eof());
    EXPECT_EQ(dm.QryRead.FieldByName("ISO").AsInteger(), 2); // read committed, record version
    EXPECT_EQ(dm.QryRead.FieldByName("LT").AsInteger(), 0);  // no wait
    dm.QryRead.Close();
    dm.ZarnTransRead.Commit();
    // Reads never start the write transaction.
    EXPECT_FALSE(dm.ZarnTransWrite.InTransaction());
}

TEST_F(CentralDb, DayRowsComeByNameThenTimeThroughTheLentQuery)
{
    // The day loader's use of QryRead: one statement per kind, shop and day as parameters.
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    TDmZarn dm;
    ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
    dm.ZarnTransRead.StartTransaction();
    // The module's statement for visitor rows, with parameters IN_IDSHOP and IN_DATE and output
    // columns DNAME, DTIME, DENTERS and DEXITS.
    dm.QryRead.SetSQL(SqlDayRowsVisitors);
    dm.QryRead.ParamByName("IN_IDSHOP").SetInteger(1);
    dm.QryRead.ParamByName("IN_DATE").SetDateTime(EncodeDate(2026, 3, 2));
    dm.QryRead.Open();
    std::vector<std::string> rows;
    for (; !dm.QryRead.Eof(); dm.QryRead.Next()) {
        TimeParts t = DecodeTime(dm.QryRead.FieldByName("DTIME").AsDateTime());
        rows.push_back(dm.QryRead.FieldByName("DNAME").AsString() + " " + std::to_string(t.Hour) + ":" +
                       std::to_string(t.Minute) + " " + dm.QryRead.FieldByName("DENTERS").AsString() + "/" +
                       dm.QryRead.FieldByName("DEXITS").AsString());
    }
    dm.QryRead.Close();
    // Sorted by name, then time: Porte A at 9:00 and 10:30 come before Porte B at 10:15. Minutes
    // print without padding, so 9:00 shows as "9:0".
    EXPECT_EQ(rows, (std::vector<std::string>{"Porte A 9:0 3/2", "Porte A 10:30 5/4", "Porte B 10:15 7/6"}));

    dm.QryRead.SetSQL(SqlDayRowsVitrines);
    dm.QryRead.ParamByName("IN_IDSHOP").SetInteger(1);
    dm.QryRead.ParamByName("IN_DATE").SetDateTime(EncodeDate(2026, 2, 15));
    dm.QryRead.Open();
    ASSERT_FALSE(dm.QryRead.Eof());
    EXPECT_EQ(dm.QryRead.FieldByName("DNAME").AsString(), "Vitrine 1");
    dm.QryRead.Close();

    dm.QryRead.SetSQL(SqlDayRowsParkings);
    dm.QryRead.ParamByName("IN_IDSHOP").SetInteger(2);
    // Only shop 1 has a car-park row on this day, so an empty result shows the shop parameter
    // filters the rows.
    dm.QryRead.ParamByName("IN_DATE").SetDateTime(EncodeDate(2026, 3, 5));
    dm.QryRead.Open();
    EXPECT_TRUE(dm.QryRead.Eof()) << "another shop's car park is empty that day";
    dm.QryRead.Close();
    dm.ZarnTransRead.Commit();
}

TEST_F(CentralDb, AWholeSessionWritesNothing)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    const std::string before = Snapshot(*db);
    {
        TDmZarn dm;
        // The global module pointer is set for the session and cleared before the module goes out
        // of scope.
        DmZarn = &dm;
        ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
        EXPECT_EQ(dm.FindShopId("Lyon Part-Dieu"), 1);
        EXPECT_EQ(dm.FindShopId(TrickyName), 2);
        EXPECT_EQ(dm.FindShopId("Nowhere'; DELETE FROM SHOPS; --"), 0);
        std::vector<int> list;
        dm.GetDayList(list, 1);
        EXPECT_EQ(list.size(), 6u);
        // The result is not used; the call only adds a read to the session whose writes are
        // counted.
        dm.GetDays(2);
        dm.DetectSchema(true);
        ServerView v = ViewOfModule(*db);
        EXPECT_EQ(v.attachments, 1);
        EXPECT_EQ(v.transactions, 0) << "no transaction stays open between reads";
        EXPECT_EQ(v.writes, 0) << "rows inserted, updated or deleted by the module";
        dm.SetConnected(false);
        DmZarn = nullptr;
    }
    // Compared after the module is destroyed, so even its teardown wrote nothing.
    EXPECT_EQ(Snapshot(*db), before);
}

TEST_F(CentralDb, FreeingAConnectedModuleEndsItsConnection)
{
    auto db = MakeDb(FullSchema() + Rows);
    ASSERT_TRUE(db);
    {
        TDmZarn dm;
        ASSERT_NO_THROW(ConnectAsSysdba(dm, *db));
        // The transaction and query are still open when the module goes out of scope; its
        // destructor must end the attachment anyway.
        dm.ZarnTransRead.StartTransaction();
        dm.QryRead.SetSQL("SELECT IDSHOP FROM SHOPS");
        dm.QryRead.Open();
        EXPECT_EQ(ViewOfModule(*db).attachments, 1);
    }
    EXPECT_EQ(ViewOfModule(*db).attachments, 0);
}

} // namespace
