// The DOTSOFT writer (half-hour files from a day file, its upload list) and the FTP upload
// through the real curl program against a local FTP server (pyftpdlib). Expected lines are
// worked out by hand from the DOTSOFT line and file-name formats.
#include "clock.h"
#include "curl_helper.h"
#include "dotsoft.h"
#include "export_run.h"
#include "dropprivileges.h"
#include "testutil.h"
#include "zivcfg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The constructor copies this environment and adds the server's credentials, because execve takes
// an explicit environment and passes on nothing by itself.
extern char** environ;

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

namespace {

// From the build, not from __FILE__: a compiler cache may make source paths relative.
const std::string kFtpScript = std::string(ZIV_TEST_SUPPORT_DIR) + "/ftp_server.py";
// The same user and password go to the server through its environment and into every curl
// configuration written by CurlConfig; the failure test later checks that the password never
// reaches the debug log or the error file.
const char* kFtpUser = "shop";
const char* kFtpPassword = "S3cret-ftp-Pw";

// The test FTP server: a child process that prints its port; the user's home is Folder.
class FtpServer {
public:
    // Starts python3 on the server script with Folder as the home, keeping a pipe to the child's
    // stdin (closing it stops the server) and one from its stdout. It then blocks until a whole
    // first line has arrived and reads the port from it. It throws if a pipe cannot be made, if no
    // line comes within 20 seconds, or if the child closes stdout first.
    explicit FtpServer(const std::string& Folder)
    {
        int in[2], out[2];
        // With O_CLOEXEC the original pipe ends close on execve; dup2 clears that flag on
        // descriptors 0 and 1, so only those copies reach the server.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // The argument and environment arrays are built before fork, so the child only has to call
        // dup2, open, execve and _exit.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string("FTP_USER=") + kFtpUser);
        env.push_back(std::string("FTP_PASSWORD=") + kFtpPassword);
        std::vector<std::string> args = {"/usr/bin/python3", kFtpScript, Folder};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The server reads its stdin from in[0] and writes its port line to out[1]; its stderr
            // goes to /dev/null so test output stays quiet.
            dup2(in[0], 0);
            dup2(out[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execve(argv[0], argv.data(), envp.data());
            // If execve fails, _exit leaves the child without running the parent's destructors;
            // the parent then reads end of file and throws "exited at start".
            _exit(127);
        }
        // The parent must drop its copy of out[1]: while it stayed open, read could never return 0
        // after the child died, and a failed start would wait the full 20 seconds.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        std::string line;
        // The deadline is fixed once, and each poll waits only the milliseconds that remain, so
        // several partial reads still share one 20-second limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A read may return only part of the line, so bytes are gathered until a newline appears.
        while (line.find('\n') == std::string::npos) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            pollfd p{stdout_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                throw std::runtime_error("FTP server did not start");
            char buf[64];
            const ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0)
                throw std::runtime_error("FTP server exited at start");
            line.append(buf, static_cast<std::size_t>(n));
        }
        // stoi stops at the first non-digit, so "2121\n" gives 2121; a line that does not start
        // with a number makes it throw.
        port_ = std::stoi(line);
    }
    ~FtpServer()
    {
        close(stdin_); // the server stops when its stdin closes
        // Waits up to 100 × 50 ms = 5 seconds for the server to exit once its stdin has closed;
        // WNOHANG lets each check return at once.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                close(stdout_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // SIGKILL and then a blocking waitpid, so a server that hangs is still reaped and does not
        // stay behind as a zombie.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(stdout_);
    }
    // A copy would close the same descriptors and reap the same child a second time.
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
int FreePort()
{
    // Binding to port 0 lets the kernel pick an unused loopback port, and getsockname reads it
    // back. Once the socket is closed nothing listens there, so a connection is refused; the
    // failure test expects curl's exit code 7 for this.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Builds a curl configuration with CRLF lines: a comment, a quoted --url on the loopback address,
// the user and Password in --user, and --silent. This is the shape CurlConfigValid accepts.
std::string CurlConfig(int Port, const std::string& Password)
{
    return "# upload of the half-hour files\r\n--url \"ftp://127.0.0.1:" + std::to_string(Port) +
           "/\"\r\n--user \"" + std::string(kFtpUser) + ":" + Password + "\"\r\n--silent\r\n";
}

// Sets both the access time and the modification time to When, in whole seconds. A failed ASSERT
// here returns only from this helper: the test is marked failed but goes on.
void SetModified(const std::string& Path, std::time_t When)
{
    struct timeval tv[2] = {{When, 0}, {When, 0}};
    ASSERT_EQ(::utimes(Path.c_str(), tv), 0) << Path;
}

// Because st starts zeroed and the result of stat is ignored, a missing file gives 0.
std::time_t Modified(const std::string& Path)
{
    struct stat st {};
    ::stat(Path.c_str(), &st);
    return st.st_mtime;
}

} // namespace

// Codes with a table entry give their own text, and codes with no entry (50, 81, 90, -1) give
// "Unknown error". The second loop checks the neighbours of those gaps, so each gap is shown to
// cover exactly the listed codes.
TEST(CurlErrorText, DocumentedCodesAndUnknownOnes)
{
    struct Case {
        int Code;
        const char* Text;
    };
    const Case cases[] = {
        {0, "No error"},
        {6, "Couldn't resolve host. The given remote host was not resolved."},
        {7, "Failed to connect to host."},
        {9, "FTP access denied. The server denied login."},
        {25, "FTP couldn't STOR file. The server denied the STOR operation, used for FTP uploading."},
        {28, "Operation timeout. The specified time-out period was reached according to the conditions."},
        {67, "The user name, password, or similar was not accepted and curl failed to log in."},
        {89, "No connection available, the session will be queued."},
        {50, "Unknown error"},
        {81, "Unknown error"},
        {90, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CurlErrorText(c.Code), c.Text) << c.Code;
    for (int code : {1, 49, 51, 80, 82, 88})
        EXPECT_NE(CurlErrorText(code), "Unknown error") << code;
}

// Both --url and --user have to start a line; their order, blank lines and LF or CRLF endings make
// no difference. A line that starts with '#' does not count, even with a space before the option,
// and neither does "key = value" syntax.
TEST(CurlConfigValid, NeedsUrlAndUserOnLinesThatAreNotComments)
{
    testutil::TempDir dir;
    const std::string f = dir.file("ftp_dotsoft.txt");
    EXPECT_FALSE(CurlConfigValid(f)); // missing
    struct Case {
        const char* Text;
        bool Valid;
    };
    const Case cases[] = {
        {"--url \"ftp://h/\"\r\n--user \"a:b\"\r\n", true},
        {"\r\n--user a:b\n\n--url ftp://h/\n", true},
        {"--url \"ftp://h/\"\r\n", false},
        {"#--url \"ftp://h/\"\r\n#--user \"a:b\"\r\n", false},
        {"# --url ftp://h/\r\n--user a:b\r\n", false},
        {"url = ftp://h/\r\nuser = a:b\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        writeFile(f, c.Text);
        EXPECT_EQ(CurlConfigValid(f), c.Valid) << c.Text;
    }
}

// Line fields are the code, the date as ddmmyyyy, the start and an end half an hour later as hhmm,
// the last two fields of the half hour padded to four digits, then "0;". For example 10:00 ends at
// 1030, 09:30 at 1000, and 23:30 wraps to 0000. A value wider than four digits, such as 12345, is
// kept whole.
TEST(DotsoftFormat, LineAndFileName)
{
    TDotsoftHalfHour h{2026, 12, 11, 10, 0, 12, 3};
    EXPECT_EQ(DotsoftLine("004", h), "004;11122026;1000;1030;0012;0003;0;");
    // The file name is comptage_<code>_ followed by the start as yyyymmddhhmm and "00"; an empty
    // code leaves two underscores next to each other.
    EXPECT_EQ(DotsoftFileName("6", h), "comptage_6_20261211100000.txt");
    TDotsoftHalfHour late{2026, 1, 2, 23, 30, 12345, 0};
    EXPECT_EQ(DotsoftLine("X", late), "X;02012026;2330;0000;12345;0000;0;");
    EXPECT_EQ(DotsoftFileName("", late), "comptage__20260102233000.txt");
    TDotsoftHalfHour mid{2026, 1, 2, 9, 30, 0, 0};
    EXPECT_EQ(DotsoftLine("004", mid), "004;02012026;0930;1000;0000;0000;0;");
    // A code holding a forward slash or a backslash is refused before any path is built from it.
    EXPECT_THROW(DotsoftFileName("../x", h), std::invalid_argument);
    EXPECT_THROW(DotsoftFileName("a\\b", h), std::invalid_argument);
}

// out gets the half-hour files and the upload list, prog holds curl and its configuration, and
// home is the FTP server's root. The expected lines show that the entries add columns 1 and 4 and
// leave out column 3.
class DotsoftExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(out);
        fs::create_directories(prog);
        fs::create_directories(home);
        // The curl program beside the configuration: the real one.
        fs::create_symlink("/usr/bin/curl", prog + "/curl");
        // A concentrator's day file, whose header carries the columns' own flags.
        // Channel 1 entries, channel 2 exits, channel 3 not imported, channel 4 entries.
        src.SetDeviceType("VM4");
        // Every column is reset first, so only the four set below are active in the header.
        for (int k = 1; k <= ZivMaxColumns; ++k)
            src.Column(k) = TZivColumn{};
        src.Column(1) = {true, false, 1, 0, ""};
        src.Column(2) = {true, true, 1, 0, ""};
        src.Column(3) = {false, false, 2, 0, ""};
        src.Column(4) = {true, false, 2, 0, ""};
    }

    // Writes the day file of 11/12/2026 with the given quarter hours.
    struct Quarter {
        int Hour, Minute;
        std::int32_t Counts[4];
    };
    // Each call overwrites the whole day file: the header taken from src, the two title lines,
    // then one data line dated 11/12/2026 for each quarter hour.
    void WriteDay(const std::vector<Quarter>& Quarters)
    {
        std::string text = src.GetHeaderText();
        text += std::string(ZivTitleLine1) + "\r\n" + std::string(ZivTitleLine2) + "\r\n";
        for (const Quarter& q : Quarters)
            text += FormatDataLine("S1", EncodeDate(2026, 12, 11), q.Hour, q.Minute, q.Counts) + "\r\n";
        writeFile(dayFile, text);
    }
    // The defaults are an unrestricted run, a window of 8:00 to 22:00, and store code "6". The
    // result is the exit code: 0 on success, and 5 where the tests below expect an error.
    int Run(bool Restrict = false, TDateTime From = EncodeTime(8, 0, 0, 0), TDateTime To = EncodeTime(22, 0, 0, 0),
            const std::string& Code = "6")
    {
        return ExportDotsoft(dayFile, 7, out, Code, "004", Restrict, From, To, prog);
    }
    std::string Index() const { return readFile(out + "/dotsoft_index.txt"); }
    std::string Err() const { return fs::exists(out + "/dotsoft.err") ? readFile(out + "/dotsoft.err") : ""; }
    void WriteConfig(int Port, const std::string& Password = kFtpPassword)
    {
        writeFile(prog + "/ftp_dotsoft.txt", CurlConfig(Port, Password));
    }

    testutil::TempDir dir;
    // The members are set up in declaration order: dir has to come before cd, which changes into
    // dir.path().
    testutil::ChangeDir cd{dir.path()}; // the debug log lands here
    std::string out = dir.file("Dotsoft/Data");
    std::string prog = dir.file("prog");
    std::string home = dir.file("ftphome");
    std::string dayFile = dir.file("261211.ziv");
    TZivConfig src;
};

// The 10:00 half hour sums 10:00 and 10:15: entries 5+1+3+0 = 9, exits 2+1 = 3, and the 100s of
// column 3 are dropped. Each file is listed as due one minute after its half hour ends: 10:31,
// 11:01, and 00:01 on the next day for 23:30.
TEST_F(DotsoftExport, HalfHourFilesAndTheirUploadList)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 50));
    WriteDay({{10, 0, {5, 2, 100, 1}},
              {10, 15, {3, 1, 100, 0}},
              {10, 45, {7, 0, 100, 0}}, // alone in its half hour: named after 10:30
              {23, 30, {1, 1, 0, 0}}});
    ASSERT_EQ(Run(), 0); // no configuration file: nothing is uploaded
    EXPECT_EQ(readFile(out + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0009;0003;0;");
    EXPECT_EQ(readFile(out + "/comptage_6_20261211103000.txt"), "004;11122026;1030;1100;0007;0000;0;");
    EXPECT_EQ(readFile(out + "/comptage_6_20261211233000.txt"), "004;11122026;2330;0000;0001;0001;0;");
    EXPECT_EQ(Index(), "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n"
                       "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n"
                       "2026-12-12 00:01:00\tcomptage_6_20261211233000.txt\r\n");
    EXPECT_EQ(Err(), "");

    // The same counts again: nothing rewritten, the list unchanged.
    const std::string first = out + "/comptage_6_20261211100000.txt";
    // The modification time is set to a fixed old value: if the unchanged file were written again,
    // the time would change.
    SetModified(first, 1000000000);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Modified(first), 1000000000);
    EXPECT_EQ(Index(), "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n"
                       "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n"
                       "2026-12-12 00:01:00\tcomptage_6_20261211233000.txt\r\n");
}

TEST_F(DotsoftExport, UploadListThatCannotBeReadOrWrittenKeepsTheOldFiles)
{
    // A file written while its list line is not would never be sent: the next run finds it
    // unchanged and skips it. So when the list cannot be read or written, neither are the
    // files.
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 50));
    const std::string list = out + "/dotsoft_index.txt";
    const std::string first = out + "/comptage_6_20261211100000.txt";
    const std::string second = out + "/comptage_6_20261211103000.txt";
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    // The first run writes only the 10:00 file, with 5 entries; the new day file then changes that
    // half hour to 6 and adds 10:30.
    ASSERT_EQ(Run(), 0);
    WriteDay({{10, 0, {6, 2, 0, 0}}, {10, 30, {1, 0, 0, 0}}});

    // A folder in the way of the list from the start: it cannot be read.
    fs::remove(list);
    // With a folder at the list's path, the run fails with 5 and leaves the old 10:00 file and no
    // 10:30 file.
    fs::create_directories(list);
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(readFile(first), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_NE(Err().find("\"" + list + "\": it is a folder, not a file"), std::string::npos) << Err();

    // Read, then in the way when the run ends: it cannot be written.
    fs::remove(list);
    writeFile(list, "");
    {
        // Inside a TExportRunScope, Run only gathers its work; Finish writes it and returns a
        // non-empty text when something failed, here the list it cannot create.
        TExportRunScope run;
        EXPECT_EQ(Run(), 0); // within the run: nothing is written yet
        fs::remove(list);
        fs::create_directories(list);
        EXPECT_FALSE(run.Finish().empty());
    }
    EXPECT_EQ(readFile(first), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_NE(Err().find("Cannot create file \"" + list + "\""), std::string::npos) << Err();

    // Once the list can be written, the next run writes both files and lists them.
    fs::remove(list);
    // The changed 10:00 file and the new 10:30 file are written, and both are listed because
    // neither is due at 23:50 without a configuration.
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(readFile(first), "004;11122026;1000;1030;0006;0002;0;");
    EXPECT_EQ(readFile(second), "004;11122026;1030;1100;0001;0000;0;");
    EXPECT_EQ(Index(), "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n"
                       "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n");
}

TEST_F(DotsoftExport, OnlyTheQuarterHoursFromStartToStopWhenRestricted)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 23, 50));
    WriteDay({{10, 0, {5, 2, 0, 0}}, {10, 15, {3, 1, 0, 0}}, {10, 45, {7, 0, 0, 0}}, {22, 0, {2, 0, 0, 0}},
              {22, 15, {9, 9, 0, 0}}});
    // 10:00 falls before the start and 22:15 after the stop, while 22:00 is kept, so the stop time
    // itself is included.
    ASSERT_EQ(Run(true, EncodeTime(10, 15, 0, 0), EncodeTime(22, 0, 0, 0)), 0);
    // 10:00 left out, so the 10:00 half hour holds 10:15 alone but keeps its name and start.
    EXPECT_EQ(readFile(out + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0003;0001;0;");
    EXPECT_EQ(readFile(out + "/comptage_6_20261211103000.txt"), "004;11122026;1030;1100;0007;0000;0;");
    EXPECT_EQ(readFile(out + "/comptage_6_20261211220000.txt"), "004;11122026;2200;2230;0002;0000;0;");
    // rfind with position 0 can match only at the start, so this counts the names that begin with
    // "comptage_".
    int files = 0;
    for (const auto& e : fs::directory_iterator(out))
        files += e.path().filename().string().rfind("comptage_", 0) == 0;
    EXPECT_EQ(files, 3);
}

// Without a day file the run still succeeds and leaves the folder empty, with not even an empty
// upload list.
TEST_F(DotsoftExport, MissingDayFileWritesNothing)
{
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(fs::is_empty(out));
}

// At 11:00 only the 10:00 file is due (10:31); it is uploaded and its list line removed. At 11:02
// the changed 10:00 file is uploaded again right away because its due time has passed, and 10:30
// (due at 11:01) goes too, leaving the list empty.
TEST_F(DotsoftExport, UploadsDueFilesAndAgainWhenTheirCountsChange)
{
    FtpServer server(home);
    WriteConfig(server.port());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}, {10, 30, {1, 0, 0, 0}}});
    ASSERT_EQ(Run(), 0) << Err();
    // 10:00 was due at 10:31; 10:30 is due at 11:01.
    EXPECT_EQ(readFile(home + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_FALSE(fs::exists(home + "/comptage_6_20261211103000.txt"));
    EXPECT_EQ(Index(), "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n");
    // Uploaded files stay in the output folder.
    EXPECT_TRUE(fs::exists(out + "/comptage_6_20261211100000.txt"));

    // A later read-out changes the uploaded half hour: rewritten and uploaded again.
    clock.Set(EncodeDateTime(2026, 12, 11, 11, 2));
    WriteDay({{10, 0, {6, 2, 0, 0}}, {10, 30, {1, 0, 0, 0}}});
    ASSERT_EQ(Run(), 0) << Err();
    EXPECT_EQ(readFile(home + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0006;0002;0;");
    EXPECT_EQ(readFile(home + "/comptage_6_20261211103000.txt"), "004;11122026;1030;1100;0001;0000;0;");
    EXPECT_EQ(Index(), "");
    EXPECT_EQ(Err(), "");
}

TEST_F(DotsoftExport, InOneExportRunUploadsOnceItsFilesAndListAreWritten)
{
    FtpServer server(home);
    WriteConfig(server.port());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    {
        TExportRunScope run;
        WriteDay({{10, 0, {5, 2, 0, 0}}});
        ASSERT_EQ(Run(), 0) << Err();
        // Another delivered file of the run, with the same half hour and one more.
        WriteDay({{10, 0, {6, 2, 0, 0}}, {10, 30, {1, 0, 0, 0}}});
        // The second day file of the run replaces the first one's counts for 10:00 (6 instead of
        // 5) and adds 10:30.
        ASSERT_EQ(Run(), 0) << Err();
        // Nothing is written or sent before the run ends.
        EXPECT_FALSE(fs::exists(out + "/comptage_6_20261211100000.txt"));
        EXPECT_FALSE(fs::exists(out + "/dotsoft_index.txt"));
        EXPECT_FALSE(fs::exists(home + "/comptage_6_20261211100000.txt"));
        // An empty result from Finish means that the files, the list and the upload all succeeded.
        EXPECT_TRUE(run.Finish().empty());
    }
    // The last counts of the half hour, uploaded once; the half hour not yet due waits.
    EXPECT_EQ(readFile(out + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0006;0002;0;");
    EXPECT_EQ(readFile(home + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0006;0002;0;");
    EXPECT_FALSE(fs::exists(home + "/comptage_6_20261211103000.txt"));
    EXPECT_EQ(Index(), "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n");
    EXPECT_EQ(Err(), "");
}

// Each failure returns 5, writes one dated line taken from the fixed clock to dotsoft.err, and
// keeps the list line, so the next run tries again.
TEST_F(DotsoftExport, FailedUploadKeepsTheFileForTheNextTry)
{
    FtpServer server(home);
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    const std::string line = "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n";

    struct Case {
        const char* What;
        int Port;
        std::string Password;
        std::string Message;
    };
    // The wrong password makes curl exit with 67; the unused port refuses the connection, giving
    // 7.
    const Case cases[] = {
        {"wrong login", server.port(), "wrong-pw",
         "Ftp: Data transfer failed, exit code 67: The user name, password, or similar was not accepted and curl "
         "failed to log in."},
        {"server down", FreePort(), kFtpPassword,
         "Ftp: Data transfer failed, exit code 7: Failed to connect to host."},
    };
    for (const Case& c : cases) {
        // The error file is removed on each pass, so each check sees only the line of its own
        // case.
        fs::remove(out + "/dotsoft.err");
        WriteConfig(c.Port, c.Password);
        EXPECT_EQ(Run(), 5) << c.What;
        EXPECT_EQ(Err(), "11/12/2026\t11:00:00\t" + c.Message + "\r\n") << c.What;
        EXPECT_EQ(Index(), line) << c.What;
        EXPECT_FALSE(fs::exists(home + "/comptage_6_20261211100000.txt")) << c.What;
    }
    // The debug log has the errors, never the password.
    const std::string log = readFile(dir.file("debug.txt"));
    // debug.txt lies in the current folder, which the fixture's ChangeDir set to dir.
    EXPECT_NE(log.find("exit code 67"), std::string::npos) << log;
    EXPECT_NE(log.find("exit code 7:"), std::string::npos) << log;
    EXPECT_EQ(log.find(kFtpPassword), std::string::npos);
    EXPECT_EQ(Err().find(kFtpPassword), std::string::npos);

    // Next run with a working log-in: the kept file goes up.
    WriteConfig(server.port());
    ASSERT_EQ(Run(), 0) << Err();
    EXPECT_EQ(readFile(home + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_EQ(Index(), "");
}

// One configuration lacks --user and the other has both options commented out: neither counts as a
// configuration, so the run returns 0, uploads nothing and keeps the line.
TEST_F(DotsoftExport, NoUploadWithoutAValidConfiguration)
{
    FtpServer server(home);
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    for (const std::string& text :
         {std::string("--url \"ftp://127.0.0.1:" + std::to_string(server.port()) + "/\"\r\n"),
          "#--url \"ftp://127.0.0.1:" + std::to_string(server.port()) + "/\"\r\n#--user \"shop:" + kFtpPassword +
              "\"\r\n"}) {
        // Writing the configuration as a whole file replaces the previous case's text.
        writeFile(prog + "/ftp_dotsoft.txt", text);
        EXPECT_EQ(Run(), 0);
        EXPECT_TRUE(fs::is_empty(home));
        EXPECT_EQ(Index(), "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n");
    }
}

// With a valid configuration but no curl in prog, the run fails with 5, names curl by its full
// path, and keeps the file listed.
TEST_F(DotsoftExport, MissingCurlIsNamedWithItsFullPath)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    fs::remove(prog + "/curl");
    WriteConfig(FreePort());
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    EXPECT_EQ(Run(), 5);
    EXPECT_EQ(Err(), "11/12/2026\t11:00:00\tFtp: File \"" + prog + "/curl\" does not exist\r\n");
    EXPECT_EQ(Index(), "2026-12-11 10:31:00\tcomptage_6_20261211100000.txt\r\n");
}

// "[1-2]" reaches the server as the literal name; "../x" fails with 5, and no file appears outside
// the output folder.
TEST_F(DotsoftExport, StoreCodeIsTakenLiterally)
{
    FtpServer server(home);
    WriteConfig(server.port());
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    // Brackets would be a curl pattern: the file itself is uploaded under its own name.
    ASSERT_EQ(Run(false, 0, 0, "[1-2]"), 0) << Err();
    EXPECT_EQ(readFile(home + "/comptage_[1-2]_20261211100000.txt"), "004;11122026;1000;1030;0005;0002;0;");

    // A code with a folder separator would put the file elsewhere: refused.
    EXPECT_EQ(Run(false, 0, 0, "../x"), 5);
    EXPECT_NE(Err().find("Invalid store code \"../x\""), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(dir.file("Dotsoft/x_20261211100000.txt")));
}

// The folders become writable only by their owner and the day file readable by all, so a run as
// nobody can read its input but cannot write into out. RunAsNobody gives 100 when privileges
// cannot be dropped.
TEST_F(DotsoftExport, UnwritableOutputFolderGivesResultFive)
{
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    ::chmod(dir.str().c_str(), 0755);
    ::chmod((dir.str() + "/Dotsoft").c_str(), 0755);
    ::chmod(out.c_str(), 0755);
    ::chmod(dayFile.c_str(), 0644);
    const int rc = testutil::RunAsNobody([&] { return Run(); });
    if (rc == 100)
        GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(rc, 5);
    EXPECT_TRUE(fs::is_empty(out));
}

// A missing folder or file throws with its full path, and a missing configuration makes the call
// do nothing. The server part binds and listens but never accepts: the kernel still completes the
// connection, so curl waits for a greeting that never comes until the 1500 ms limit stops it.
TEST(CurlUpload, RefusesMissingFolderFileOrProgramAndStopsAHangingTransfer)
{
    testutil::TempDir dir;
    testutil::ChangeDir cd(dir.path());
    const std::string cfg = dir.file("ftp_dotsoft.txt");
    writeFile(dir.file("a.txt"), "x");

    try {
        CurlUpload(dir.file("none"), "a.txt", cfg);
        FAIL();
    } catch (const ECurlError& e) {
        EXPECT_EQ(std::string(e.what()), "Ftp: Directory \"" + dir.file("none") + "\" does not exist");
    }
    try {
        CurlUpload(dir.str(), "b.txt", cfg);
        FAIL();
    } catch (const ECurlError& e) {
        EXPECT_EQ(std::string(e.what()), "Ftp: File \"" + dir.file("b.txt") + "\" does not exist");
    }
    // No configuration file: nothing is done.
    EXPECT_NO_THROW(CurlUpload(dir.str(), "a.txt", cfg));

    // A server that accepts the connection and never greets: curl is stopped at the limit.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 4 lets curl's connection complete in the kernel even though accept is never
    // called.
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    writeFile(cfg, CurlConfig(ntohs(a.sin_port), kFtpPassword));
    fs::create_symlink("/usr/bin/curl", dir.file("curl"));
    const auto start = std::chrono::steady_clock::now();
    try {
        // The message gives the 1500 ms limit as "1 sec"; the 10-second bound checks that curl was
        // really stopped and not waited for.
        CurlUpload(dir.str(), "a.txt", cfg, std::chrono::milliseconds(1500));
        FAIL();
    } catch (const ECurlError& e) {
        EXPECT_EQ(std::string(e.what()), "Ftp: Data transfer was not completed in 1 sec. Terminated.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(s);
    EXPECT_NE(readFile(dir.file("debug.txt")).find("Terminated."), std::string::npos);
}

// With ZIV_DRIVE_ROOT set, "C:\Dotsoft\Data" and "C:\Zeph" resolve under root with backslashes as
// folder separators, as the expected paths show, and curl and its configuration are found in the
// resolved Zeph folder.
TEST_F(DotsoftExport, WindowsShapedFoldersAsTheSettingsHoldThem)
{
    testutil::TempDir root;
    testutil::ScopedEnv drive("ZIV_DRIVE_ROOT", root.str());
    fs::create_directories(root.path() / "Dotsoft" / "Data");
    fs::create_directories(root.path() / "Zeph");
    fs::create_symlink("/usr/bin/curl", root.file("Zeph/curl"));
    FtpServer server(home);
    writeFile(root.file("Zeph/ftp_dotsoft.txt"), CurlConfig(server.port(), kFtpPassword));
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    WriteDay({{10, 0, {5, 2, 0, 0}}});
    // A restricted run from 8:00 to 22:00, with prog given in Windows form; on failure the message
    // shows the error file.
    ASSERT_EQ(ExportDotsoft(dayFile, 7, "C:\\Dotsoft\\Data", "6", "004", true, EncodeTime(8, 0, 0, 0),
                            EncodeTime(22, 0, 0, 0), "C:\\Zeph"),
              0)
        << readFile(root.file("Dotsoft/Data/dotsoft.err"));
    EXPECT_EQ(readFile(root.file("Dotsoft/Data/comptage_6_20261211100000.txt")), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_EQ(readFile(home + "/comptage_6_20261211100000.txt"), "004;11122026;1000;1030;0005;0002;0;");
    EXPECT_EQ(readFile(root.file("Dotsoft/Data/dotsoft_index.txt")), "");
}

TEST_F(DotsoftExport, LineOfAVanishedFileIsDropped)
{
    WriteConfig(FreePort()); // no upload is tried: nobody listens
    // Two lines due at 10:31 and 11:01, with no file written for either.
    AddToDotsoftIndex(out, "comptage_6_20261211100000.txt", EncodeDateTime(2026, 12, 11, 10, 31));
    AddToDotsoftIndex(out, "comptage_6_20261211103000.txt", EncodeDateTime(2026, 12, 11, 11, 1));
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 11, 11, 0));
    const std::string cfg = prog + "/ftp_dotsoft.txt";
    // At 11:00 the first line is due, but its file is missing from out, so the line is dropped
    // without an upload attempt, which would otherwise have failed against the free port; the line
    // not yet due stays.
    ProcessDotsoftIndex(out, [&](const std::string& Folder, const std::string& Name) {
        return DotsoftUploadHandler(Folder, Name, cfg);
    });
    EXPECT_EQ(Index(), "2026-12-11 11:01:00\tcomptage_6_20261211103000.txt\r\n");
}
