// The adapter of the secure mail library, against the stand-in libraries that record each
// call: recipients, the entry chosen among Def3, Def2 and Def, the server record, the error
// text, and a library that is missing or offers no entry.
#include "securemail.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using testutil::TempDir;

namespace {

// Path of the library of that name built with the tests, in the build folder's sim directory.
std::string StandIn(const std::string& Name)
{
    return std::string(ZIV_BINARY_DIR) + "/sim/lib" + Name + ".so";
}

// One recorded call: "call" holds the entry, the other keys their values.
using TRecordedCall = std::map<std::string, std::string>;

// A missing record file means no call was made, so the result is empty. A line "call X" starts a
// new call, "key=value" adds to it, split at the first '=', and "end" stores it; a call with no
// "end" line is dropped.
std::vector<TRecordedCall> ReadCalls(const std::string& File)
{
    std::vector<TRecordedCall> calls;
    std::string text;
    try {
        text = testutil::readFile(File);
    } catch (const std::exception&) {
        return calls;
    }
    TRecordedCall call;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string line = text.substr(pos, end - pos);
        // When no newline follows, the rest of the text is the last line.
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("call ", 0) == 0)
            call = {{"call", line.substr(5)}};
        else if (line == "end")
            calls.push_back(call);
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            call[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return calls;
}

class SecureMail : public ::testing::Test {
protected:
    void Use(const std::string& Library) { UseFile(StandIn(Library)); }
    void UseFile(const std::string& Path)
    {
        // make_unique builds the new setting before the assignment destroys the old one, so the
        // reset has to come first.
        lib_.reset(); // puts the old value back before the new one is set
        lib_ = std::make_unique<testutil::ScopedEnv>("ZIV_LIB_MAIL_SECURE", Path);
    }
    void Answer(const std::string& Result)
    {
        // Same order as in UseFile.
        result_.reset();
        result_ = std::make_unique<testutil::ScopedEnv>("ZIV_MAIL_RESULT", Result);
    }
    std::vector<TRecordedCall> Calls() const { return ReadCalls(record); }

    TempDir dir;
    // Declared after dir and before recordEnv, since members are built in declaration order and
    // each uses the one before.
    std::string record = dir.file("mail.txt");
    testutil::ScopedEnv recordEnv{"ZIV_MAIL_RECORD", record};
    // The password the library compares with what it receives; it records "match" rather than the
    // password itself.
    testutil::ScopedEnv passwordEnv{"ZIV_MAIL_EXPECT_PASSWORD", "s3cret-pw"};
    std::unique_ptr<testutil::ScopedEnv> lib_, result_;
};

} // namespace

// Runs of blanks, with or without a comma before them, become one comma; an empty list stays
// empty.
TEST(SecureMailRecipients, BlanksAndCommaBlanksBecomeSingleCommas)
{
    const struct {
        std::string In, Out;
    } cases[] = {
        {"a@x.fr b@y.fr", "a@x.fr,b@y.fr"},
        {"a@x.fr, b@y.fr", "a@x.fr,b@y.fr"},
        {"a@x.fr,  b@y.fr", "a@x.fr,b@y.fr"},
        {"a@x.fr   b@y.fr", "a@x.fr,b@y.fr"},
        {"a@x.fr,b@y.fr", "a@x.fr,b@y.fr"},
        {"a@x.fr", "a@x.fr"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseRecipients(c.In), c.Out) << c.In;
}

TEST(SecureMailRecipients, ServerRecordIsZeroFilledAndCut)
{
    TMailServer s;
    s.Pop3Host = std::string(200, 'p');
    s.Pop3Port = 995;
    s.SmtpHost = "smtp.shop.example";
    s.SmtpPort = 587;
    s.User = std::string(70, 'u');
    s.Password = "pw";
    TMailServerRecord r;
    // Every byte starts as 0x5A, so each zero checked below was written by FillMailServerRecord.
    std::memset(&r, 0x5A, sizeof(r));
    FillMailServerRecord(s, r);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    // The 200-character host is cut to 127 characters plus a zero in its 128-byte field.
    EXPECT_EQ(std::string(r.Pop3Host), std::string(127, 'p'));
    EXPECT_EQ(bytes[127], 0);
    // Ports are read low byte first: 995 is bytes[128] plus 256 times bytes[129].
    EXPECT_EQ(bytes[128] | bytes[129] << 8, 995);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 132)), "smtp.shop.example");
    // The SMTP host field runs from 132 to 259; after its 17 characters the rest is zero.
    for (int i = 132 + 17; i < 260; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[260] | bytes[261] << 8, 587);
    // The 70-character user is cut to 63 characters in its field at 264; the password field runs
    // from 328 to 391.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 264)), std::string(63, 'u'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 328)), "pw");
    for (int i = 330; i < 392; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(SecureMail, Def3GetsEveryArgumentAndTheServerRecord)
{
    Use("mail_secure");
    TMailServer server;
    server.Pop3Host = "pop.shop.example";
    server.Pop3Port = 110;
    server.SmtpHost = "smtp.shop.example";
    server.SmtpPort = 25;
    server.User = "alarms";
    server.Password = "s3cret-pw";
    std::string error = "old";
    // Two blanks separate the addresses, and the body's comma and quotes are passed unchanged.
    EXPECT_TRUE(SendSecureMail("a@x.fr  b@y.fr", "Subject", "line1,\"line 2\"", "", error, "proxy.lan", 3128, 2,
                               &server));
    EXPECT_EQ(error, "");
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The error text "old" was cleared on success; the library got a 512-byte error buffer and the
    // expected password.
    const TRecordedCall expected{{"call", "SendSecureMailDef3"},
                                 {"recipients", "a@x.fr,b@y.fr"},
                                 {"subject", "Subject"},
                                 {"body", "line1,\"line 2\""},
                                 {"attachment", ""},
                                 {"proxyaddr", "proxy.lan"},
                                 {"proxyport", "3128"},
                                 {"proxytype", "2"},
                                 {"pop3host", "pop.shop.example"},
                                 {"pop3port", "110"},
                                 {"smtphost", "smtp.shop.example"},
                                 {"smtpport", "25"},
                                 {"user", "alarms"},
                                 {"password", "match"},
                                 {"errorsize", "512"}};
    EXPECT_EQ(calls[0], expected);
}

TEST_F(SecureMail, WithoutServerDef3GetsNull)
{
    Use("mail_secure");
    std::string error;
    EXPECT_TRUE(SendSecureMail("a@x.fr", "S", "B", "", error, "", 0, 0, nullptr));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    // With no server the record says "none" and no password is passed.
    EXPECT_EQ(calls[0].at("server"), "none");
    EXPECT_EQ(calls[0].count("password"), 0u);
}

TEST_F(SecureMail, OlderLibrariesAreCalledThroughTheEntryTheyHave)
{
    TMailServer server;
    server.Password = "s3cret-pw";
    const struct {
        std::string Library, Entry;
        bool Proxy;
    } cases[] = {
        {"mail_secure_def2", "SendSecureMailDef2", true},
        {"mail_secure_def", "SendSecureMailDef", false},
    };
    for (const auto& c : cases) {
        // The record is deleted so each case counts only its own call.
        std::remove(record.c_str());
        Use(c.Library);
        std::string error;
        EXPECT_TRUE(SendSecureMail("a@x.fr b@y.fr", "S", "B", "att.txt", error, "proxy", 8080, 1, &server));
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u) << c.Library;
        EXPECT_EQ(calls[0].at("call"), c.Entry);
        EXPECT_EQ(calls[0].at("recipients"), "a@x.fr,b@y.fr");
        EXPECT_EQ(calls[0].at("attachment"), "att.txt");
        // Only the Def2 entry takes the proxy; neither older entry receives the server or its
        // password.
        EXPECT_EQ(calls[0].count("proxyport"), c.Proxy ? 1u : 0u);
        EXPECT_EQ(calls[0].count("server") + calls[0].count("password"), 0u);
    }
}

TEST_F(SecureMail, TheLibrarysErrorTextComesBack)
{
    Use("mail_secure");
    Answer("fail 550 mailbox unavailable");
    std::string error;
    EXPECT_FALSE(SendSecureMail("a@x.fr", "S", "B", "", error, "", 0, 0, nullptr));
    // The library's text after "fail " comes back as the error.
    EXPECT_EQ(error, "550 mailbox unavailable");

    // A buffer filled to its end without a zero gives its 512 characters.
    Answer("fill");
    EXPECT_FALSE(SendSecureMail("a@x.fr", "S", "B", "", error, "", 0, 0, nullptr));
    // The full 512 characters are taken and nothing beyond them.
    EXPECT_EQ(error, std::string(512, 'E'));
}

TEST_F(SecureMail, AMissingLibraryOrEntryFailsWithAClearError)
{
    UseFile(dir.file("nowhere/libmail_secure.so"));
    std::string error;
    EXPECT_FALSE(SendSecureMail("a@x.fr", "S", "B", "", error, "", 0, 0, nullptr));
    // The message names the library as mail_secure.dll whatever the path, in the wording of a
    // Windows loader.
    EXPECT_EQ(error, "mail_secure.dll: The specified module could not be found.");

    // This library loads but offers none of the three entries.
    Use("mail_secure_none");
    EXPECT_FALSE(SendSecureMail("a@x.fr", "S", "B", "", error, "", 0, 0, nullptr));
    EXPECT_EQ(error, "mail_secure.dll: The specified procedure could not be found.");
    // Neither failure reached a call.
    EXPECT_TRUE(Calls().empty());
}
