/*
 * Holds the database test's own connection and runs an SQL script file against it. SetConnected
 * rebuilds the login params before connecting and closes the read query before disconnecting.
 * RunScript reads the whole file first, then sends each non-empty line through the Firebird API
 * inside one write transaction of its own. It commits only after every line has succeeded;
 * otherwise it rolls back and raises the error again.
 */
#include "zarndmtest.h"

#include "strutil.h"
#include "syserror.h"
#include "textfile.h"
#include "winpath.h"

#include "fbstatus.h"

#include <cerrno>

namespace {

} // namespace

TDmZarnTest::TDmZarnTest() : ZarnTransRead(&ZarnDatabase), QryRead(&ZarnDatabase, &ZarnTransRead)
{
    // Read committed with record versions and nowait: reads see committed rows, and a conflict
    // raises at once.
    ZarnTransRead.Params = {"read_committed", "rec_version", "nowait"};
}

TDmZarnTest::~TDmZarnTest()
{
    QryRead.Close();
    try {
        ZarnDatabase.SetConnected(false);
    } catch (...) {
        // The connection is gone either way.
    }
}

void TDmZarnTest::SetDatabaseName(const std::string& Name) { ZarnDatabase.DatabaseName = Name; }

void TDmZarnTest::SetConnected(bool Value)
{
    if (Value) {
        ZarnDatabase.Params.clear();
        ZarnDatabase.Params.push_back("user_name=" + UserName);
        ZarnDatabase.Params.push_back("password=" + Password);
    } else {
        QryRead.Close();
    }
    ZarnDatabase.SetConnected(Value);
}

void TDmZarnTest::RunScript(const std::string& FileName)
{
    std::vector<std::string> lines;
    // A file that cannot be read raises the system error text for errno, followed by the file
    // name, before any transaction starts.
    if (!ReadTextLines(MapWindowsPath(FileName), lines))
        throw std::runtime_error(SysErrorText(ErrnoToWinError(errno)) + " (" + FileName + ")");
    TFbTransaction trans(&ZarnDatabase);
    // This write transaction is separate from ZarnTransRead and uses concurrency isolation, so the
    // script's changes are committed or rolled back as one.
    trans.Params = {"write", "concurrency", "nowait"};
    trans.StartTransaction();
    try {
        for (const std::string& raw : lines) {
            std::string sql = Trim(raw);
            // Only one ';' is dropped, after trimming, so "DROP TABLE X;;" still ends in one ';'.
            if (!sql.empty() && sql.back() == ';')
                sql.pop_back();
            if (sql.empty())
                continue;
            // Sent whole, without parameter parsing: a ':' in a statement is the server's business.
            ISC_STATUS_ARRAY status;
            isc_db_handle db = ZarnDatabase.Handle();
            isc_tr_handle tr = trans.Handle();
            isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
            CheckFbStatus(status);
        }
        trans.Commit();
    } catch (...) {
        try {
            // A rollback failure is swallowed so that the error from the statement is the one
            // raised.
            trans.Rollback();
        } catch (...) {
        }
        throw;
    }
}
