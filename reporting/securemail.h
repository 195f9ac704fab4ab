// The one adapter of the outside secure mail library "mail_secure.dll": the alarm mail and
// the test mail of the parameters dialog go through SendSecureMail. The library is loaded
// for each mail and unloaded after it.
#pragma once

#include "mail_secure_api.h"

#include <string>

// The servers the library uses when the default ones are not wanted.
struct TMailServer {
    std::string Pop3Host;
    int Pop3Port = 110;
    std::string SmtpHost;
    int SmtpPort = 25;
    std::string User;
    std::string Password;
};

inline constexpr const char* MailSecureLibrary = "mail_secure.dll";

// Recipients separated by blanks, ", " or "," come out separated by single commas.
std::string NormaliseRecipients(const std::string& Recipients);

// The zero-filled record of Server; names, login and password cut to what their fields hold.
void FillMailServerRecord(const TMailServer& Server, TMailServerRecord& Record);

// One mail through the library. Server null: the library's own servers. True when the library
// reports the mail sent; otherwise false with ErrorText set: the library's text, or why the
// library could not be used (not found, or none of its entries present).
bool SendSecureMail(const std::string& Recipients, const std::string& Subject, const std::string& Body,
                    const std::string& Attachment, std::string& ErrorText, const std::string& ProxyAddress,
                    int ProxyPort, int ProxyType, const TMailServer* Server);
