// The named-parameter splitting of the Firebird binding, without a server.
#include "fbclient.h"

#include <gtest/gtest.h>

namespace {

struct ParamCase {
    const char* sql;
    const char* server;
    std::vector<std::string> names;
};

// Each case runs its SQL through ParseNamedParams and compares both outputs; the streamed SQL
// after each check names the failing case, because a loop over an array gives no other clue which
// entry broke.
TEST(FbNamedParams, ColonsOutsideTextsBecomePlaceholders)
{
    // A colon followed by a name becomes "?" only outside single-quoted texts (where a doubled
    // quote stays inside the text), double-quoted names, "--" line comments and block comments; a
    // colon with no name after it is copied unchanged and adds no name.
    const ParamCase cases[] = {
        {"SELECT * FROM SHOPS S WHERE (S.SHOPNAME=:Shopname) ORDER BY S.SHOPNAME",
         "SELECT * FROM SHOPS S WHERE (S.SHOPNAME=?) ORDER BY S.SHOPNAME", {"Shopname"}},
        {"WHERE (T.IDSHOP = :IN_IDSHOP)  AND (T.DDATE = :IN_DATE)", "WHERE (T.IDSHOP = ?)  AND (T.DDATE = ?)",
         {"IN_IDSHOP", "IN_DATE"}},
        // Quoted texts, quoted names and comments keep their colons.
        {"SELECT ':a', 'it''s :b', \"x:y\" FROM T WHERE A=:c", "SELECT ':a', 'it''s :b', \"x:y\" FROM T WHERE A=?",
         {"c"}},
        {"SELECT 1 -- :a\nFROM T /* :b */ WHERE X=:c", "SELECT 1 -- :a\nFROM T /* :b */ WHERE X=?", {"c"}},
        // A name used twice is two placeholders.
        {"A=:p OR B=:P", "A=? OR B=?", {"p", "P"}},
        // An unclosed quote runs to the end and hides what follows.
        {"SELECT 'abc :x", "SELECT 'abc :x", {}},
        {"X = :", "X = :", {}},
    };
    for (const ParamCase& c : cases) {
        // The outputs are fresh and empty for each case, so the comparison does not depend on
        // whether ParseNamedParams appends to them or replaces them.
        std::string server;
        std::vector<std::string> names;
        ParseNamedParams(c.sql, server, names);
        EXPECT_EQ(server, c.server) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// Exercises the parsing through a query object alone: no database or transaction is attached, so
// only Open reaches for a server.
TEST(FbNamedParams, QueryKnowsItsParametersByNameWithoutCase)
{
    TFbQuery q;
    q.SetSQL("SELECT * FROM T WHERE A=:ShopId OR B=:shopid OR C=:Other");
    // ShopId and shopid count as one parameter, listed once under the spelling of its first use,
    // while the server text below still has one "?" for each of the three occurrences.
    EXPECT_EQ(q.ParamNames(), (std::vector<std::string>{"ShopId", "Other"}));
    EXPECT_EQ(q.ServerSQL(), "SELECT * FROM T WHERE A=? OR B=? OR C=?");
    // Setting through the upper-case spelling and reading through the original shows ParamByName
    // matches names without regard to case.
    q.ParamByName("SHOPID").SetInteger(5);
    EXPECT_EQ(q.ParamByName("ShopId").AsInteger(), 5);
    // An unknown name throws rather than creating a new parameter, so a misspelt name fails at
    // once.
    EXPECT_THROW(q.ParamByName("Missing"), EFbError);
    q.ClearParams();
    // ClearParams sets the values back to null; it does not drop the parameters, since the lookup
    // still succeeds.
    EXPECT_TRUE(q.ParamByName("ShopId").IsNull());
    // Without a connection nothing opens.
    EXPECT_THROW(q.Open(), EFbError);
}

} // namespace

// Values through a real server: each kind of parameter reaches the statement in its own type
// and comes back unchanged.
#include "fbtestdb.h"

namespace {

// Fixture for the tests that need a Firebird server: it builds a throwaway database holding one
// integer table T, connects to it and starts a transaction before each test.
class FbServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err = fbtest::EnsureServer();
        // A fatal assertion in SetUp makes gtest skip the test body, so a missing server shows its
        // reason once instead of a cascade of failures.
        ASSERT_TRUE(err.empty()) << err;
        try {
            db_ = std::make_unique<fbtest::TestDatabase>("CREATE TABLE T (A INTEGER);\n");
        } catch (const std::exception& e) {
            // FAIL returns from SetUp, so db_ is never dereferenced below when the database could
            // not be built.
            FAIL() << "cannot build the test database: " << e.what();
        }
        database_.DatabaseName = db_->Name();
        database_.Params = {"user_name=SYSDBA", "password=" + db_->Password()};
        ASSERT_NO_THROW(database_.Open());
        // "nowait" makes a lock conflict fail at once instead of blocking the test.
        transaction_.Params = {"read_committed", "rec_version", "nowait"};
        ASSERT_NO_THROW(transaction_.StartTransaction());
    }

    // Members are built in declaration order and destroyed in reverse: database_ exists before the
    // transaction and query that take its address, and db_ outlives the connection to the database
    // it names.
    std::unique_ptr<fbtest::TestDatabase> db_;
    TFbDatabase database_;
    TFbTransaction transaction_{&database_};
    TFbQuery query_{&database_, &transaction_};
};

TEST_F(FbServer, ParametersAndFieldsKeepTheirValues)
{
    query_.SetSQL("SELECT CAST(:I AS INTEGER) AS I, CAST(:S AS VARCHAR(60)) AS S, CAST(:D AS DATE) AS D,"
                  " CAST(:TS AS TIMESTAMP) AS TS, CAST(:TM AS TIME) AS TM, CAST(:N AS NUMERIC(15,2)) AS N,"
                  " CAST(:Z AS INTEGER) AS Z, CAST(:BIG AS BIGINT) AS BIG, CAST(:I AS VARCHAR(20)) AS ITEXT"
                  " FROM RDB$DATABASE");
    // The text holds a quote, double quotes, a colon name, comment markers and a byte above 127;
    // the row read back must equal it byte for byte, which holds only if it travels as data and is
    // not parsed as SQL.
    const std::string text = "it's \"quoted\" :S -- /* not a comment */ \xe9";
    query_.ParamByName("I").SetInteger(-123456);
    query_.ParamByName("S").SetString(text);
    query_.ParamByName("D").SetDateTime(EncodeDateTime(2026, 3, 2, 17, 45)); // the time is dropped
    query_.ParamByName("TS").SetDateTime(EncodeDateTime(2026, 3, 2, 10, 15, 30, 250));
    query_.ParamByName("TM").SetTime(EncodeTime(23, 59, 59, 0));
    query_.ParamByName("N").SetFloat(12.5);
    // The value exceeds the 32-bit range, so SetInteger must carry 64 bits for BIGINT to receive
    // it whole.
    query_.ParamByName("BIG").SetInteger(9000000000LL);
    ASSERT_NO_THROW(query_.Open());
    ASSERT_FALSE(query_.Eof());
    EXPECT_EQ(query_.FieldByName("I").AsInteger(), -123456);
    EXPECT_EQ(query_.FieldByName("S").AsString(), text);
    // The DATE column keeps only the day, so the read-back equals the date with no time of day.
    EXPECT_EQ(query_.FieldByName("D").AsDateTime(), EncodeDate(2026, 3, 2));
    EXPECT_NEAR(query_.FieldByName("TS").AsDateTime(), EncodeDateTime(2026, 3, 2, 10, 15, 30, 250), 1e-9);
    EXPECT_NEAR(query_.FieldByName("TM").AsDateTime(), EncodeTime(23, 59, 59, 0), 1e-9);
    EXPECT_DOUBLE_EQ(query_.FieldByName("N").AsFloat(), 12.5);
    // Z was never given a value: it arrives as null, and AsInteger on a null field yields 0 rather
    // than throwing.
    EXPECT_TRUE(query_.FieldByName("Z").IsNull());
    EXPECT_EQ(query_.FieldByName("Z").AsInteger(), 0);
    EXPECT_EQ(query_.FieldByName("BIG").AsInt64(), 9000000000LL);
    // Reading a value beyond the int range as an int throws instead of truncating it.
    EXPECT_THROW(query_.FieldByName("BIG").AsInteger(), EFbError);
    EXPECT_EQ(query_.FieldByName("ITEXT").AsString(), "-123456");
    EXPECT_THROW(query_.FieldByName("NOPE"), EFbError);
    // The query returns exactly one row, so a single Next reaches the end.
    query_.Next();
    EXPECT_TRUE(query_.Eof());
    query_.Close();
}

// One prepared statement gets values of different kinds in turn; the server casts each to
// VARCHAR(20), so the text read back shows what it received.
TEST_F(FbServer, APreparedStatementTakesNewValuesOfAnyKind)
{
    query_.SetSQL("SELECT CAST(:X AS VARCHAR(20)) AS X FROM RDB$DATABASE");
    // The lambda takes any callable that fills the parameter, opens, copies the field into a
    // TFbValue and closes, so the returned copy is read after the cursor is gone.
    auto roundTrip = [&](auto set) {
        set(query_.ParamByName("X"));
        query_.Open();
        TFbValue v = query_.FieldByName("X");
        query_.Close();
        return v;
    };
    EXPECT_EQ(roundTrip([](TFbValue& p) { p.SetInteger(5); }).AsString(), "5");
    EXPECT_EQ(roundTrip([](TFbValue& p) { p.SetString("abc"); }).AsString(), "abc");
    // Clear sends null, and a CAST of null stays null.
    EXPECT_TRUE(roundTrip([](TFbValue& p) { p.Clear(); }).IsNull());
    // The server's date-to-text cast gives the year-month-day form.
    EXPECT_EQ(roundTrip([](TFbValue& p) { p.SetDate(EncodeDate(2026, 3, 2)); }).AsString(), "2026-03-02");
    // Too long for the statement's slot: the server refuses, the query stays usable.
    EXPECT_THROW(roundTrip([](TFbValue& p) { p.SetString(std::string(21, 'x')); }), EFbError);
    // The refused value leaves the query closed, and the next round trip succeeds on the same
    // statement.
    EXPECT_FALSE(query_.Active());
    EXPECT_EQ(roundTrip([](TFbValue& p) { p.SetInteger(-7); }).AsString(), "-7");
}

// TDateTime counts days from a day zero; these values lie before it, where the day count is
// negative.
TEST_F(FbServer, DatesBeforeEighteenNinetyNineReadBack)
{
    query_.SetSQL("SELECT CAST(:D AS DATE) AS D, CAST(:TS AS TIMESTAMP) AS TS FROM RDB$DATABASE");
    query_.ParamByName("D").SetDate(EncodeDate(1858, 11, 17));
    // 29/12/1899 06:00: the day counts back, the time of day forward (-1 and .25).
    query_.ParamByName("TS").SetDateTime(-1.25);
    query_.Open();
    EXPECT_EQ(query_.FieldByName("D").AsDateTime(), EncodeDate(1858, 11, 17));
    // The integer part -1 selects the day and the fraction 0.25 adds six hours forward (0.25 x
    // 24), so the value read back must be -1.25 again, not -0.75 or -1.75.
    EXPECT_NEAR(query_.FieldByName("TS").AsDateTime(), -1.25, 1e-9);
    DateParts p = DecodeDate(query_.FieldByName("TS").AsDateTime());
    // Packing year, month and day into one number compares the whole date in a single check.
    EXPECT_EQ(p.Year * 10000 + p.Month * 100 + p.Day, 18991229);
    query_.Close();
}

TEST_F(FbServer, ServerErrorsRaiseWithTheirTextAndCodes)
{
    query_.SetSQL("SELECT * FROM NO_SUCH_TABLE WHERE A = :A");
    // The same failing SQL is opened twice, so the second attempt shows a failed prepare leaves
    // nothing behind that would change the second error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            query_.Open();
            ADD_FAILURE() << "opened a query on a missing table";
        } catch (const EFbError& e) {
            EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
            // SQLCode carries the server's numeric error code next to its text.
            EXPECT_EQ(e.SQLCode, -204) << e.what();
        }
        // A failed Open leaves the query inactive.
        EXPECT_FALSE(query_.Active());
    }
    // A text that is no number, sent to an integer parameter, is refused by the server.
    query_.SetSQL("SELECT A FROM T WHERE A = :A");
    // The text goes to the server as a value, not spliced into the statement, so converting it to
    // the integer column fails.
    query_.ParamByName("A").SetString("1 OR 1=1");
    EXPECT_THROW(query_.Open(), EFbError);
    // Without a running transaction nothing opens.
    transaction_.Rollback();
    // A valid value now, so the only reason left for the failure is the rolled-back transaction.
    query_.ParamByName("A").SetInteger(1);
    EXPECT_THROW(query_.Open(), EFbError);
}

TEST_F(FbServer, CommitClosesTheCursorsOfItsQueries)
{
    query_.SetSQL("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");
    query_.Open();
    EXPECT_TRUE(query_.Active());
    transaction_.Commit();
    // Commit closes the cursors of its queries, so Active drops to false without a Close.
    EXPECT_FALSE(query_.Active());
    // The prepared statement serves the next transaction.
    transaction_.StartTransaction();
    // The statement prepared in the committed transaction opens again in the new one.
    query_.Open();
    EXPECT_FALSE(query_.Eof());
    query_.Close();
    transaction_.Commit();
    database_.Close();
    // Close on the database ends the connection.
    EXPECT_FALSE(database_.Connected());
}

} // namespace
