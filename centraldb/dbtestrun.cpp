/*
 * Runs database checks for each configured slot that has a track directory, building a styled
 * report line by line and announcing changes through ReportChanged and UpdateState. Each distinct
 * host, compared without regard to case, gets one server check. Local slots then have their
 * folders and database file checked, with the file restored when missing. Every checked slot gets
 * an admin and a user connection test. Local slots retry after bringing the database online and,
 * for the user, after adding the user and granting rights. NoErrors, SlotsChecked and Running feed
 * Caption and ContinueCaption.
 */
#include "dbtestrun.h"

#include "accessrights.h"
#include "dbadmin.h"
#include "dblocation.h"
#include "strutil.h"
#include "syserror.h"
#include "winpath.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace {

const std::string Indent4 = "    ";
const std::string Indent8 = "        ";

std::string FormatCode(long code)
{
    char buf[64];
    // Prints decimal then hex, for example 255 gives "255 (FF)"; the unsigned cast shows a
    // negative code in its unsigned form.
    std::snprintf(buf, sizeof buf, "%u (%X)", static_cast<unsigned>(code), static_cast<unsigned>(code));
    return buf;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates Path with its missing parents; each folder made here is opened to the suite's
// group, so that the database server (a member of it) can keep its files there. 0 or errno.
int CreateFolderTree(const std::string& Path)
{
    // An empty path or an existing folder returns 0 without opening anything to the group.
    if (Path.empty() || IsFolder(Path))
        return 0;
    std::string parent = Path;
    // Trailing slashes are stripped before the parent is found, so "/a/b/" recurses on "/a". A
    // separator at position 0 stops the recursion at the root.
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t sep = parent.find_last_of('/');
    if (sep != std::string::npos && sep > 0)
        if (int err = CreateFolderTree(parent.substr(0, sep)))
            return err;
    if (::mkdir(Path.c_str(), 0775) != 0)
        return errno == EEXIST && IsFolder(Path) ? 0 : errno;
    gid_t gid;
    // Group opening is skipped when the suite's group id cannot be found, leaving the mode 0775 as
    // created.
    if (SuiteGroupId(gid))
        OpenPathToGroup(Path, gid, TGroupRights{}, true);
    return 0;
}

} // namespace

TDbTestRun::TDbTestRun() = default;
TDbTestRun::~TDbTestRun() = default;

// Blocks the calling thread; no events are processed during the wait.
void TDbTestRun::Delay(int Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

bool TDbTestRun::HostTested(const std::string& Host) const
{
    for (const std::string& h : TestedHosts)
        if (SameText(h, Host))
            return true;
    return false;
}

void TDbTestRun::RunTests()
{
    // Every run starts from a clean state, so a second run does not append to the first report.
    NoErrors = true;
    Running = true;
    SlotsChecked = 0;
    TestedHosts.clear();
    Report.clear();
    ReportChanged();
    UpdateState();
    try {
        // A null Config ends the loop at once, leaving SlotsChecked at 0.
        for (int slot = 0; Config && slot < FtConfigSlots; ++slot) {
            if (Config->GetTrackDirectory(slot).empty())
                continue;
            const std::string& host = Config->GetHost(slot);
            // The server check runs even for slots that SlotFilter later skips. A failed server
            // check skips only this slot; later slots on the same host are already listed and go
            // straight to their own checks.
            if (!HostTested(host)) {
                TestedHosts.push_back(host);
                try {
                    CheckServer(slot);
                } catch (const std::exception& e) {
                    NoErrors = false;
                    AddErrorLine(Indent4 + e.what());
                    continue;
                }
            }
            if (SlotFilter != -1 && SlotFilter != slot)
                continue;
            AddLine("");
            AddBoldLine("Checking: " + Config->GetChainName(slot));
            ++SlotsChecked;
            try {
                CheckSlot(slot);
            } catch (const std::exception& e) {
                NoErrors = false;
                AddErrorLine(Indent8 + e.what());
            }
            UpdateState();
            ReportChanged();
        }
    } catch (...) {
        Running = false;
        UpdateState();
        throw;
    }
    // No database chosen (or none in use): nothing was tested, and that is not a success.
    if (SlotsChecked == 0 && NoErrors)
        AddLine(SDbNothingToTestLine);
    Running = false;
    UpdateState();
}

void TDbTestRun::CheckServer(int Slot)
{
    const std::string& host = Config->GetHost(Slot);
    AddBoldLine("Check SQL-server at " + host + ".");
    CheckServerVersion(host, Indent4, [this](const std::string& line) { AddLine(line); });
}

void TDbTestRun::CheckSlot(int Slot)
{
    if (Config->IsLocal(Slot)) {
        const std::string& track = Config->GetTrackDirectory(Slot);
        CheckFolder(track);
        const std::string dbFolder = ExtractFileDir(Config->GetDatabase(Slot));
        // The database folder is checked separately only when it differs, ignoring case, from the
        // track directory.
        if (!SameText(dbFolder, track))
            CheckFolder(dbFolder);
        CheckDatabaseFile(Slot);
    }
    CheckAdminConnection(Slot);
    CheckUserConnection(Slot);
}

void TDbTestRun::CheckFolder(const std::string& Folder)
{
    AddLine(Indent4 + "Check existence of " + Folder + ".");
    if (int err = CreateFolderTree(MapWindowsPath(Folder)))
        throw std::runtime_error("Can not create directory " + Folder + " : " + SysErrorText(SetLastErrorFromErrno(err)) +
                                 ".");
    AppendToLastLine(" Ok.");
}

void TDbTestRun::CheckDatabaseFile(int Slot)
{
    const std::string& db = Config->GetDatabase(Slot);
    AddLine(Indent4 + "Check existence of " + db + ".");
    struct stat st {};
    // The path goes through DbServerPath so that a Windows-shaped path is mapped before stat, and
    // only a regular file counts.
    if (::stat(DbServerPath(Config->GetHost(Slot), db).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        AppendToLastLine(" Ok.");
        return;
    }
    // ProgramFolder is joined without a separator, so it must already end with one.
    RestoreDatabase(ProgramFolder + "zarn.fbk", db, false, Indent8, [this](const std::string& line) { AddLine(line); });
}

int TDbTestRun::TryConnect()
{
    // Returns 0 on success. A zero code from a failure becomes 1, so a failed attempt never reads
    // as success.
    int code = 0;
    try {
        DmTest.SetConnected(true);
        ListShops();
        AppendToLastLine(" Ok.");
    } catch (const EFbError& e) {
        code = static_cast<int>(e.IBErrorCode);
        if (code == 0)
            code = 1;
        AddErrorLine(Indent8 + e.what());
    } catch (const std::exception& e) {
        code = static_cast<int>(GetLastError());
        if (code == 0)
            code = 1;
        AddErrorLine(Indent8 + e.what());
    }
    try {
        // Always disconnects, ignoring errors, so the next attempt starts from a closed
        // connection.
        DmTest.SetConnected(false);
    } catch (...) {
        // Disconnected either way.
    }
    return code;
}

void TDbTestRun::ListShops()
{
    ShopNames.clear();
    TFbQuery& q = DmTest.QryRead;
    TFbTransaction& t = DmTest.ZarnTransRead;
    try {
        q.SetSQL("SELECT SHOPNAME FROM SHOPS ORDER BY SHOPNAME");
        // Reuses a transaction that is already open instead of starting a second one.
        if (!t.InTransaction())
            t.StartTransaction();
        q.Open();
        while (!q.Eof()) {
            ShopNames.push_back(q.FieldByName("SHOPNAME").AsString());
            q.Next();
        }
        q.Close();
        t.Commit();
    } catch (...) {
        // The query is closed and the transaction rolled back before rethrowing, so a failed
        // listing leaves no transaction open.
        q.Close();
        try {
            if (t.InTransaction())
                t.Rollback();
        } catch (...) {
        }
        throw;
    }
}

bool TDbTestRun::RetryAfterOnline(int Slot, int Code, const std::string& StepLine)
{
    // Only the two shutdown codes lead to bringing the database online; any other failure returns
    // false at once.
    if (Code != FbCodeShutdown && Code != FbCodeShutdownInProg)
        return false;
    if (Code == FbCodeShutdownInProg) {
        AddLine("Makes 3 sec delay before bringing database online");
        Delay(3000);
    }
    BringDatabaseOnline(Config->GetDatabase(Slot), Indent8, [this](const std::string& line) { AddLine(line); });
    // The step line is repeated so that TryConnect's " Ok." is appended to it rather than to the
    // online report.
    AddLine(StepLine);
    return TryConnect() == 0;
}

void TDbTestRun::CheckAdminConnection(int Slot)
{
    DmTest.UserName = "SYSDBA";
    DmTest.Password = DefaultAdminPassword();
    DmTest.SetDatabaseName(Config->GetConnectionString(Slot));
    const std::string step = Indent4 + "Check database connection with admin rihts.";
    AddLine(step);
    int code = TryConnect();
    if (code == 0)
        return;
    // The online retry is tried only for local slots; remote failures go straight to the error.
    if (Config->IsLocal(Slot) && RetryAfterOnline(Slot, code, step))
        return;
    throw std::runtime_error("Database connection with admin rihts failed. Error code " + FormatCode(code));
}

void TDbTestRun::CheckUserConnection(int Slot)
{
    DmTest.UserName = Config->GetUserName(Slot);
    DmTest.Password = Config->GetPassword(Slot);
    DmTest.SetDatabaseName(Config->GetConnectionString(Slot));
    const std::string step = Indent4 + "Check database connection as user \"" + Config->GetUserName(Slot) + "\".";
    AddLine(step);
    const int code = TryConnect();
    if (code == 0 || !Config->IsLocal(Slot))
        return;
    if (RetryAfterOnline(Slot, code, step))
        return;
    // For a local slot the user is added and rights are granted, then the connection is tried once
    // more.
    const std::string& host = Config->GetHost(Slot);
    auto report = [this](const std::string& line) { AddLine(line); };
    AddDatabaseUser(host, Config->GetUserName(Slot), Config->GetPassword(Slot), Indent8, report);
    GrantUserRights(host, Config->GetDatabase(Slot), Config->GetUserName(Slot), Indent8, ProgramFolder, report);
    AddLine(step);
    TryConnect();
}

void TDbTestRun::AddReportText(const std::string& Text, TReportStyle Style)
{
    // A server's error comes as several lines; each goes on a report line of its own, the
    // later ones indented under the first so that they read as one message.
    const size_t indent = std::min(Text.find_first_not_of(' '), Text.size());
    const std::string more(indent + 4, ' ');
    size_t from = 0;
    for (bool first = true;; first = false) {
        const size_t end = Text.find('\n', from);
        std::string line = Text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // Strips the '\r' of CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first line is kept even if empty; later empty lines are dropped.
        if (first)
            Report.push_back({line, Style});
        else if (!line.empty())
            Report.push_back({more + TrimLeft(line), Style});
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    ReportChanged();
}

void TDbTestRun::AddLine(const std::string& Text) { AddReportText(Text, TReportStyle::Plain); }

void TDbTestRun::AddBoldLine(const std::string& Text) { AddReportText(Text, TReportStyle::Bold); }

void TDbTestRun::AddErrorLine(const std::string& Text) { AddReportText(Text, TReportStyle::Error); }

void TDbTestRun::AppendToLastLine(const std::string& Text)
{
    // On an empty report, an empty plain line is created first to take the text.
    if (Report.empty())
        Report.push_back({});
    Report.back().Text += Text;
    ReportChanged();
}

std::string TDbTestRun::Caption() const
{
    std::string caption = "Database test";
    // A slot not in use has no chain name: no empty ": " part.
    if (SlotFilter != -1 && Config && !Config->GetChainName(SlotFilter).empty())
        caption += ": " + Config->GetChainName(SlotFilter);
    if (Running)
        caption += ": in porgress";
    else if (NoErrors && SlotsChecked == 0)
        return std::string("Database test: ") + SDbNothingToTest;
    else if (NoErrors)
        caption += ": no errors found";
    else
        caption += ": ERRORS FOUND";
    return caption;
}

std::string TDbTestRun::ContinueCaption() const { return NoErrors ? "Continue" : "Continue with errors"; }
