/*
 * Sends one mail through the outside library, which is loaded afresh for each call. The recipients
 * are first normalised to single commas. Then the first entry present among Def3, Def2 and Def is
 * called. Only Def3 takes the server record, which is filled from TMailServer when one is given
 * and wiped after the call. A failure comes back as false, with ErrorText holding the library's
 * text or the reason the library could not be used.
 */
#include "securemail.h"

#include "dynlib.h"
#include "syserror.h"

#include <algorithm>
#include <cstring>

namespace {

void CopyField(char* Field, size_t Size, const std::string& Text)
{
    // One byte is kept for the terminator: a 130-character host put into the 128-byte field keeps
    // its first 127 characters.
    const size_t n = std::min(Text.size(), Size - 1);
    std::memcpy(Field, Text.data(), n);
    Field[n] = '\0';
}

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To)
{
    std::string out;
    size_t pos = 0;
    // Matches are taken left to right without overlap, and the output is not searched again, so
    // one pass can leave new matches behind.
    for (size_t hit; (hit = Text.find(From, pos)) != std::string::npos; pos = hit + From.size())
        out.append(Text, pos, hit - pos).append(To);
    out.append(Text, pos, std::string::npos);
    Text = std::move(out);
}

// The password must not stay in memory after the call.
void Wipe(TMailServerRecord& Record)
{
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead,
    // since the record is not read afterwards.
    volatile char* p = reinterpret_cast<volatile char*>(&Record);
    for (size_t i = 0; i < sizeof(Record); ++i)
        p[i] = 0;
}

std::string LibraryError(std::uint32_t Code)
{
    return std::string(MailSecureLibrary) + ": " + SysErrorText(Code);
}

} // namespace

std::string NormaliseRecipients(const std::string& Recipients)
{
    std::string text = Recipients;
    // One pass can leave pairs of blanks, so it repeats: four blanks become two, then one.
    while (text.find("  ") != std::string::npos)
        ReplaceAll(text, "  ", " ");
    ReplaceAll(text, ", ", ",");
    // Once ", " has become ",", every blank left is a separator: "a@x, b@y  c@z" becomes
    // "a@x,b@y,c@z".
    std::replace(text.begin(), text.end(), ' ', ',');
    return text;
}

void FillMailServerRecord(const TMailServer& Server, TMailServerRecord& Record)
{
    // Zero-filling first leaves every byte after each field's terminator zero.
    std::memset(&Record, 0, sizeof(Record));
    CopyField(Record.Pop3Host, sizeof(Record.Pop3Host), Server.Pop3Host);
    Record.Pop3Port = Server.Pop3Port;
    CopyField(Record.SmtpHost, sizeof(Record.SmtpHost), Server.SmtpHost);
    Record.SmtpPort = Server.SmtpPort;
    CopyField(Record.User, sizeof(Record.User), Server.User);
    CopyField(Record.Password, sizeof(Record.Password), Server.Password);
}

bool SendSecureMail(const std::string& Recipients, const std::string& Subject, const std::string& Body,
                    const std::string& Attachment, std::string& ErrorText, const std::string& ProxyAddress,
                    int ProxyPort, int ProxyType, const TMailServer* Server)
{
    ErrorText.clear();
    const std::string to = NormaliseRecipients(Recipients);

    // Loaded for each mail, released when it goes out of scope, whatever happens.
    const TDynLib lib = TDynLib::Load(MailSecureLibrary);
    if (!lib) {
        ErrorText = LibraryError(winerr::ModNotFound);
        return false;
    }
    const auto def = lib.GetProc<TSendSecureMailDef>(MAIL_SECURE_DEF_NAME);
    const auto def2 = lib.GetProc<TSendSecureMailDef2>(MAIL_SECURE_DEF2_NAME);
    const auto def3 = lib.GetProc<TSendSecureMailDef3>(MAIL_SECURE_DEF3_NAME);

    // The buffer is one byte larger than the size given to the library, and all of it starts zero.
    char error[MAIL_SECURE_ERROR_SIZE + 1] = {};
    std::int32_t result = 0;
    if (def3) {
        TMailServerRecord record;
        // Without a server the record is not filled and a null pointer is passed, so the library
        // uses its own servers.
        if (Server)
            FillMailServerRecord(*Server, record);
        result = def3(to.c_str(), Subject.c_str(), Body.c_str(), Attachment.c_str(), ProxyAddress.c_str(),
                      ProxyPort, ProxyType, Server ? &record : nullptr, error, MAIL_SECURE_ERROR_SIZE);
        Wipe(record);
    } else if (def2) {
        result = def2(to.c_str(), Subject.c_str(), Body.c_str(), Attachment.c_str(), ProxyAddress.c_str(),
                      ProxyPort, ProxyType, error, MAIL_SECURE_ERROR_SIZE);
    } else if (def) {
        result = def(to.c_str(), Subject.c_str(), Body.c_str(), Attachment.c_str(), error, MAIL_SECURE_ERROR_SIZE);
    } else {
        // The library loaded, but it exports none of the three entries.
        ErrorText = LibraryError(winerr::ProcNotFound);
        return false;
    }
    if (result != 0)
        return true;
    // A library that fills the whole buffer leaves no zero: the text stops at its end.
    ErrorText.assign(error, strnlen(error, MAIL_SECURE_ERROR_SIZE));
    return false;
}
