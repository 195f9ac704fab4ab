// Mail with attachment against a real SMTP server on loopback (aiosmtpd,
// started per test). The server decodes what it receives with Python's email
// package, so the checks below do not rest on our own encoders.
#include "cdomail.h"

#include "clock.h"
#include "datetime.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// environ supplies the child's inherited variables; execve passes only the envp it is given, so
// without this copy the sink would start with an empty environment.
extern char** environ;

namespace {

using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

// From the build, not from __FILE__: a compiler cache may make source paths relative.
const std::string kSinkScript = std::string(ZIV_TEST_SUPPORT_DIR) + "/smtp_sink.py";

// The test SMTP server: a child process that prints its port and stores what it
// receives.
class SmtpSink {
public:
    // Options are those of the script (--auth, --starttls); env entries "NAME=value" are added.
    explicit SmtpSink(const std::string& folder, const std::vector<std::string>& options = {},
        const std::vector<std::string>& extraEnv = {})
        : folder_(folder)
    {
        // in feeds the sink's stdin (the parent keeps the write end in[1]) and out carries its
        // stdout (the parent reads out[0]); O_CLOEXEC keeps these ends out of other programs,
        // while the dup2 copies on 0 and 1 lose the flag and survive execve.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // The inherited entries come first and the extraEnv entries are appended after them.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> args = { "/usr/bin/python3", kSinkScript, folder };
        args.insert(args.end(), options.begin(), options.end());
        // argv and envp point into the strings held by args and env, so neither vector may change
        // size between here and execve.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        // In the child only dup2, execve and _exit run; _exit(127) on a failed exec skips the test
        // program's exit handlers, and the parent then sees end of file in WaitForPort.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        // The parent must close the child's ends: while out[1] stays open here, read never returns
        // end of file after the child dies, and a failed start would wait out the whole deadline.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        try {
            WaitForPort();
        } catch (...) {
            // No destructor runs for a failed constructor: reap the child here, or it stays
            // a child of the test program for every later test.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            close(stdin_);
            close(stdout_);
            throw;
        }
    }
    // Reads stdout until a newline arrives, against one 20-second deadline recomputed on each
    // pass, so a slow trickle of bytes cannot stretch it; stoi reads the leading digits, "8025\n"
    // gives 8025, and a line with no number throws into the constructor's catch.
    void WaitForPort()
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            int left =
                (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd p { stdout_, POLLIN, 0 };
            // left <= 0 catches a deadline that passed between passes; poll gives 0 on timeout and
            // a negative value on error, and both count as a failed start.
            if (left <= 0 || poll(&p, 1, left) <= 0)
                throw std::runtime_error("SMTP sink did not start");
            char buf[64];
            ssize_t n = read(stdout_, buf, sizeof buf);
            // A read of 0 bytes is end of file: the sink exited, or exec failed, before printing
            // its port.
            if (n <= 0)
                throw std::runtime_error("SMTP sink exited at start");
            line.append(buf, n);
        }
        port_ = std::stoi(line);
    }
    // Closing stdin asks the sink to stop, then the child is polled up to 100 times at 50 ms,
    // about 5 seconds, before SIGKILL; in both paths the child is reaped before stdout is closed.
    ~SmtpSink()
    {
        close(stdin_); // the sink stops when its stdin closes
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                close(stdout_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(stdout_);
    }

    int port() const { return port_; }
    // For example, file(1, "eml") gives "<folder>/msg-1.eml"; the sink stores each decoded piece
    // of message n under the same stem with its own extension.
    std::string file(int n, const std::string& ext) const { return folder_ + "/msg-" + std::to_string(n) + "." + ext; }
    // Tests for the .eml file because the other side files are optional; for example, no
    // attachment file is written for a message without one.
    bool received(int n) const { return std::filesystem::exists(file(n, "eml")); }
    // Counts only .eml entries, so the several side files of one message count once.
    size_t messageCount() const
    {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(folder_))
            n += e.path().extension() == ".eml";
        return n;
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    int port_ = 0;
};

// The 5-second timeout keeps a failing test short; all other fields keep the defaults of
// TCdoConfiguration.
TCdoConfiguration LocalConfig(int port)
{
    TCdoConfiguration cfg;
    cfg.SmtpServer = "127.0.0.1";
    cfg.SmtpServerPort = port;
    cfg.ConnectionTimeout = 5;
    return cfg;
}

// Returns 256 bytes holding each value 0 to 255 once, in order, so NUL, CR, LF and high bytes all
// have to pass through the encoders.
std::string AllBytes()
{
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += (char)i;
    return s;
}

// Removes each CR directly followed by LF and keeps lone CRs: "a\r\nb\rc" becomes "a\nb\rc".
std::string Unix(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

// Header section of a raw message, unfolded, one entry per header line.
std::vector<std::string> Headers(const std::string& raw)
{
    // The header section ends at the first blank line; with no blank line, find gives npos and the
    // whole text is taken.
    std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    std::vector<std::string> out;
    size_t pos = 0;
    // Splits on CRLF; a line starting with a space or tab is joined to the previous entry without
    // its CRLF, which unfolds it, unless no entry exists yet.
    while (pos <= head.size()) {
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty())
            out.back() += line;
        else
            out.push_back(line);
        if (end == std::string::npos)
            break;
        pos = end + 2;
    }
    return out;
}

// Matches the name without regard to case and requires a colon right after it, so "Date" does not
// match "Date-Sent"; the value skips the colon and one space, so "Subject: Daily counts" gives
// "Daily counts".
std::vector<std::string> HeaderValues(const std::string& raw, const std::string& name)
{
    std::vector<std::string> values;
    for (const auto& h : Headers(raw))
        if (h.size() > name.size() && strncasecmp(h.c_str(), name.c_str(), name.size()) == 0 && h[name.size()] == ':')
            values.push_back(h.substr(name.size() + 2));
    return values;
}

// Binding to port 0 lets the kernel pick an unused loopback port; the socket is closed at once, so
// nothing listens there and a connection to it is refused.
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

// inbox is built from dir, which works because members are initialised in declaration order and
// dir is declared first; each test gets a fresh temporary folder.
class CdoMailTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string inbox = dir.file("inbox");
    void SetUp() override { std::filesystem::create_directory(inbox); }
};

TEST_F(CdoMailTest, AttachmentBodyAndHeadersArriveIntact)
{
    SmtpSink sink(inbox);
    // 14 March 2026 is a Saturday, which the Date check below expects; the offset follows the
    // local zone, so it is matched only as a sign and four digits.
    ScopedFixedClock clock(EncodeDateTime(2026, 3, 14, 9, 5, 7));

    // 516 bytes: two full runs of every byte value, then plain text.
    std::string data = AllBytes() + AllBytes() + "tail";
    // The 0xE9 byte and the spaces force the file name to be encoded in the MIME headers.
    std::string name = "relev\xE9 mars 2026.bin";
    writeFile(dir.file(name), data);
    // Windows-1252: e acute, en dash, euro sign.
    std::string subject = "Relev\xE9 des entr\xE9"
                          "es \x96 80\x80 = 100%";
    std::string body;
    body += "Bonjour,\r\n";
    body += ".\r\n"; // a lone dot must not end the data
    body += "trailing blank   \r\n"; // QP must keep trailing blanks
    // The line is longer than the 80-character limit checked below, holds '=' signs and text
    // shaped like an encoded word, and ends in a bare LF.
    body += "a=b =?x?= " + std::string(150, 'L') + "\n"; // long line, '=' signs, bare LF
    // Every byte except CR and LF, so NUL, control bytes and high bytes all appear in the body.
    for (int i = 0; i < 256; ++i)
        if (i != '\r' && i != '\n')
            body += (char)i;
    body += "\r\nfin";

    // Two mailboxes separated by ';', the second with a quoted display name that contains a comma;
    // both addresses must reach the envelope, in order.
    SendCdoMail(LocalConfig(sink.port()), "shop@client.test; \"Dupont, Jean\" <jean@client.test>",
        "Counting <counts@shop.test>", subject, body, dir.file(name));

    ASSERT_TRUE(sink.received(1));
    // The envelope file records the SMTP commands with bare addresses and no display names.
    EXPECT_EQ(readFile(sink.file(1, "envelope")),
        "MAIL FROM:<counts@shop.test>\nRCPT TO:<shop@client.test>\nRCPT "
        "TO:<jean@client.test>\n");
    EXPECT_EQ(readFile(sink.file(1, "subject")), subject);
    EXPECT_EQ(readFile(sink.file(1, "charset")), "windows-1252");
    // Both sides go through Unix so that CRLF and the bare LF compare alike; the received body
    // carries one final line end beyond the text sent.
    EXPECT_EQ(Unix(readFile(sink.file(1, "body"))), Unix(body + "\r\n"));
    EXPECT_EQ(readFile(sink.file(1, "attachment")), data);
    EXPECT_EQ(readFile(sink.file(1, "filename")), name);

    std::string raw = readFile(sink.file(1, "eml"));
    // Each of these headers must appear exactly once.
    for (const char* h : { "Date", "From", "To", "Subject", "Message-ID", "MIME-Version" })
        EXPECT_EQ(HeaderValues(raw, h).size(), 1u) << h;
    EXPECT_TRUE(std::regex_match(HeaderValues(raw, "Date")[0], std::regex(R"(Sat, 14 Mar 2026 09:05:07 [+-]\d{4})")))
        << HeaderValues(raw, "Date")[0];
    EXPECT_TRUE(std::regex_match(HeaderValues(raw, "Message-ID")[0], std::regex(R"(<[^<>@ ]+@shop\.test>)")));
    EXPECT_EQ(HeaderValues(raw, "MIME-Version")[0], "1.0");
    EXPECT_NE(HeaderValues(raw, "To")[0].find("\"Dupont, Jean\" <jean@client.test>"), std::string::npos);
    EXPECT_NE(raw.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    EXPECT_NE(raw.find("Content-Transfer-Encoding: base64"), std::string::npos);
    // Every byte on the wire is 7-bit and every line short, whatever the text
    // held.
    size_t lineLen = 0;
    // Every byte must be below 0x80 and no line longer than 80 characters; the CR counts toward
    // the line because the count resets only at LF, and ASSERT stops at the first offending byte.
    for (unsigned char c : raw) {
        ASSERT_LT(c, 0x80);
        lineLen = c == '\n' ? 0 : lineLen + 1;
        ASSERT_LE(lineLen, 80u);
    }
}

TEST_F(CdoMailTest, PlainTextWithoutAttachmentIsOnePart)
{
    SmtpSink sink(inbox);
    SendCdoMail(LocalConfig(sink.port()), "a@client.test", "b@shop.test", "Daily counts", "Line 1\r\nLine 2", "");
    ASSERT_TRUE(sink.received(1));
    std::string raw = readFile(sink.file(1, "eml"));
    EXPECT_EQ(HeaderValues(raw, "Content-Type")[0], "text/plain; charset=windows-1252");
    EXPECT_EQ(HeaderValues(raw, "Content-Transfer-Encoding")[0], "7bit");
    EXPECT_EQ(HeaderValues(raw, "Subject")[0], "Daily counts");
    // The body after the blank line must be the text as sent, plus CRLF closing its unterminated
    // last line.
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "Line 1\r\nLine 2\r\n");
    EXPECT_FALSE(std::filesystem::exists(sink.file(1, "attachment")));
}

TEST_F(CdoMailTest, LineBreaksInHeadersAreRefusedAndNothingIsSent)
{
    SmtpSink sink(inbox);
    // Each case puts CR, LF or CRLF into one field; some try to add a header, others an extra RCPT
    // TO command in the SMTP dialogue.
    struct Case {
        const char* to;
        const char* from;
        const char* subject;
    } cases[] = {
        { "a@client.test", "b@shop.test", "Counts\r\nBcc: victim@else.test" },
        { "a@client.test", "b@shop.test", "Counts\nX-Injected: 1" },
        { "a@client.test", "b@shop.test", "Counts\rX-Injected: 1" },
        { "a@client.test\r\nBcc: victim@else.test", "b@shop.test", "Counts" },
        { "a@client.test>\r\nRCPT TO:<victim@else.test", "b@shop.test", "Counts" },
        { "a@client.test", "b@shop.test\nRCPT TO:<victim@else.test>", "Counts" },
    };
    // Each case must raise ECdoMailError naming a line break; any other exception type escapes the
    // try and fails the test.
    for (const auto& c : cases) {
        try {
            SendCdoMail(LocalConfig(sink.port()), c.to, c.from, c.subject, "body", "");
            ADD_FAILURE() << "accepted: " << c.to << " / " << c.from << " / " << c.subject;
        } catch (const ECdoMailError& e) {
            EXPECT_NE(std::string(e.what()).find("line break"), std::string::npos) << e.what();
        }
    }
    // No message was stored for any of the six cases.
    EXPECT_EQ(sink.messageCount(), 0u);
}

TEST_F(CdoMailTest, EmptySenderTakesTheConfiguredDefault)
{
    SmtpSink sink(inbox);
    TCdoConfiguration cfg = LocalConfig(sink.port());

    // An empty sender with no configured default is an error.
    EXPECT_THROW(SendCdoMail(cfg, "a@client.test", "", "s", "b", ""), ECdoMailError);
    EXPECT_EQ(sink.messageCount(), 0u);

    // The configured default then fills both the envelope sender and the From header.
    cfg.SendEmailAddress = "default@shop.test";
    SendCdoMail(cfg, "a@client.test", "", "s", "b", "");
    ASSERT_TRUE(sink.received(1));
    EXPECT_EQ(readFile(sink.file(1, "envelope")), "MAIL FROM:<default@shop.test>\nRCPT TO:<a@client.test>\n");
    EXPECT_EQ(HeaderValues(readFile(sink.file(1, "eml")), "From")[0], "default@shop.test");
}

TEST_F(CdoMailTest, MissingAttachmentIsAnErrorAndNothingIsSent)
{
    SmtpSink sink(inbox);
    try {
        SendCdoMail(LocalConfig(sink.port()), "a@client.test", "b@shop.test", "s", "b", dir.file("none.txt"));
        FAIL() << "no error";
    } catch (const ECdoMailError& e) {
        EXPECT_NE(std::string(e.what()).find("none.txt"), std::string::npos) << e.what();
    }
    // The missing attachment is reported before any message is stored.
    EXPECT_EQ(sink.messageCount(), 0u);
}

TEST_F(CdoMailTest, WindowsShapedAttachmentPathIsFoundUnderTheDriveRoot)
{
    SmtpSink sink(inbox);
    std::filesystem::create_directories(dir.path() / "Comptage" / "Export");
    writeFile(dir.file("Comptage/Export/Report.csv"), "day;count\r\n");
    // ZIV_DRIVE_ROOT stands for the root of drive C:, and the path's folder and file names differ
    // in case from those on disk.
    setenv("ZIV_DRIVE_ROOT", dir.str().c_str(), 1);
    SendCdoMail(LocalConfig(sink.port()), "a@client.test", "b@shop.test", "s", "b",
        "C:\\COMPTAGE\\export\\REPORT.CSV");
    unsetenv("ZIV_DRIVE_ROOT");
    ASSERT_TRUE(sink.received(1));
    EXPECT_EQ(readFile(sink.file(1, "attachment")), "day;count\r\n");
    // The attachment keeps the file name as spelled on disk, not as spelled in the path.
    EXPECT_EQ(readFile(sink.file(1, "filename")), "Report.csv");
}

TEST_F(CdoMailTest, LoginReachesTheServerAndAWrongPasswordIsNotShown)
{
    // The sink requires a login and takes the valid user name and password from these environment
    // entries.
    SmtpSink sink(inbox, { "--auth" }, { "SINK_USER=shopuser", "SINK_PASSWORD=Pw-0f-the-shop" });
    TCdoConfiguration cfg = LocalConfig(sink.port());
    cfg.SendUserName = "shopuser";
    cfg.SendPassword = "Wrong-pw-1234";
    try {
        SendCdoMail(cfg, "a@client.test", "b@shop.test", "s", "b", "");
        FAIL() << "no error";
    } catch (const ECdoMailError& e) {
        // The error text must not contain the password that was sent.
        EXPECT_EQ(std::string(e.what()).find("Wrong-pw-1234"), std::string::npos) << e.what();
    }
    EXPECT_EQ(sink.messageCount(), 0u);

    cfg.SendPassword = "Pw-0f-the-shop";
    SendCdoMail(cfg, "a@client.test", "b@shop.test", "s", "b", "");
    ASSERT_TRUE(sink.received(1));
    // The sink records a successful login as "AUTH:" followed by the user name.
    EXPECT_NE(readFile(sink.file(1, "envelope")).find("AUTH:shopuser\n"), std::string::npos);
}

TEST_F(CdoMailTest, TlsServerCertificateIsChecked)
{
    // The server's certificate is self-signed: a verified TLS session must not come about.
    SmtpSink sink(inbox, { "--starttls" });
    TCdoConfiguration cfg = LocalConfig(sink.port());
    // STARTTLS is requested so that the certificate check takes place on an upgraded connection.
    cfg.UseSsl = TCdoTls::StartTls;
    try {
        SendCdoMail(cfg, "a@client.test", "b@shop.test", "s", "b", "");
        FAIL() << "no error";
    } catch (const ECdoMailError& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    EXPECT_EQ(sink.messageCount(), 0u);
}

TEST_F(CdoMailTest, UnreachableOrSilentServerFailsWithinTheTimeLimit)
{
    using clock = std::chrono::steady_clock;
    // Nobody listens on the port.
    int port = FreePort();
    auto start = clock::now();
    try {
        SendCdoMail(LocalConfig(port), "a@client.test", "b@shop.test", "s", "b", "");
        FAIL() << "no error";
    } catch (const ECdoMailError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    }
    // A refused connection must fail well inside the configured 5-second timeout.
    EXPECT_LT(clock::now() - start, std::chrono::seconds(5));

    // A server that takes the connection and never says a word.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    TCdoConfiguration cfg = LocalConfig(ntohs(a.sin_port));
    cfg.ConnectionTimeout = 2;
    start = clock::now();
    EXPECT_THROW(SendCdoMail(cfg, "a@client.test", "b@shop.test", "s", "b", ""), ECdoMailError);
    EXPECT_LT(clock::now() - start, std::chrono::seconds(10));
    close(s);

    // No server configured at all.
    EXPECT_THROW(SendCdoMail(TCdoConfiguration {}, "a@client.test", "b@shop.test", "s", "b", ""), ECdoMailError);
}

TEST_F(CdoMailTest, MachineSettingsFileDrivesTheShortForm)
{
    SmtpSink sink(inbox);
    std::string conf = dir.file("cdo.conf");
    // The settings file has a section line, a comment line, CRLF line ends, keys in mixed case and
    // spaces around '='; all of it must be accepted.
    writeFile(conf,
        "[cdo]\r\n# machine mail settings\r\nSmtpServer = "
        "127.0.0.1\r\nsmtpserverport=" +
            std::to_string(sink.port()) + "\r\nsendemailaddress=zeph@shop.test\r\nsmtpusessl=0\r\n");
    setenv("ZIV_CDO_CONFIG", conf.c_str(), 1);
    std::string attachment = dir.file("report.txt");
    writeFile(attachment, "report\r\n");
    // The short form reads its settings from the file named by ZIV_CDO_CONFIG, and the empty
    // sender is filled from sendemailaddress.
    SendCdoMail("a@client.test", "", "Report", "See attached.", attachment);
    unsetenv("ZIV_CDO_CONFIG");
    ASSERT_TRUE(sink.received(1));
    EXPECT_EQ(readFile(sink.file(1, "envelope")), "MAIL FROM:<zeph@shop.test>\nRCPT TO:<a@client.test>\n");
    EXPECT_EQ(readFile(sink.file(1, "attachment")), "report\r\n");
    EXPECT_EQ(readFile(sink.file(1, "filename")), "report.txt");
}

TEST(CdoMailSettings, ValuesDefaultsAndErrors)
{
    TempDir dir;
    // A missing file is not an error: it gives the defaults, port 25 and a 30-second timeout.
    TCdoConfiguration none = LoadCdoConfiguration(dir.file("missing.conf"));
    EXPECT_EQ(none.SmtpServer, "");
    EXPECT_EQ(none.SmtpServerPort, 25);
    EXPECT_EQ(none.ConnectionTimeout, 30);

    // The password " p w " is trimmed to "p w" and keeps its inner space; the unknown key is
    // skipped.
    writeFile(dir.file("all.conf"),
        "smtpserver=mail.shop.test\nsmtpserverport=465\nsmtpusessl=ssl\n"
        "sendusername=u\nsendpassword= p w \nsendemailaddress=s@shop.test\n"
        "smtpconnectiontimeout=12\nunknown=1\n");
    TCdoConfiguration all = LoadCdoConfiguration(dir.file("all.conf"));
    EXPECT_EQ(all.SmtpServer, "mail.shop.test");
    EXPECT_EQ(all.SmtpServerPort, 465);
    EXPECT_EQ(all.UseSsl, TCdoTls::Implicit);
    EXPECT_EQ(all.SendUserName, "u");
    EXPECT_EQ(all.SendPassword, "p w");
    EXPECT_EQ(all.SendEmailAddress, "s@shop.test");
    EXPECT_EQ(all.ConnectionTimeout, 12);

    // Each line must throw on its own: trailing text after the port, a port outside 1 to 65535, an
    // unknown TLS word, a zero timeout.
    for (const char* bad : { "smtpserverport=25x", "smtpserverport=0", "smtpserverport=70000", "smtpusessl=maybe",
             "smtpconnectiontimeout=0" }) {
        writeFile(dir.file("bad.conf"), std::string(bad) + "\n");
        EXPECT_THROW(LoadCdoConfiguration(dir.file("bad.conf")), ECdoMailError) << bad;
    }
    // true, 1 and STARTTLS give StartTls; false gives None; smtps, like ssl above, gives Implicit.
    for (auto [text, tls] : { std::pair { "true", TCdoTls::StartTls }, { "1", TCdoTls::StartTls },
             { "STARTTLS", TCdoTls::StartTls }, { "false", TCdoTls::None }, { "smtps", TCdoTls::Implicit } }) {
        writeFile(dir.file("tls.conf"), std::string("smtpusessl=") + text + "\n");
        EXPECT_EQ(LoadCdoConfiguration(dir.file("tls.conf")).UseSsl, tls) << text;
    }
}

TEST(CdoMailAddresses, ListsAreSplitOutsideQuotes)
{
    // ';' and ',' both separate mailboxes but only outside quotes; surrounding blanks are trimmed
    // and the trailing ';' adds no empty entry.
    auto boxes = ParseMailboxList(" a@x.test ;B <b@y.test>, \"Dupont, Jean\" <j@z.test>;");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].Name, "");
    EXPECT_EQ(boxes[0].Address, "a@x.test");
    EXPECT_EQ(boxes[1].Name, "B");
    EXPECT_EQ(boxes[1].Address, "b@y.test");
    EXPECT_EQ(boxes[2].Name, "Dupont, Jean");
    EXPECT_EQ(boxes[2].Address, "j@z.test");
    EXPECT_TRUE(ParseMailboxList("").empty());
    // Refused inputs: an unclosed angle bracket, a blank inside a bare address, text after an
    // angle address, a control byte.
    for (const char* bad : { "<a@x.test", "a b@x.test", "Name <a@x.test> trailing", "a@x.test\t<b@y.test\x01>" })
        EXPECT_THROW(ParseMailboxList(bad), ECdoMailError) << bad;
}

} // namespace
