// The database test and repair, without its window: checks the server, the folders and the
// database file of each slot of a service configuration, connects as administrator and as
// the slot's user, repairs what it can on this PC, and writes every step into a report.
// The dialog TDbTestDlg shows the report and drives the run; tests drive this class alone.
#pragma once

#include "zarnconfig.h"
#include "zarndmtest.h"

#include <string>
#include <vector>

// Firebird status codes of a database that is shut down or being shut down.
constexpr long FbCodeShutdown = 335544528;      // isc_shutdown
constexpr long FbCodeShutdownInProg = 335544506; // isc_shutinprog

enum class TReportStyle { Plain, Bold, Error };

// Said in the caption and the report when no database was there to test.
inline constexpr const char* SDbNothingToTest = "nothing to test";
inline constexpr const char* SDbNothingToTestLine = "Nothing to test: no database is chosen.";

struct TReportLine {
    std::string Text;
    TReportStyle Style = TReportStyle::Plain;
};

class TDbTestRun {
public:
    TDbTestRun();
    virtual ~TDbTestRun();
    TDbTestRun(const TDbTestRun&) = delete;
    TDbTestRun& operator=(const TDbTestRun&) = delete;

    // Set by the caller.
    const TZarnConfig* Config = nullptr;
    int SlotFilter = -1; // -1: every used slot; else only that slot
    bool AutoStart = false;
    // Folder of the program file with a trailing separator: "zarn.fbk" and
    // "zarn_script_user.sql" are looked for there.
    std::string ProgramFolder;

    // State of the last run.
    bool Running = false;
    bool NoErrors = true;
    int SlotsChecked = 0; // databases checked (a server check alone does not count)
    std::vector<std::string> ShopNames;
    std::vector<std::string> TestedHosts;
    std::vector<TReportLine> Report;

    void RunTests();
    void CheckServer(int Slot);
    void CheckSlot(int Slot);
    void CheckFolder(const std::string& Folder);
    void CheckDatabaseFile(int Slot);
    void CheckAdminConnection(int Slot);
    void CheckUserConnection(int Slot);
    // 0 when the connection and the shop list succeed; else the Firebird status code (or the
    // last system error, 1 when there is none) with a red line.
    int TryConnect();
    void ListShops();

    // A text of several lines (a server's error) becomes several report lines, the later
    // ones indented 4 blanks deeper than the first.
    void AddLine(const std::string& Text);
    void AddBoldLine(const std::string& Text);
    void AddErrorLine(const std::string& Text);
    void AppendToLastLine(const std::string& Text);

    // "Database test", the chain of the filtered slot, and the state; "Database test:
    // nothing to test" when no database was checked and no server failed.
    std::string Caption() const;
    // "Continue", or "Continue with errors" after a failed step.
    std::string ContinueCaption() const;

    TDmZarnTest DmTest;

protected:
    // The report changed (a window shows it and lets pending messages run).
    virtual void ReportChanged() {}
    // The state changed (buttons and captions).
    virtual void UpdateState() {}
    // Waits before bringing a database online whose shutdown is in progress.
    virtual void Delay(int Milliseconds);

private:
    bool HostTested(const std::string& Host) const;
    // Adds Text as one report line, or one line per line of a text of several lines.
    void AddReportText(const std::string& Text, TReportStyle Style);
    // The shut-down repair of both connection checks: true when the second attempt succeeded.
    bool RetryAfterOnline(int Slot, int Code, const std::string& StepLine);
};
