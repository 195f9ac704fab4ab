// The reporting program's reader of the central database: connects with a user name and a
// password, finds a shop's id by its name, lists the days a shop has data for, and lends its
// read query to the day loader. It never writes to the database.
// At most one instance exists at a time, held in DmZarn by its creator; main thread only.
#pragma once

#include "fbclient.h"
#include "memdayset.h"

#include <string>
#include <vector>

// Statements of the day rows of one shop and date, parameters IN_IDSHOP and IN_DATE; rows
// ordered by DNAME then DTIME. Kind 'D' visitors, 'C' shop windows, 'P' car parks.
extern const char* const SqlDayRowsVisitors;
extern const char* const SqlDayRowsVitrines;
extern const char* const SqlDayRowsParkings;

class TDmZarn {
public:
    TDmZarn();
    ~TDmZarn();
    TDmZarn(const TDmZarn&) = delete;
    TDmZarn& operator=(const TDmZarn&) = delete;

    // Sent at the next connect; set by the caller.
    std::string UserName;
    std::string Password;
    // The connected database has the correction-coefficient table; false while disconnected.
    bool HasCorrCoeffs = false;
    // Schema generation found by DetectSchema (0..3); 0 while disconnected.
    int SchemaLevel = 0;

    TFbDatabase ZarnDatabase;
    TFbTransaction ZarnTransRead;
    TFbTransaction ZarnTransWrite; // kept for the database's other users; nothing here starts it
    TFbQuery QryShops;
    TFbQuery QryRead;
    TMemDaySet MemDataSet;

    // "host:path", e.g. "localhost:d:\zarn.fdb".
    void SetDatabaseName(const std::string& Name);
    // Connects (with UserName and Password) or disconnects; a refusal of the server raises
    // EFbError.
    void SetConnected(bool Value);
    // The IDSHOP of the shop of that name (the last row read when several match), 0 when
    // there is none or the query fails.
    int FindShopId(const std::string& ShopName);
    // ResetDaySet, then LoadDays.
    TMemDaySet& GetDays(int ShopId);
    // The days with data of the shop, ascending, positioned on the first; raises on an error
    // after rolling back.
    TMemDaySet& LoadDays(int ShopId);
    void ResetDaySet();
    // The whole day numbers of the days with data; errors leave the list with what was read.
    void GetDayList(std::vector<int>& List, int ShopId);
    // Sets SchemaLevel and HasCorrCoeffs from the tables the database has.
    void DetectSchema(bool Connected);

private:
    void DataModuleCreate();
    void DataModuleDestroy();
    void AddDistinctDays(int ShopId, bool FirstTable);
    void RollbackRead() noexcept;
};

extern TDmZarn* DmZarn;
