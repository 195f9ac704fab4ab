/*
 * Wraps the Firebird services manager. Attach builds a parameter block with the login, attaches to
 * "Server:service_mgr" and keeps the handle; every later call queries or starts actions on that
 * handle. The action methods encode a request as tagged items with AddByte, AddString2 and AddInt,
 * then pass it to Run. Run starts the action, hands each output line to the callback and then
 * polls until the service stops running. ListUsers starts its own action and decodes the tagged
 * user list. FbUserNameAsStored predicts how the server stores a user name.
 */
#include "fbservices.h"

#include "fbstatus.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <cstdint>

namespace {

// Builders of a services parameter block.
void AddByte(std::string& b, int v) { b += static_cast<char>(v); }

// Writes the tag, a two-byte length with the low byte first, then the text; for example, a
// 300-byte text gets the length bytes 0x2C 0x01. The limit of 65535 is what two bytes can count.
void AddString2(std::string& b, int tag, const std::string& s)
{
    if (s.size() > 65535)
        throw EFbError("Services parameter too long");
    AddByte(b, tag);
    AddByte(b, static_cast<int>(s.size() & 0xFF));
    AddByte(b, static_cast<int>((s.size() >> 8) & 0xFF));
    b += s;
}

// Writes a one-byte length, so no text may exceed 255 bytes; Attach uses this form for the user
// name and password.
void AddString1(std::string& b, int tag, const std::string& s)
{
    if (s.size() > 255)
        throw EFbError("Services parameter too long");
    AddByte(b, tag);
    AddByte(b, static_cast<int>(s.size()));
    b += s;
}

// Writes the tag, then the value in four bytes with the low byte first; for example, page size
// 8192 becomes 00 20 00 00.
void AddInt(std::string& b, int tag, std::uint32_t v)
{
    AddByte(b, tag);
    for (int i = 0; i < 4; ++i)
        AddByte(b, static_cast<int>((v >> (8 * i)) & 0xFF));
}

// isc_vax_integer reads the two bytes low byte first and returns a signed value, so the mask keeps
// lengths in 0..65535.
unsigned Get2(const char* p)
{
    return static_cast<unsigned>(isc_vax_integer(p, 2)) & 0xFFFF;
}

} // namespace

TFbService::~TFbService() { Detach(); }

void TFbService::Attach(const std::string& Server, const std::string& UserName, const std::string& Password)
{
    // Dropping any earlier handle first means a failed attach leaves the object unattached,
    // because handle_ is set only after the status check passes.
    Detach();
    std::string spb;
    AddByte(spb, isc_spb_version);
    AddByte(spb, isc_spb_current_version);
    AddString1(spb, isc_spb_user_name, UserName);
    AddString1(spb, isc_spb_password, Password);
    const std::string name = Server + ":service_mgr";
    ISC_STATUS_ARRAY status;
    isc_svc_handle h = 0;
    isc_service_attach(status, 0, name.c_str(), &h, static_cast<unsigned short>(spb.size()), spb.data());
    CheckFbStatus(status, "Firebird services error");
    handle_ = h;
}

// The status is ignored because the method is noexcept, and handle_ is cleared either way, so
// Attached turns false even if the detach fails.
void TFbService::Detach() noexcept
{
    if (!handle_)
        return;
    ISC_STATUS_ARRAY status;
    isc_svc_handle h = handle_;
    isc_service_detach(status, &h);
    handle_ = 0;
}

void TFbService::GetServerVersion(std::string& Version, std::string& Implementation)
{
    if (!handle_)
        throw EFbError("Service is not attached");
    const char items[] = {isc_info_svc_server_version, isc_info_svc_implementation};
    char buf[1024] = {};
    ISC_STATUS_ARRAY status;
    isc_svc_handle h = handle_;
    // Both items are asked for in one query, and the reply is read from a zeroed 1 KB buffer.
    isc_service_query(status, &h, nullptr, 0, nullptr, sizeof items, items, sizeof buf, buf);
    CheckFbStatus(status, "Firebird services error");
    const char* p = buf;
    const char* end = buf + sizeof buf;
    // Each answer item is a tag byte, a two-byte length and its text. Reading stops at
    // isc_info_end, at a truncation mark, or at a length that runs past the buffer; an unknown
    // item is skipped by its length.
    while (p < end && *p != isc_info_end) {
        const int item = static_cast<unsigned char>(*p++);
        if (item == isc_info_truncated || p + 2 > end)
            break;
        const unsigned len = Get2(p);
        p += 2;
        if (p + len > end)
            break;
        const std::string text(p, len);
        p += len;
        if (item == isc_info_svc_server_version)
            Version = text;
        else if (item == isc_info_svc_implementation)
            Implementation = text;
    }
}

// Every action goes through here, so an unattached service raises EFbError before any request is
// sent.
void TFbService::Run(const std::string& Request, const std::function<void(const std::string&)>& OnLine)
{
    if (!handle_)
        throw EFbError("Service is not attached");
    ISC_STATUS_ARRAY status;
    isc_svc_handle h = handle_;
    isc_service_start(status, &h, nullptr, static_cast<unsigned short>(Request.size()), Request.data());
    CheckFbStatus(status, "Firebird services error");
    // One output line per query until the service has nothing more to say; a failure of the
    // service comes back as the status of the last query.
    const char items[] = {isc_info_svc_line};
    for (;;) {
        char buf[4096] = {};
        isc_service_query(status, &h, nullptr, 0, nullptr, sizeof items, items, sizeof buf, buf);
        CheckFbStatus(status, "Firebird services error");
        // A reply that does not start with the line item means there is no more output.
        if (buf[0] != isc_info_svc_line)
            break;
        const unsigned len = Get2(buf + 1);
        // An empty line marks the end of the output.
        if (len == 0)
            break;
        // The buffer holds 3 header bytes, so a length above 4093 cannot be real.
        if (len > sizeof buf - 3)
            break;
        if (OnLine)
            OnLine(std::string(buf + 3, len));
    }
    // The output has ended; the action is done once the service says it no longer runs.
    const char running[] = {isc_info_svc_running};
    // The running flag is polled at most 600 times, 50 ms apart (about 30 seconds), and the method
    // then returns even if the service still reports running. A zero in the four-byte answer means
    // the action has ended.
    for (int i = 0; i < 600; ++i) {
        char buf[64] = {};
        isc_service_query(status, &h, nullptr, 0, nullptr, sizeof running, running, sizeof buf, buf);
        CheckFbStatus(status, "Firebird services error");
        if (buf[0] != isc_info_svc_running || isc_vax_integer(buf + 1, 4) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Starts the display-user action directly rather than through Run, because the answer is one
// structured item and not output lines.
std::vector<std::string> TFbService::ListUsers()
{
    if (!handle_)
        throw EFbError("Service is not attached");
    std::string req;
    AddByte(req, isc_action_svc_display_user);
    ISC_STATUS_ARRAY status;
    isc_svc_handle h = handle_;
    isc_service_start(status, &h, nullptr, static_cast<unsigned short>(req.size()), req.data());
    CheckFbStatus(status, "Firebird services error");

    // The answer: isc_info_svc_get_users, a 2-byte length, then per user its items (texts
    // with a 2-byte length, numbers in 4 bytes). A long list comes in several pieces.
    std::vector<std::string> users;
    std::string data;
    const char items[] = {isc_info_svc_get_users};
    for (;;) {
        // 65000 bytes still fits the unsigned short length of the query.
        std::vector<char> buf(65000, 0);
        isc_service_query(status, &h, nullptr, 0, nullptr, sizeof items, items,
                          static_cast<unsigned short>(buf.size()), buf.data());
        CheckFbStatus(status, "Firebird services error");
        if (buf[0] != isc_info_svc_get_users)
            break;
        const unsigned len = Get2(buf.data() + 1);
        if (len == 0 || len > buf.size() - 3)
            break;
        data.append(buf.data() + 3, len);
        // The byte after a piece being isc_info_truncated means more of the list follows, so
        // another query appends to data.
        if (buf[3 + len] != isc_info_truncated)
            break;
    }
    size_t i = 0;
    while (i < data.size()) {
        const int tag = static_cast<unsigned char>(data[i++]);
        // The user id, group id and admin items are four-byte numbers with no length, so only
        // their size is skipped.
        if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
            i += 4;
        } else if (tag >= isc_spb_sec_username && tag <= isc_spb_sec_lastname) {
            if (i + 2 > data.size())
                break;
            const unsigned len = Get2(data.data() + i);
            i += 2;
            if (i + len > data.size())
                break;
            if (tag == isc_spb_sec_username)
                users.emplace_back(data.substr(i, len));
            i += len;
        } else {
            break; // an item this reader does not know: its size is unknown, stop here
        }
    }
    return users;
}

// Both texts use two-byte lengths; Run gets no callback because the action is expected to give no
// output worth passing on.
void TFbService::AddUser(const std::string& UserName, const std::string& Password)
{
    std::string req;
    AddByte(req, isc_action_svc_add_user);
    AddString2(req, isc_spb_sec_username, UserName);
    AddString2(req, isc_spb_sec_password, Password);
    Run(req, {});
}

// The options replace an existing database file or create a new one. isc_spb_verbose makes the
// service emit the progress lines that Run forwards to OnLine.
void TFbService::Restore(const std::string& BackupFile, const std::string& DatabaseFile, int PageSize,
                         const std::function<void(const std::string&)>& OnLine)
{
    std::string req;
    AddByte(req, isc_action_svc_restore);
    AddString2(req, isc_spb_bkp_file, BackupFile);
    AddString2(req, isc_spb_dbname, DatabaseFile);
    AddInt(req, isc_spb_res_page_size, static_cast<std::uint32_t>(PageSize));
    AddInt(req, isc_spb_options, isc_spb_res_replace | isc_spb_res_create);
    AddByte(req, isc_spb_verbose);
    Run(req, OnLine);
}

// Asks for full shutdown mode, with the force-shutdown item given 0 as its value.
void TFbService::ShutdownDatabase(const std::string& DatabaseFile)
{
    std::string req;
    AddByte(req, isc_action_svc_properties);
    AddString2(req, isc_spb_dbname, DatabaseFile);
    AddByte(req, isc_spb_prp_shutdown_mode);
    AddByte(req, isc_spb_prp_sm_full);
    AddInt(req, isc_spb_prp_force_shutdown, 0);
    Run(req, {});
}

// The online option returns the database to normal mode after ShutdownDatabase.
void TFbService::BringOnline(const std::string& DatabaseFile)
{
    std::string req;
    AddByte(req, isc_action_svc_properties);
    AddString2(req, isc_spb_dbname, DatabaseFile);
    AddInt(req, isc_spb_options, isc_spb_prp_db_online);
    Run(req, {});
}

// For example, "sysdba" becomes "SYSDBA", while "my-user" and "1abc" are returned unchanged. The
// check against 128 keeps the locale's character classes from accepting bytes above ASCII.
std::string FbUserNameAsStored(const std::string& UserName)
{
    bool plain = !UserName.empty() && std::isalpha(static_cast<unsigned char>(UserName[0])) &&
                 static_cast<unsigned char>(UserName[0]) < 128;
    for (unsigned char c : UserName)
        if (!(c < 128 && (std::isalnum(c) || c == '_' || c == '$')))
            plain = false;
    if (!plain)
        return UserName;
    std::string out = UserName;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}
