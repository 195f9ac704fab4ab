/*
 * Reads the central Firebird database for reporting. SetConnected sends the login and probes the
 * schema, FindShopId maps a shop name to its id, and LoadDays collects into MemDataSet the
 * distinct dates a shop has rows for across four tables. QryShops and QryRead share the single
 * read transaction ZarnTransRead. FindShopId, LoadDays and DetectSchema each commit that
 * transaction or roll it back through RollbackRead before they return or raise, so the next
 * StartTransaction finds none open.
 */
#include "zarndm.h"

#include <cmath>

TDmZarn* DmZarn = nullptr;

namespace {

// FindShopId keeps the IDSHOP of the last row this statement returns.
const char* const SqlShop = "SELECT * FROM SHOPS S WHERE (S.SHOPNAME=:Shopname) ORDER BY S.SHOPNAME";

// Days with data, in the order they are merged; the first table alone needs no duplicate check.
const char* const SqlDays[] = {
    "SELECT DISTINCT DDATE                       FROM VISITORS_FLT                           "
    "WHERE (IDSHOP = :ShopId)",
    "SELECT DISTINCT DDATE                       FROM VITRINES_FLT                           "
    "WHERE (IDSHOP = :ShopId)",
    "SELECT DISTINCT DDATE                       FROM PARKINGS_FLT                           "
    "WHERE (IDSHOP = :ShopId)",
    "SELECT DISTINCT DDATE                       FROM SALES                                  "
    "WHERE (IDSHOP = :ShopId)",
};

// Probes of the schema generations, in order; the level is that of the last one that runs.
const char* const SqlProbes[] = {
    "SELECT DISTINCT C.IDSHOP AS FLD_RESULT FROM CORRCOEFFS C WHERE (C.IDSHOP=0)",
    "SELECT   T.IDSHOP AS FLD_RESULT1,   SUM(T.ENTERS_C) AS FLD_RESULT2 FROM VISITORS T WHERE "
    "(T.IDSHOP=0) GROUP BY 1",
    "SELECT   T.IDSHOP AS FLD_RESULT FROM HEATMAP T WHERE (T.IDSHOP=0)",
};

// This is only a reserve size for GetDayList; a shop with more days still gets all of them.
constexpr int DayListCapacity = 730;

} // namespace

const char* const SqlDayRowsVisitors =
    "SELECT  T.DNAME AS DNAME,  T.DTIME AS DTIME,  T.ENTERS AS DENTERS,  T.EXITS AS DEXITS  FROM  "
    "VISITORS_FLT T  WHERE      (T.IDSHOP = :IN_IDSHOP)  AND (T.DDATE = :IN_DATE)  ORDER BY  1,  2";
const char* const SqlDayRowsVitrines =
    "SELECT  T.DNAME AS DNAME,  T.DTIME AS DTIME,  T.ENTERS AS DENTERS,  T.EXITS AS DEXITS  FROM  "
    "VITRINES_FLT T  WHERE      (T.IDSHOP = :IN_IDSHOP)  AND (T.DDATE = :IN_DATE)  ORDER BY  1,  2";
const char* const SqlDayRowsParkings =
    "SELECT  T.DNAME AS DNAME,  T.DTIME AS DTIME,  T.ENTERS AS DENTERS,  T.EXITS AS DEXITS  FROM  "
    "PARKINGS_FLT T  WHERE      (T.IDSHOP = :IN_IDSHOP)  AND (T.DDATE = :IN_DATE)  ORDER BY  1,  2";

TDmZarn::TDmZarn()
    : ZarnTransRead(&ZarnDatabase), ZarnTransWrite(&ZarnDatabase), QryShops(&ZarnDatabase, &ZarnTransRead),
      QryRead(&ZarnDatabase, &ZarnTransRead)
{
    // Both transactions are read committed with record versions and nowait: a reader sees
    // committed rows, and a lock conflict raises at once instead of waiting.
    ZarnTransRead.Params = {"read_committed", "rec_version", "nowait"};
    ZarnTransWrite.Params = ZarnTransRead.Params;
    DataModuleCreate();
}

TDmZarn::~TDmZarn() { DataModuleDestroy(); }

void TDmZarn::DataModuleCreate() { SchemaLevel = 0; }

void TDmZarn::DataModuleDestroy()
{
    // The datasets are closed before the transaction is rolled back and the connection is dropped.
    // A failed disconnect is swallowed because this runs from the destructor.
    MemDataSet.Close();
    QryShops.Close();
    QryRead.Close();
    RollbackRead();
    try {
        ZarnDatabase.SetConnected(false);
    } catch (...) {
        // The connection is gone either way.
    }
}

void TDmZarn::RollbackRead() noexcept
{
    try {
        if (ZarnTransRead.InTransaction())
            ZarnTransRead.Rollback();
    } catch (...) {
        // A failed rollback leaves no transaction on our side; the server drops it with the
        // connection.
    }
}

void TDmZarn::SetDatabaseName(const std::string& Name) { ZarnDatabase.DatabaseName = Name; }

void TDmZarn::SetConnected(bool Value)
{
    if (Value) {
        // The params are rebuilt at each connect, so a changed UserName or Password takes effect
        // at the next connect and old entries do not pile up.
        ZarnDatabase.Params.clear();
        ZarnDatabase.Params.push_back("user_name=" + UserName);
        ZarnDatabase.Params.push_back("password=" + Password);
    }
    // The schema flags are cleared before the connection changes. A connect that raises therefore
    // leaves SchemaLevel 0 and HasCorrCoeffs false; they are probed only after a successful
    // connect.
    DetectSchema(false);
    ZarnDatabase.SetConnected(Value);
    DetectSchema(Value);
}

int TDmZarn::FindShopId(const std::string& ShopName)
{
    int result = 0;
    try {
        QryShops.SetSQL(SqlShop);
        // The name travels as a parameter: whatever it holds, it is only compared.
        QryShops.ParamByName("Shopname").SetString(ShopName);
        ZarnTransRead.StartTransaction();
        QryShops.Open();
        // Every matching row is read, and the last one's id wins.
        while (!QryShops.Eof()) {
            result = QryShops.FieldByName("IDSHOP").AsInteger();
            QryShops.Next();
        }
        QryShops.Close();
        ZarnTransRead.Commit();
    } catch (...) {
        QryShops.Close();
        RollbackRead();
    }
    return result;
}

TMemDaySet& TDmZarn::GetDays(int ShopId)
{
    ResetDaySet();
    return LoadDays(ShopId);
}

void TDmZarn::AddDistinctDays(int ShopId, bool FirstTable)
{
    try {
        QryRead.ParamByName("ShopId").SetInteger(ShopId);
        QryRead.Open();
        while (!QryRead.Eof()) {
            TDateTime d = QryRead.FieldByName("DDATE").AsDateTime();
            // Each query is DISTINCT, so rows of the first table need no check. Later tables look
            // the date up with FindKey first, so a day present in several tables appears once.
            if (FirstTable || !MemDataSet.FindKey(d))
                MemDataSet.AppendRecord(TDayRow{d, " "});
            QryRead.Next();
        }
    } catch (...) {
        // The query is closed on error too, so the next SetSQL finds it closed. The error then
        // travels on to LoadDays' rollback.
        QryRead.Close();
        throw;
    }
    QryRead.Close();
}

TMemDaySet& TDmZarn::LoadDays(int ShopId)
{
    try {
        ZarnTransRead.StartTransaction();
        bool first = true;
        for (const char* sql : SqlDays) {
            // The parameters are cleared before each statement so that none from the previous one
            // linger.
            QryRead.ClearParams();
            QryRead.SetSQL(sql);
            AddDistinctDays(ShopId, first);
            first = false;
        }
        ZarnTransRead.Commit();
        MemDataSet.First();
        return MemDataSet;
    } catch (...) {
        // The rollback happens before the error is raised again. Rows already appended stay in
        // MemDataSet.
        RollbackRead();
        throw;
    }
}

void TDmZarn::ResetDaySet()
{
    MemDataSet.Close();
    // Closing and recreating the dataset empties it before a new load.
    MemDataSet.CreateDataSet();
    MemDataSet.First();
}

void TDmZarn::GetDayList(std::vector<int>& List, int ShopId)
{
    List.clear();
    try {
        GetDays(ShopId);
        List.reserve(DayListCapacity);
        for (MemDataSet.First(); !MemDataSet.Eof(); MemDataSet.Next())
            List.push_back(static_cast<int>(std::trunc(MemDataSet.Row().DDATE)));
    } catch (...) {
        // The list keeps what was read before the error.
    }
    // The day set is closed in both outcomes; only List carries the result.
    MemDataSet.Close();
}

void TDmZarn::DetectSchema(bool Connected)
{
    // HasCorrCoeffs is cleared only on the disconnected path. SetConnected always takes that path
    // before connecting, so a fresh connect starts with it false.
    SchemaLevel = 0;
    if (!Connected) {
        HasCorrCoeffs = false;
        return;
    }
    int level = 0;
    for (const char* sql : SqlProbes) {
        // level counts probes, not successes. If the first probe fails and the second opens,
        // SchemaLevel is 2 and HasCorrCoeffs keeps its previous value.
        ++level;
        try {
            QryRead.SetSQL(sql);
            ZarnTransRead.StartTransaction();
            QryRead.Open();
            // It is enough that Open succeeds. Each probe asks for IDSHOP 0, so no rows need to
            // come back.
            SchemaLevel = level;
            if (level == 1)
                HasCorrCoeffs = true;
            QryRead.Close();
            ZarnTransRead.Commit();
        } catch (...) {
            // This generation's table is missing: try the next one.
            QryRead.Close();
            RollbackRead();
        }
    }
}
