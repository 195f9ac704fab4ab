// The database test and repair against a real Firebird 3 server: the report of each step for
// a healthy database, a missing folder, a missing database restored from a backup made here
// with gbak, a shut-down database, a missing user added and granted, a wrong administrator
// password, a remote database, and the shop names handed back. Each test has its own
// database, folders and user names, so tests may run in parallel.
#include "dbtestrun.h"

#include "dbadmin.h"
#include "dbdownloadwalk.h"
#include "dblocation.h"
#include "zarndm.h"
#include "fbtestdb.h"
#include "syserror.h"
#include "testutil.h"
#include "zarndmtest.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const ShopsSchema = R"(
CREATE TABLE SHOPS (IDSHOP INTEGER NOT NULL PRIMARY KEY, SHOPNAME VARCHAR(80));
INSERT INTO SHOPS VALUES (1, 'NANTES');
INSERT INTO SHOPS VALUES (2, 'BREST');
INSERT INTO SHOPS VALUES (3, 'ANGERS');
)";

// Shop names of ShopsSchema as ORDER BY SHOPNAME gives them.
const std::vector<std::string> ShopsSorted = {"ANGERS", "BREST", "NANTES"};

const std::string UserTemplate = "GRANT SELECT ON SHOPS TO ZARN_USER;\r\n\r\n  GRANT SELECT ON SHOPS TO ZARN_USER  ;  \r\n";

const std::string NotDefined =
    "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";

// A user name of this test process alone.
std::string UniqueUser(const char* tag)
{
    static std::atomic<int> n{0};
    return std::string("dbt_") + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Texts(const std::vector<TReportLine>& report)
{
    std::vector<std::string> out;
    for (const TReportLine& l : report)
        out.push_back(l.Text);
    return out;
}

// A folder the database server (user firebird) may read and write.
void GiveToFirebird(const std::string& path)
{
    struct passwd* pw = getpwnam("firebird");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
}

class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err = fbtest::EnsureServer();
        ASSERT_TRUE(err.empty()) << err;
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
        sysdba = fbtest::SysdbaPassword();
        ASSERT_FALSE(sysdba.empty());
        // The administrator password of the settings is this server's.
        setenv("ZIV_DB_ADMIN_PASSWORD", sysdba.c_str(), 1);
        // The server reads the backup and the script template from the program folder.
        chmod(prog.str().c_str(), 0755);
        testutil::writeFile(prog.file("zarn_script_user.sql"), UserTemplate);
        run.ProgramFolder = prog.str() + "/";
    }
    void TearDown() override
    {
        for (const std::string& u : users)
            DropUser(u);
        unsetenv("ZIV_DB_ADMIN_PASSWORD");
        unsetenv("ZIV_SUITE_GROUP");
    }

    // Slot Slot of cfg on the database Path, tracked in Track, with that login.
    void SetSlot(int Slot, const std::string& Host, const std::string& Track, const std::string& Path,
                 const std::string& User, const std::string& Password)
    {
        cfg.SetTrackDirectory(Slot, Track);
        cfg.SetHost(Slot, Host);
        cfg.SetDatabase(Slot, Path);
        cfg.SetUserName(Slot, User);
        cfg.SetPassword(Slot, Password);
        run.Config = &cfg;
    }

    // Runs isql-fb as SYSDBA on a database; returns its output, "" on success of DDL.
    std::string Isql(const std::string& Database, const std::string& Script, int* Rc = nullptr)
    {
        std::string file = prog.file("isql-" + std::to_string(++scripts) + ".sql");
        testutil::writeFile(file, "SET HEADING OFF;\n" + Script + "\n");
        std::string out;
        int rc = fbtest::RunProgram({"isql-fb", "-b", "-q", "-m", "-i", file, Database},
                                    {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + sysdba}, out);
        if (Rc)
            *Rc = rc;
        return out;
    }
    // Runs a Firebird tool with the SYSDBA login in its environment only.
    int Tool(const std::vector<std::string>& Argv, std::string& Out)
    {
        return fbtest::RunProgram(Argv, {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + sysdba}, Out);
    }
    void DropUser(const std::string& User)
    {
        if (db)
            Isql(db->Name(), "DROP USER " + Upper(User) + ";");
    }
    // Connects as User and lists the shops through isql; true when that works.
    bool CanReadShopsAs(const std::string& User, const std::string& Password)
    {
        std::string file = prog.file("user-" + std::to_string(++scripts) + ".sql");
        testutil::writeFile(file, "SET HEADING OFF;\nSELECT COUNT(*) FROM SHOPS;\n");
        std::string out;
        int rc = fbtest::RunProgram({"isql-fb", "-b", "-q", "-i", file, db->Name()},
                                    {"ISC_USER=" + User, "ISC_PASSWORD=" + Password}, out);
        return rc == 0 && out.find('3') != std::string::npos;
    }

    // The backup "zarn.fbk" in the program folder: the shops database, saved by gbak.
    void MakeBackup()
    {
        db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
        std::string out;
        ASSERT_EQ(Tool({"gbak", "-b", db->Name(), prog.file("zarn.fbk")}, out), 0) << out;
        chmod(prog.file("zarn.fbk").c_str(), 0644);
    }

    std::string VersionLine() const
    {
        for (const TReportLine& l : run.Report)
            if (l.Text.rfind("    SQL-server is running ", 0) == 0)
                return l.Text;
        return {};
    }

    std::string sysdba;
    testutil::TempDir prog;
    TZarnConfig cfg;
    TDbTestRun run;
    std::unique_ptr<fbtest::TestDatabase> db;
    std::vector<std::string> users;
    int scripts = 0;
};

} // namespace

TEST_F(DbTest, HealthyLocalDatabaseEveryStepOk)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    SetSlot(0, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);
    const std::string chain = Upper(fs::path(db->Folder()).filename().string());

    run.RunTests();

    // The version line holds what the server says of itself: version, then implementation.
    EXPECT_TRUE(std::regex_match(VersionLine(), std::regex(R"(    SQL-server is running \S*V3\.0.* \(Firebird/.*\))")))
        << VersionLine();
    const std::vector<std::string> expected = {
        "Check SQL-server at localhost.",
        VersionLine(),
        "",
        "Checking: " + chain,
        "    Check existence of " + db->Folder() + ". Ok.",
        "    Check existence of " + db->Path() + ". Ok.",
        "    Check database connection with admin rihts. Ok.",
        "    Check database connection as user \"SYSDBA\". Ok.",
    };
    EXPECT_EQ(Texts(run.Report), expected);
    EXPECT_EQ(run.Report[0].Style, TReportStyle::Bold);
    EXPECT_EQ(run.Report[3].Style, TReportStyle::Bold);
    for (size_t i = 4; i < run.Report.size(); ++i)
        EXPECT_EQ(run.Report[i].Style, TReportStyle::Plain) << i;
    EXPECT_EQ(run.ShopNames, ShopsSorted);
    EXPECT_TRUE(run.NoErrors);
    EXPECT_FALSE(run.Running);
    EXPECT_EQ(run.Caption(), "Database test: no errors found");
    EXPECT_EQ(run.ContinueCaption(), "Continue");
    run.SlotFilter = 0;
    EXPECT_EQ(run.Caption(), "Database test: " + chain + ": no errors found");
}

TEST_F(DbTest, MissingFoldersAreCreated)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    const std::string track = db->Folder() + "/Track/Sub";
    SetSlot(0, "localhost", track, db->Path(), "SYSDBA", sysdba);

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[4], "    Check existence of " + track + ". Ok.");
    EXPECT_EQ(texts[5], "    Check existence of " + db->Folder() + ". Ok.");
    EXPECT_EQ(texts[6], "    Check existence of " + db->Path() + ". Ok.");
    EXPECT_TRUE(fs::is_directory(track));
    EXPECT_TRUE(run.NoErrors);
}

TEST_F(DbTest, FolderThatCannotBeCreatedEndsTheSlot)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    // A folder under a file: the file stands where a folder is to be made.
    const std::string track = db->Path() + "/Track";
    SetSlot(0, "localhost", track, db->Path(), "SYSDBA", sysdba);

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[4], "    Check existence of " + track + ".");
    EXPECT_EQ(texts[5], "        Can not create directory " + track + " : Cannot create a file when that file already exists..");
    EXPECT_EQ(run.Report[5].Style, TReportStyle::Error);
    EXPECT_FALSE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: ERRORS FOUND");
    EXPECT_EQ(run.ContinueCaption(), "Continue with errors");
}

TEST_F(DbTest, MissingDatabaseInNewFolderIsRestoredFromBackup)
{
    ASSERT_NO_FATAL_FAILURE(MakeBackup());

    // Neither the folder nor the database exists; the new folder is opened to the group of
    // the database server.
    testutil::TempDir parent;
    chmod(parent.str().c_str(), 0755);
    setenv("ZIV_SUITE_GROUP", "firebird", 1);
    const std::string folder = parent.str() + "/Store7";
    const std::string path = folder + "/zarn.fdb";
    const std::string restored = folder + "/zarn_restored.fdb";
    SetSlot(0, "localhost", folder, path, "SYSDBA", sysdba);
    run.SlotFilter = 0;

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    const std::vector<std::string> expected = {
        "Check SQL-server at localhost.",
        VersionLine(),
        "",
        "Checking: STORE7",
        "    Check existence of " + folder + ". Ok.",
        "    Check existence of " + path + ".",
        "        Restoring database from " + prog.str() + "/zarn.fbk to " + restored + "...",
        "        Restore finished successfully.",
        "        Shutting down " + restored + ".",
        "        Rename " + restored + " to " + path + ".",
        "        Bring " + path + " online.",
        "    Check database connection with admin rihts. Ok.",
        "    Check database connection as user \"SYSDBA\". Ok.",
    };
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(run.ShopNames, ShopsSorted);
    EXPECT_TRUE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: STORE7: no errors found");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(restored));

    int rc = 0;
    Isql("127.0.0.1:" + path, "DROP DATABASE;", &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(DbTest, MissingBackupEndsTheSlotWithItsError)
{
    testutil::TempDir folder;
    GiveToFirebird(folder.str());
    const std::string path = folder.str() + "/zarn.fdb";
    SetSlot(0, "localhost", folder.str(), path, "SYSDBA", sysdba);

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_GE(texts.size(), 8u);
    EXPECT_EQ(texts[5], "    Check existence of " + path + ".");
    EXPECT_EQ(texts[6], "        Restoring database from " + prog.str() + "/zarn.fbk to " + folder.str() +
                            "/zarn_restored.fdb...");
    EXPECT_EQ(run.Report[7].Style, TReportStyle::Error);
    EXPECT_NE(texts[7].find("cannot open backup file " + prog.str() + "/zarn.fbk"), std::string::npos) << texts[7];
    // The server's further lines of the same error continue under it.
    for (size_t i = 8; i < texts.size(); ++i) {
        EXPECT_EQ(run.Report[i].Style, TReportStyle::Error) << i;
        EXPECT_EQ(texts[i].rfind("            ", 0), 0u) << texts[i];
        EXPECT_NE(texts[i][12], ' ') << texts[i];
    }
    EXPECT_FALSE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: ERRORS FOUND");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(DbTest, ShutDownDatabaseIsBroughtOnline)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    std::string out;
    ASSERT_EQ(Tool({"gfix", "-shut", "full", "-force", "0", db->Name()}, out), 0) << out;
    SetSlot(0, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_EQ(texts.size(), 11u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[6], "    Check database connection with admin rihts.");
    EXPECT_EQ(run.Report[7].Style, TReportStyle::Error);
    EXPECT_NE(texts[7].find("shutdown"), std::string::npos) << texts[7];
    EXPECT_EQ(texts[8], "        Bring " + db->Path() + " online.");
    EXPECT_EQ(texts[9], "    Check database connection with admin rihts. Ok.");
    EXPECT_EQ(texts[10], "    Check database connection as user \"SYSDBA\". Ok.");
    EXPECT_EQ(run.ShopNames, ShopsSorted);
    EXPECT_TRUE(run.NoErrors);
}

TEST_F(DbTest, MissingUserIsAddedAndGranted)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    const std::string user = UniqueUser("add");
    users.push_back(user);
    SetSlot(0, "localhost", db->Folder(), db->Path(), user, "pw_add1");
    const std::string script = db->Folder() + "/zarn_script_" + user + ".sql";
    const std::string step = "    Check database connection as user \"" + user + "\".";

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_EQ(texts.size(), 15u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[7], step);
    EXPECT_EQ(run.Report[8].Style, TReportStyle::Error);
    EXPECT_EQ(texts[8], "        " + NotDefined);
    EXPECT_EQ(texts[9], "        Adding user \"" + user + "\" at localhost.");
    EXPECT_EQ(texts[10], "        Create script for user \"" + user + "\".");
    EXPECT_EQ(texts[11], "        User script stored in " + script + ".");
    EXPECT_EQ(texts[12], "        Granting access privileges to user " + user + ".");
    EXPECT_EQ(texts[13], "         Ok.");
    EXPECT_EQ(texts[14], step + " Ok.");
    EXPECT_EQ(run.ShopNames, ShopsSorted);
    // A failed first user connection does not count as an error of the test.
    EXPECT_TRUE(run.NoErrors);
    // The name stands in the script as the identifier the server keeps.
    EXPECT_EQ(testutil::readFile(script), "GRANT SELECT ON SHOPS TO \"" + Upper(user) +
                                              "\";\r\n\r\n  GRANT SELECT ON SHOPS TO \"" + Upper(user) +
                                              "\"  ;  \r\n");
    EXPECT_TRUE(CanReadShopsAs(user, "pw_add1"));
}

TEST_F(DbTest, ExistingUserKeepsItsPasswordAndIsStillGranted)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    const std::string user = UniqueUser("old");
    users.push_back(user);
    // The user exists without rights on SHOPS; the settings hold another password.
    Isql(db->Name(), "CREATE USER " + user + " PASSWORD 'pw_old1';");
    EXPECT_FALSE(CanReadShopsAs(user, "pw_old1"));
    SetSlot(0, "localhost", db->Folder(), db->Path(), user, "pw_other");

    run.RunTests();

    const std::vector<std::string> texts = Texts(run.Report);
    ASSERT_EQ(texts.size(), 16u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[9], "        User \"" + user + "\" already exists at localhost.");
    EXPECT_EQ(texts[13], "         Ok.");
    EXPECT_EQ(texts[14], "    Check database connection as user \"" + user + "\".");
    EXPECT_EQ(texts[15], "        " + NotDefined);
    EXPECT_TRUE(CanReadShopsAs(user, "pw_old1"));
    EXPECT_FALSE(CanReadShopsAs(user, "pw_other"));
}

TEST_F(DbTest, WrongAdminPasswordChangesNothing)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    const std::string user = UniqueUser("wrong");
    users.push_back(user);
    SetSlot(0, "localhost", db->Folder(), db->Path(), user, "pw_w1");
    setenv("ZIV_DB_ADMIN_PASSWORD", "not-the-password", 1);

    run.RunTests();

    const std::vector<std::string> expected = {"Check SQL-server at localhost.", "    " + NotDefined};
    EXPECT_EQ(Texts(run.Report), expected);
    EXPECT_EQ(run.Report[1].Style, TReportStyle::Error);
    EXPECT_FALSE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: ERRORS FOUND");
    EXPECT_TRUE(run.ShopNames.empty());
    // No user added, no script written, the database as it was.
    EXPECT_FALSE(fs::exists(db->Folder() + "/zarn_script_" + user + ".sql"));
    setenv("ZIV_DB_ADMIN_PASSWORD", sysdba.c_str(), 1);
    EXPECT_EQ(Isql(db->Name(), "SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME = '" + Upper(user) + "';")
                  .find('1'),
              std::string::npos);
    EXPECT_TRUE(CanReadShopsAs("SYSDBA", sysdba));
}

TEST_F(DbTest, RemoteDatabaseOnTwoSlotsCheckedOnceNoRepair)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    const std::string user = UniqueUser("rem");
    // A server named otherwise than "localhost" is another PC: no folder, file or user repair.
    SetSlot(0, "127.0.0.1", "/nonexistent/track", db->Path(), user, "pw_r1");
    SetSlot(5, "127.0.0.1", "/nonexistent/track2", db->Path(), "SYSDBA", sysdba);
    const std::string chain = Upper(fs::path(db->Folder()).filename().string());

    run.RunTests();

    const std::vector<std::string> expected = {
        "Check SQL-server at 127.0.0.1.",
        VersionLine(),
        "",
        "Checking: " + chain,
        "    Check database connection with admin rihts. Ok.",
        "    Check database connection as user \"" + user + "\".",
        "        " + NotDefined,
        "",
        "Checking: " + chain,
        "    Check database connection with admin rihts. Ok.",
        "    Check database connection as user \"SYSDBA\". Ok.",
    };
    EXPECT_EQ(Texts(run.Report), expected);
    EXPECT_TRUE(run.NoErrors);
    EXPECT_FALSE(fs::exists("/nonexistent/track"));
    // The shop names of the last successful connection.
    EXPECT_EQ(run.ShopNames, ShopsSorted);

    // Limited to slot 5: the server is still checked through slot 0, only slot 5 is tested.
    run.SlotFilter = 5;
    run.RunTests();
    EXPECT_EQ(Texts(run.Report), (std::vector<std::string>{expected[0], VersionLine(), "", "Checking: " + chain,
                                                          expected[9], expected[10]}));
}

// The selection dialog's kind "Active (this PC)" with no database chosen hands over a slot
// that is not in use: nothing is tested, and the test says so rather than "no errors found".
TEST_F(DbTest, NoDatabaseChosenIsNothingToTest)
{
    run.Config = &cfg;
    run.SlotFilter = 0;
    run.RunTests();
    EXPECT_EQ(Texts(run.Report), std::vector<std::string>{"Nothing to test: no database is chosen."});
    EXPECT_EQ(run.Caption(), "Database test: nothing to test");
    EXPECT_EQ(run.ContinueCaption(), "Continue");
    EXPECT_TRUE(run.ShopNames.empty());

    // Another slot's server is checked, the chosen slot is still not in use.
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    SetSlot(3, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);
    run.RunTests();
    EXPECT_EQ(Texts(run.Report), (std::vector<std::string>{"Check SQL-server at localhost.", VersionLine(),
                                                          "Nothing to test: no database is chosen."}));
    EXPECT_EQ(run.Caption(), "Database test: nothing to test");

    // A server that does not answer is an error, not nothing.
    SetSlot(3, "127.0.0.1/1", db->Folder(), db->Path(), "SYSDBA", sysdba);
    run.RunTests();
    EXPECT_FALSE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: ERRORS FOUND");

    // The slot itself tested: the usual caption.
    SetSlot(0, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);
    SetSlot(3, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);
    run.RunTests();
    EXPECT_TRUE(run.NoErrors);
    EXPECT_EQ(run.Caption(), "Database test: " + cfg.GetChainName(0) + ": no errors found");
}

TEST(DbLocation, HostTrimmedOnceAndIPv6Bracketed)
{
    struct Case {
        std::string Host, Server, Connection;
        bool ThisMachine;
    } cases[] = {
        {"", "localhost", "localhost:/x.fdb", true},
        {"   ", "localhost", "localhost:/x.fdb", true},
        {" localhost ", "localhost", "localhost:/x.fdb", true},
        {"\tfbserver ", "fbserver", "fbserver:d:\\x.fdb", false},
        {"::1", "[::1]", "[::1]:/x.fdb", true},
        {" ::1 ", "[::1]", "[::1]:/x.fdb", true},
        {"[::1]", "[::1]", "[::1]:/x.fdb", true},
        {"::1/3051", "[::1]/3051", "[::1]/3051:/x.fdb", true},
        {"fd00::7", "[fd00::7]", "[fd00::7]:d:\\x.fdb", false},
        {"[fd00::7]/3051", "[fd00::7]/3051", "[fd00::7]/3051:d:\\x.fdb", false},
        {"127.0.0.1/3051", "127.0.0.1/3051", "127.0.0.1/3051:/x.fdb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.Host + "\"");
        EXPECT_EQ(DbServerName(c.Host), c.Server);
        EXPECT_EQ(IsThisMachine(c.Host), c.ThisMachine);
        // On this machine the path is mapped (here to the same Linux path); elsewhere as typed.
        EXPECT_EQ(DbConnectionString(c.Host, c.ThisMachine ? "/x.fdb" : "d:\\x.fdb"), c.Connection);
    }
}

// The client reads an unbracketed "::1:/path" as a file name; bracketed, it is a host. The
// test server listens on 127.0.0.1 only, so the client must at least try the network.
TEST_F(DbTest, IPv6HostIsAskedOverTheNetwork)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    TDmZarn dm;
    dm.UserName = "SYSDBA";
    dm.Password = sysdba;
    dm.SetDatabaseName(DbConnectionString(" ::1 ", db->Path()));
    try {
        dm.SetConnected(true); // a server that listens on ::1 as well
        dm.SetConnected(false);
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("network request to host \"::1\""), std::string::npos) << e.what();
    }
}

// A database on this machine typed with a drive letter: the test and repair makes its folder
// under the drive root, restores it there, adds and grants its user, and connects to it at
// the same place; the download and the refresh reach it by every name of this machine,
// letter case aside. A remote server gets the path as typed.
TEST_F(DbTest, DriveLetterDatabaseOnThisMachineIsMadeAndReached)
{
    ASSERT_NO_FATAL_FAILURE(MakeBackup());
    testutil::TempDir drive;
    chmod(drive.str().c_str(), 0755);
    testutil::ScopedEnv root("ZIV_DRIVE_ROOT", drive.str());
    setenv("ZIV_SUITE_GROUP", "firebird", 1);
    const std::string typed = "d:\\STORE9\\zarn.fdb";
    const std::string file = drive.str() + "/STORE9/zarn.fdb";
    const std::string user = UniqueUser("drv");
    users.push_back(user);
    SetSlot(0, "localhost", "d:\\STORE9", typed, user, "pw_d1");
    EXPECT_EQ(cfg.GetConnectionString(0), "localhost:" + file);

    run.RunTests();

    std::string report;
    for (const std::string& t : Texts(run.Report))
        report += t + "\n";
    EXPECT_TRUE(run.NoErrors) << report;
    EXPECT_NE(report.find("    Check existence of d:\\STORE9. Ok.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("        Rename d:\\STORE9\\zarn_restored.fdb to " + typed + ".\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("    Check database connection with admin rihts. Ok.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("        Adding user \"" + user + "\" at localhost.\n"), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.rfind("    Check database connection as user")),
              "    Check database connection as user \"" + user + "\". Ok.\n");
    EXPECT_EQ(run.ShopNames, ShopsSorted);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_regular_file(drive.str() + "/STORE9/zarn_script_" + user + ".sql"));

    char own[256] = {};
    ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
    struct Case {
        std::string host, database;
    } cases[] = {{"localhost", typed},           {"127.0.0.1", typed}, {"LocalHost", typed},
                 {own, typed},                   {"", typed},          {"localhost", "D:\\store9\\ZARN.FDB"},
                 {"localhost", "d:/STORE9/zarn.fdb"}, {" localhost  ", typed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + "|" + c.database);
        const std::string host = c.host == " localhost  " ? "localhost" : c.host;
        EXPECT_EQ(DbConnectionString(c.host, c.database), (host.empty() ? "localhost" : host) + ":" + file);
        TDmZarn dm;
        try {
            EXPECT_EQ(ConnectDbShop(dm, {c.host, user, "NANTES", c.database, "pw_d1", prog.str()}), 1);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        dm.SetConnected(false);
    }
    EXPECT_EQ(DbConnectionString("fbserver", typed), "fbserver:" + typed);
    EXPECT_EQ(DbServerPath("fbserver", typed), typed);

    int rc = 0;
    Isql("127.0.0.1:" + file, "DROP DATABASE;", &rc);
    EXPECT_EQ(rc, 0);
}

TEST_F(DbTest, ScriptRunsInOneTransaction)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    TDmZarnTest dm;
    dm.SetDatabaseName(db->Name());
    dm.UserName = "SYSDBA";
    dm.Password = sysdba;
    dm.SetConnected(true);

    // Blanks around lines and one final ';' go; empty lines are passed over; a ':' is sent
    // as it stands.
    testutil::writeFile(prog.file("good.sql"), "  INSERT INTO SHOPS VALUES (10, 'A:B');  \n\n"
                                               "INSERT INTO SHOPS VALUES (11, 'C;');\n");
    dm.RunScript(prog.file("good.sql"));
    // A failing line rolls back the lines before it.
    testutil::writeFile(prog.file("bad.sql"), "INSERT INTO SHOPS VALUES (12, 'D');\nINSERT INTO NOSUCHTABLE VALUES (1);\n");
    EXPECT_THROW(dm.RunScript(prog.file("bad.sql")), EFbError);
    EXPECT_THROW(dm.RunScript(prog.file("missing.sql")), std::runtime_error);
    dm.SetConnected(false);

    const std::string rows = Isql(db->Name(), "SELECT IDSHOP || '=' || SHOPNAME FROM SHOPS WHERE IDSHOP >= 10 ORDER BY 1;");
    EXPECT_NE(rows.find("10=A:B"), std::string::npos) << rows;
    EXPECT_NE(rows.find("11=C;"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("12="), std::string::npos) << rows;
}

TEST(UserScript, FileNameStaysInItsFolder)
{
    EXPECT_EQ(UserScriptFileName("d:\\STORE7\\", "STORE7"), "d:\\STORE7\\zarn_script_store7.sql");
    EXPECT_EQ(UserScriptFileName("/db/", "Store_7"), "/db/zarn_script_store_7.sql");
    EXPECT_EQ(UserScriptFileName("/db/", "../../etc/x"), "/db/zarn_script_______etc_x.sql");
}

TEST(UserScript, NamesThatAreNotPlainAreRefused)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.file("t.sql"), "GRANT ALL ON SHOPS TO ZARN_USER;\nGRANT ALL ON X TO \"ZARN_USER\";\n");
    ExpandUserScript(dir.file("t.sql"), "store7", dir.file("o.sql"));
    EXPECT_EQ(testutil::readFile(dir.file("o.sql")),
              "GRANT ALL ON SHOPS TO \"STORE7\";\r\nGRANT ALL ON X TO \"STORE7\";\r\n");
    for (const char* bad : {"", "a b", "x\";DROP TABLE SHOPS;--", "7up", "caf\xe9", "abcdefghijabcdefghijabcdefghijab"}) {
        EXPECT_FALSE(IsPlainUserName(bad)) << bad;
        EXPECT_THROW(ExpandUserScript(dir.file("t.sql"), bad, dir.file("bad.sql")), std::runtime_error) << bad;
    }
    EXPECT_FALSE(fs::exists(dir.file("bad.sql")));
    EXPECT_TRUE(IsPlainUserName("S$tore_7"));
}

TEST(FilePaths, FolderOfWindowsAndLinuxPaths)
{
    EXPECT_EQ(ExtractFilePath("d:\\STORE7\\zarn.fdb"), "d:\\STORE7\\");
    EXPECT_EQ(ExtractFileDir("d:\\STORE7\\zarn.fdb"), "d:\\STORE7");
    EXPECT_EQ(ExtractFileDir("d:\\zarn.fdb"), "d:\\");
    EXPECT_EQ(ExtractFileDir("/srv/db/zarn.fdb"), "/srv/db");
    EXPECT_EQ(ExtractFilePath("zarn.fdb"), "");
}

namespace {

// A test run whose wait before bringing the database online is handed to the test.
class TDelayedRun : public TDbTestRun {
public:
    std::function<void()> OnDelay;
    int Delayed = 0;

protected:
    void Delay(int Milliseconds) override
    {
        Delayed += Milliseconds;
        OnDelay();
    }
};

} // namespace

TEST_F(DbTest, ShutdownInProgressWaitsThenBringsTheDatabaseOnline)
{
    db = std::make_unique<fbtest::TestDatabase>(ShopsSchema);
    // A connection that keeps a shutdown with a grace period pending.
    TFbDatabase holder;
    holder.DatabaseName = db->Name();
    holder.Params = {"user_name=SYSDBA", "password=" + sysdba};
    holder.Open();
    std::string gfixOut;
    int gfixRc = -1;
    std::thread gfix([&] { gfixRc = Tool({"gfix", "-shut", "full", "-attach", "20", db->Name()}, gfixOut); });
    auto release = [&] {
        holder.Close();
        if (gfix.joinable())
            gfix.join();
    };
    // Whatever happens below, the shutdown ends before the test does.
    std::unique_ptr<void, std::function<void(void*)>> guard(reinterpret_cast<void*>(1), [&](void*) { release(); });
    // New connections are refused once the shutdown is pending.
    bool pending = false;
    for (int i = 0; i < 100 && !pending; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TFbDatabase probe;
        probe.DatabaseName = db->Name();
        probe.Params = holder.Params;
        try {
            probe.Open();
        } catch (const EFbError& e) {
            pending = e.IBErrorCode == FbCodeShutdownInProg;
        }
    }
    ASSERT_TRUE(pending);

    // During the wait the last user leaves, so the shutdown ends and the database can come
    // back online.
    TDelayedRun delayed;
    delayed.ProgramFolder = run.ProgramFolder;
    delayed.OnDelay = release;
    SetSlot(0, "localhost", db->Folder(), db->Path(), "SYSDBA", sysdba);
    delayed.Config = &cfg;
    delayed.RunTests();
    release();

    EXPECT_EQ(delayed.Delayed, 3000);
    EXPECT_EQ(gfixRc, 0) << gfixOut;
    const std::vector<std::string> texts = Texts(delayed.Report);
    // The server's refusal takes two lines, the second indented under the first.
    ASSERT_EQ(texts.size(), 13u) << testing::PrintToString(texts);
    EXPECT_EQ(texts[6], "    Check database connection with admin rihts.");
    EXPECT_EQ(delayed.Report[7].Style, TReportStyle::Error);
    EXPECT_EQ(texts[7], "        database " + db->Path() + " shutdown in progress");
    EXPECT_EQ(delayed.Report[8].Style, TReportStyle::Error);
    EXPECT_EQ(texts[8].rfind("            ", 0), 0u) << texts[8];
    EXPECT_NE(texts[8][12], ' ') << texts[8];
    EXPECT_EQ(texts[9], "Makes 3 sec delay before bringing database online");
    EXPECT_EQ(texts[10], "        Bring " + db->Path() + " online.");
    EXPECT_EQ(texts[11], "    Check database connection with admin rihts. Ok.");
    EXPECT_EQ(texts[12], "    Check database connection as user \"SYSDBA\". Ok.");
    EXPECT_TRUE(delayed.NoErrors);
}
