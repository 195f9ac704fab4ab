// Stand-in for the secure mail library "mail_secure.dll", for tests and the demo only: it
// sends nothing, it records each call. Built as libmail_secure.so with the three entries and,
// to stand for older libraries, without Def3 (ZIV_SIM_MAIL_NO_DEF3), without Def2
// (ZIV_SIM_MAIL_NO_DEF2) or without any entry (ZIV_SIM_MAIL_NO_DEF as well).
//
// Each call appends to the file named by ZIV_MAIL_RECORD (when set):
//   call <entry>
//   recipients=<text>   subject=<text>   body=<text>   attachment=<text>
//   proxyaddr=<text>    proxyport=<n>    proxytype=<n>          (Def2 and Def3)
//   server=none                                                  (Def3 without a record)
//   pop3host= pop3port= smtphost= smtpport= user= password=<state> (Def3 with a record)
//   errorsize=<n>
//   end
// one "key=value" a line; in values '\' CR and LF are written "\\" "\r" "\n". The password is
// never written: its state is "empty", "set", or, when ZIV_MAIL_EXPECT_PASSWORD is set,
// "match" or "mismatch".
//
// ZIV_MAIL_RESULT chooses the answer: unset or "sent" returns 1; "fail <text>" writes the
// text into the error buffer and returns 0; "fill" fills the whole error buffer with 'E',
// leaving no zero byte, and returns 0.
#include "mail_secure_api.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#define ZIV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Escape(const char* Text)
{
    std::string out;
    for (const char* p = Text ? Text : ""; *p; ++p) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

// The field's text up to its zero or its end.
std::string Field(const char* Data, size_t Size)
{
    return std::string(Data, strnlen(Data, Size));
}

std::string PasswordState(const std::string& Password)
{
    if (const char* expected = std::getenv("ZIV_MAIL_EXPECT_PASSWORD"))
        return Password == expected ? "match" : "mismatch";
    return Password.empty() ? "empty" : "set";
}

struct TCall {
    const char* Entry;
    const char* Recipients;
    const char* Subject;
    const char* Body;
    const char* Attachment;
    bool HasProxy = false;
    const char* ProxyAddress = nullptr;
    int32_t ProxyPort = 0;
    int32_t ProxyType = 0;
    bool HasServer = false;
    const TMailServerRecord* Server = nullptr;
    int32_t ErrorSize = 0;
};

void Record(const TCall& c)
{
    const char* file = std::getenv("ZIV_MAIL_RECORD");
    if (!file)
        return;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "call " << c.Entry << "\n";
    out << "recipients=" << Escape(c.Recipients) << "\n";
    out << "subject=" << Escape(c.Subject) << "\n";
    out << "body=" << Escape(c.Body) << "\n";
    out << "attachment=" << Escape(c.Attachment) << "\n";
    if (c.HasProxy) {
        out << "proxyaddr=" << Escape(c.ProxyAddress) << "\n";
        out << "proxyport=" << c.ProxyPort << "\n";
        out << "proxytype=" << c.ProxyType << "\n";
    }
    if (c.HasServer) {
        if (!c.Server)
            out << "server=none\n";
        else {
            const TMailServerRecord& s = *c.Server;
            out << "pop3host=" << Escape(Field(s.Pop3Host, sizeof(s.Pop3Host)).c_str()) << "\n";
            out << "pop3port=" << s.Pop3Port << "\n";
            out << "smtphost=" << Escape(Field(s.SmtpHost, sizeof(s.SmtpHost)).c_str()) << "\n";
            out << "smtpport=" << s.SmtpPort << "\n";
            out << "user=" << Escape(Field(s.User, sizeof(s.User)).c_str()) << "\n";
            out << "password=" << PasswordState(Field(s.Password, sizeof(s.Password))) << "\n";
        }
    }
    out << "errorsize=" << c.ErrorSize << "\n";
    out << "end\n";
}

int32_t Answer(const TCall& c, char* ErrorBuffer, int32_t ErrorSize)
{
    Record(c);
    const char* result = std::getenv("ZIV_MAIL_RESULT");
    if (!result || std::strcmp(result, "sent") == 0)
        return 1;
    if (!ErrorBuffer || ErrorSize <= 0)
        return 0;
    if (std::strcmp(result, "fill") == 0) {
        std::memset(ErrorBuffer, 'E', static_cast<size_t>(ErrorSize));
        return 0;
    }
    const char* text = std::strncmp(result, "fail ", 5) == 0 ? result + 5 : "failed";
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(ErrorSize) - 1);
    std::memcpy(ErrorBuffer, text, n);
    ErrorBuffer[n] = '\0';
    return 0;
}

} // namespace

#ifndef ZIV_SIM_MAIL_NO_DEF3
ZIV_EXPORT int32_t SendSecureMailDef3(const char* Recipients, const char* Subject, const char* Body,
                                      const char* Attachment, const char* ProxyAddress, int32_t ProxyPort,
                                      int32_t ProxyType, const TMailServerRecord* Server, char* ErrorBuffer,
                                      int32_t ErrorSize)
{
    TCall c{MAIL_SECURE_DEF3_NAME, Recipients, Subject, Body, Attachment};
    c.HasProxy = true;
    c.ProxyAddress = ProxyAddress;
    c.ProxyPort = ProxyPort;
    c.ProxyType = ProxyType;
    c.HasServer = true;
    c.Server = Server;
    c.ErrorSize = ErrorSize;
    return Answer(c, ErrorBuffer, ErrorSize);
}
#endif

#ifndef ZIV_SIM_MAIL_NO_DEF2
ZIV_EXPORT int32_t SendSecureMailDef2(const char* Recipients, const char* Subject, const char* Body,
                                      const char* Attachment, const char* ProxyAddress, int32_t ProxyPort,
                                      int32_t ProxyType, char* ErrorBuffer, int32_t ErrorSize)
{
    TCall c{MAIL_SECURE_DEF2_NAME, Recipients, Subject, Body, Attachment};
    c.HasProxy = true;
    c.ProxyAddress = ProxyAddress;
    c.ProxyPort = ProxyPort;
    c.ProxyType = ProxyType;
    c.ErrorSize = ErrorSize;
    return Answer(c, ErrorBuffer, ErrorSize);
}
#endif

#ifndef ZIV_SIM_MAIL_NO_DEF
ZIV_EXPORT int32_t SendSecureMailDef(const char* Recipients, const char* Subject, const char* Body,
                                     const char* Attachment, char* ErrorBuffer, int32_t ErrorSize)
{
    TCall c{MAIL_SECURE_DEF_NAME, Recipients, Subject, Body, Attachment};
    c.ErrorSize = ErrorSize;
    return Answer(c, ErrorBuffer, ErrorSize);
}
#endif
