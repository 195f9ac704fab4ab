// The outside programs of the reporting program, started for real: the stand-in program
// (sim/outside_tool) is copied under each program's name, records how it was called and exits
// with the code a test chooses. Covered: where each program is looked for, the download
// program's arguments, the import tools' arguments and outcome texts, the cash-register batch
// and its failures, the central send and the text editor.
#include "zephoutside.h"

#include "Comserv.h"
#include "clock.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephmain.h"

#include <QAction>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using testutil::TempDir;

namespace {

const std::string StandIn = std::string(ZIV_BINARY_DIR) + "/sim/outside_tool";

class TOutsideScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::AcCrBatchExecute;
    using TZEPHMainScreen::AcCtrSendExecute;
    using TZEPHMainScreen::CashRegisterProgramFolder;
    using TZEPHMainScreen::CentralClientFolder;
    using TZEPHMainScreen::DownloaderAvailable;
    using TZEPHMainScreen::FindOutsideProgramFolders;
    using TZEPHMainScreen::TWorkScope;

    std::vector<std::string> Errors;

protected:
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
};

class ZephOutside : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("prog"));
        fs::create_directories(dir.file("drive"));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_REGISTRY_ROOT", dir.file("registry")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_DRIVE_ROOT", dir.file("drive")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_TOOL_RECORD", dir.file("calls.txt")));
        env_.push_back(std::make_unique<testutil::ScopedEnv>("ZIV_TOOL_EXIT", "0"));
        cwd_ = std::make_unique<testutil::ChangeDir>(dir.path());
        SetProgramFolderForTesting(dir.file("prog"));
        w = std::make_unique<TOutsideScreen>(std::vector<std::string>{});
    }
    void TearDown() override
    {
        w.reset();
        cwd_.reset();
        SetProgramFolderForTesting(GetProgramFolder());
        env_.clear();
    }

    // The stand-in under a name, with the exit code it gives (none: ZIV_TOOL_EXIT).
    std::string Install(const std::string& Path, int ExitCode = -1)
    {
        fs::create_directories(fs::path(Path).parent_path());
        fs::copy_file(StandIn, Path, fs::copy_options::overwrite_existing);
        fs::permissions(Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        if (ExitCode >= 0)
            testutil::writeFile(Path + ".exit", std::to_string(ExitCode) + "\n");
        return Path;
    }
    void Touch(const std::string& Path)
    {
        fs::create_directories(fs::path(Path).parent_path());
        testutil::writeFile(Path, "");
    }
    void SetHklm(const std::string& Key, const std::string& Name, const std::string& Value)
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(Key, true));
        r.WriteString(Name, Value);
    }
    // Each call as its fields: name called by, the arguments, "cwd=" and the folder.
    std::vector<std::vector<std::string>> Calls()
    {
        std::vector<std::vector<std::string>> calls;
        if (!fs::exists(dir.file("calls.txt")))
            return calls;
        std::string bytes = testutil::readFile(dir.file("calls.txt"));
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            std::string line = bytes.substr(start, end - start);
            std::vector<std::string> fields;
            size_t f = 0;
            for (;;) {
                size_t tab = line.find('\t', f);
                fields.push_back(line.substr(f, tab - f));
                if (tab == std::string::npos)
                    break;
                f = tab + 1;
            }
            calls.push_back(fields);
            start = end + 1;
        }
        return calls;
    }
    // For programs that are not waited for.
    std::vector<std::vector<std::string>> CallsWithin(std::chrono::seconds Limit)
    {
        const auto until = std::chrono::steady_clock::now() + Limit;
        while (std::chrono::steady_clock::now() < until) {
            auto c = Calls();
            if (!c.empty())
                return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    TempDir dir;
    std::unique_ptr<TOutsideScreen> w;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
    std::unique_ptr<testutil::ChangeDir> cwd_;
};

TEST(ZephOutsideText, QuoteIfBlankAndCommandLine)
{
    EXPECT_EQ(QuoteIfBlank("C:\\TOVI\\tvcnt.exe"), "C:\\TOVI\\tvcnt.exe");
    EXPECT_EQ(QuoteIfBlank("C:\\Program Files\\TOVI"), "\"C:\\Program Files\\TOVI\"");
    EXPECT_EQ(QuoteIfBlank(""), "");
    EXPECT_EQ(ToviToolCommandLine("C:\\Program Files\\TOVI\\tvcnt.exe", "C:\\Data\\261212.ziv",
                                  "C:\\Program Files\\TOVI"),
              "\"C:\\Program Files\\TOVI\\tvcnt.exe\" -f:C:\\Data\\261212.ziv -d:\"C:\\Program Files\\TOVI\"");
    EXPECT_EQ(ToviToolCommandLine("C:\\TOVI\\tvupd.exe", "", "C:\\TOVI"), "C:\\TOVI\\tvupd.exe -f: -d:C:\\TOVI");
    EXPECT_EQ(FileNameOnly("C:\\Data\\261212.ziv"), "261212.ziv");
    EXPECT_EQ(FileNameOnly("/srv/data/261212.ziv"), "261212.ziv");
    EXPECT_EQ(FileNameOnly(""), "");
}

TEST(ZephOutsideText, ImportToolExitTexts)
{
    const std::pair<int, const char*> cases[] = {
        {0, "ok"},
        {1, "command-line parameter(s) is(are) invalid"},
        {2, "directory was not specified"},
        {3, "specified directory does not exist"},
        {4, "file name was not specified"},
        {5, "specified file does not exist"},
        {6, "BDE is not installed"},
        {7, "can't find import filter for specified data file"},
        {8, "wrong format of the line in data file"},
        {9, "wrong data in the line of data file"},
        {10, "unknown error (10)"},
        {20, "the database is corrupted probably"},
        {42, "unknown error (42)"},
        {-1, "unknown error (-1)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ToviExitText(code), text) << code;
}

TEST_F(ZephOutside, DownloaderArguments)
{
    w->FolderZiv = "C:\\TARNWELL\\Comptage";
    w->ZivShopId = "001";
    w->ZivWinMode = 5;
    w->ZivConfig.Mode = 7 | (1u << 13) | (1u << 15); // channels 2 and 4 halved
    w->DosPort = 0x3F8;
    w->UseDosIrq = true;
    w->DosIrq = 5;
    EXPECT_EQ(w->GetDownloaderArguments(), "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESC -D:24 -P:0x03f8 -I:5");
    // The program gets the same pieces, one argument each, the folder as it lies here.
    EXPECT_EQ(w->GetDownloaderArgumentList(),
              (std::vector<std::string>{"-R:" + dir.file("drive") + "/TARNWELL/Comptage", "-M:001", "-O:ESC",
                                        "-D:24", "-P:0x03f8", "-I:5"}));

    struct Case {
        int WinMode;
        std::uint32_t Mode;
        int Port;
        const char* Expected;
    } cases[] = {
        {5, 7, 3, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESC -P:3"},
        {7, 7, 8, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESC -P:8"},
        {16, 7, 9, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESCR -P:0x0009"},
        {32 | 64, 7, 1016, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESCYZ -P:0x03f8"},
        {16 | 32 | 64, 61447, 0x2F8, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESCRYZ -D:1234 -P:0x02f8"},
        // Channels above 4 are not the download program's business.
        {5, 7 | (1u << 16) | (1u << 12), 1, "-R:C:\\TARNWELL\\Comptage -M:001 -O:ESC -D:1 -P:1"},
    };
    w->UseDosIrq = false;
    for (const Case& c : cases) {
        w->ZivWinMode = c.WinMode;
        w->ZivConfig.Mode = c.Mode;
        w->DosPort = c.Port;
        EXPECT_EQ(w->GetDownloaderArguments(), c.Expected);
    }
}

TEST_F(ZephOutside, DownloaderAndLibraryByDeviceType)
{
    EXPECT_EQ(w->GetDownloaderPath(), dir.file("prog") + "/VID-ZIV.EXE");
    w->ZivConfig.SetDeviceType("VM4");
    EXPECT_EQ(w->GetDownloaderPath(), dir.file("prog") + "/VID-VM4.EXE");

    testutil::ScopedEnv vm4("ZIV_LIB_VM4INTR", dir.file("lib/libvm4intr.so"));
    testutil::ScopedEnv ziv("ZIV_LIB_ZIVINTR", dir.file("lib/libzivintr.so"));
    EXPECT_EQ(w->GetInterfaceLibraryPath(), dir.file("lib/libvm4intr.so"));

    // With the download program: only its file counts.
    w->DosModule = true;
    EXPECT_FALSE(w->DownloaderAvailable());
    Touch(dir.file("prog/vid-vm4.exe")); // found whatever its letter case
    EXPECT_TRUE(w->DownloaderAvailable());
    w->ZivConfig.SetDeviceType("ZIV01");
    EXPECT_FALSE(w->DownloaderAvailable());

    // In process: only the library counts.
    w->DosModule = false;
    EXPECT_FALSE(w->InterfaceLibraryExists());
    EXPECT_FALSE(w->DownloaderAvailable());
    Touch(dir.file("lib/libzivintr.so"));
    EXPECT_TRUE(w->DownloaderAvailable());
    w->ZivConfig.SetDeviceType("VM4");
    EXPECT_FALSE(w->DownloaderAvailable());
}

TEST_F(ZephOutside, CashRegisterProductFolder)
{
    // Nothing anywhere.
    EXPECT_EQ(w->FindToviProgram(), "");

    // No registry entry, no program-files folder, the product beside the program.
    Touch(dir.file("prog/TOVI.EXE"));
    EXPECT_EQ(w->FindToviProgram(), dir.file("prog"));

    // The program-files folder comes before the program folder.
    SetHklm("\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files");
    Touch(dir.file("drive/program files/Tovi/tovi.exe"));
    EXPECT_EQ(w->FindToviProgram(), dir.file("drive") + "/program files/Tovi");

    // The product's own entry comes first, and is kept only with the program in it.
    SetHklm("\\Software\\TARNWELL\\TOVI", "Location", "D:\\Caisse\\Tovi");
    EXPECT_EQ(w->FindToviProgram(), "");
    Touch(dir.file("drive/Caisse/Tovi/tovi.exe"));
    EXPECT_EQ(w->FindToviProgram(), "D:\\Caisse\\Tovi");
}

TEST_F(ZephOutside, ProgramFilesFolderOnlyAsText)
{
    EXPECT_EQ(GetProgramFilesDir(), "");
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion", true));
        r.WriteInteger("ProgramFilesDir", 3);
    }
    EXPECT_EQ(GetProgramFilesDir(), "");
    Touch(dir.file("prog/tovi.exe"));
    EXPECT_EQ(w->FindToviProgram(), dir.file("prog"));
    SetHklm("\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Programs");
    EXPECT_EQ(GetProgramFilesDir(), "C:\\Programs");
}

TEST_F(ZephOutside, CentralClientFolder)
{
    EXPECT_EQ(w->FindKadrixProgram(), "");
    Touch(dir.file("prog/Kadrix.exe"));
    EXPECT_EQ(w->FindKadrixProgram(), dir.file("prog"));
    Touch(dir.file("drive/KADRIX/kadrix.exe"));
    EXPECT_EQ(w->FindKadrixProgram(), dir.file("drive") + "/KADRIX");
    SetHklm("\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "C:\\Program Files");
    Touch(dir.file("drive/Program Files/Kadrix/kadrix.exe"));
    EXPECT_EQ(w->FindKadrixProgram(), dir.file("drive") + "/Program Files/Kadrix");

    w->FindOutsideProgramFolders();
    EXPECT_EQ(w->CentralClientFolder, dir.file("drive") + "/Program Files/Kadrix");
    EXPECT_EQ(w->CashRegisterProgramFolder, "");
}

TEST_F(ZephOutside, ImportToolMissingFolderOrProgram)
{
    w->RunToviTool("", ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI not found on this computer");
    w->SetStatusText("");
    w->RunToviTool("C:\\Nowhere", ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI not found on this computer");
    fs::create_directories(dir.file("drive/TOVI"));
    w->RunToviTool("C:\\TOVI", ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "Program does not exist C:\\TOVI\\tvcnt.exe");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ZephOutside, ImportToolArgumentsAndOutcome)
{
    const std::string folder = dir.file("Tovi Folder");
    Install(folder + "/tvcnt.exe", 0);
    Install(folder + "/tvfif.exe", 20);
    Install(folder + "/tvcss.exe", 42);
    Install(folder + "/tvupd.exe", 3);
    const std::string file = dir.file("data/261212.ziv");

    w->RunToviTool(folder, ToviCountTool, file);
    EXPECT_EQ(w->StatusText(), "TOVI import result: 261212.ziv - ok");
    w->RunToviTool(folder, ToviFilterTool, dir.file("Filters/261212.fif"));
    EXPECT_EQ(w->StatusText(), "TOVI import result: 261212.fif - the database is corrupted probably");
    w->RunToviTool(folder, ToviCashTool, dir.file("Caisse/261212.txt"));
    EXPECT_EQ(w->StatusText(), "TOVI import result: 261212.txt - unknown error (42)");
    w->RunToviTool(folder, ToviUpdateTool, "");
    EXPECT_EQ(w->StatusText(), "TOVI import result:  - specified directory does not exist");

    // Every path stays one argument, blanks and all; each tool ended before the next began.
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"tvcnt.exe", "-f:" + file, "-d:" + folder,
                                                  "cwd=" + dir.str()}));
    EXPECT_EQ(calls[1][0], "tvfif.exe");
    EXPECT_EQ(calls[3], (std::vector<std::string>{"tvupd.exe", "-f:", "-d:" + folder, "cwd=" + dir.str()}));

    // A Windows-shaped folder and file reach the tool as the paths they map to.
    Install(dir.file("drive/Caisse Tovi/tvcnt.exe"), 0);
    w->RunToviTool("C:\\Caisse Tovi", ToviCountTool, "C:\\Data\\261213.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI import result: 261213.ziv - ok");
    EXPECT_EQ(Calls().back(), (std::vector<std::string>{"tvcnt.exe", "-f:" + dir.file("drive") + "/Data/261213.ziv",
                                                        "-d:" + dir.file("drive") + "/Caisse Tovi",
                                                        "cwd=" + dir.str()}));
}

TEST_F(ZephOutside, ImportToolThatCannotStart)
{
    Touch(dir.file("tovi/tvcnt.exe")); // not a program: no execute right
    w->RunToviTool(dir.file("tovi"), ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI import error: Access is denied.");
}

TEST_F(ZephOutside, CashRegisterBatch)
{
    // Empty: nothing.
    w->CRBatch = "";
    w->AcCrBatchExecute();
    EXPECT_TRUE(Calls().empty());

    // A command with arguments is no file of that name: nothing runs, nothing is split.
    Install(dir.file("drive/Caisse/export.bat"), 0);
    w->CRBatch = "C:\\Caisse\\export.bat /all";
    w->AcCrBatchExecute();
    w->CRBatch = "C:\\Caisse\\missing.bat";
    w->AcCrBatchExecute();
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(w->Errors.empty());

    // The file runs, and has ended when the action returns; its exit code is not judged.
    testutil::writeFile(dir.file("drive/Caisse/export.bat.exit"), "1\n");
    w->CRBatch = "C:\\Caisse\\export.bat";
    w->AcCrBatchExecute();
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"export.bat", "cwd=" + dir.str()}}));
    EXPECT_TRUE(w->Errors.empty());

    // A name relative to the current folder is not looked for on the search path.
    Install(dir.file("batch.sh"), 0);
    w->CRBatch = "batch.sh";
    w->AcCrBatchExecute();
    EXPECT_EQ(Calls().back()[0], "batch.sh");

    // A file that cannot be started: shown to the user who started it; run by the schedule,
    // on the status line and in the log only.
    Touch(dir.file("drive/Caisse/plain.txt"));
    w->SetCrBatch("C:\\Caisse\\plain.txt");
    const std::string failure = "Can't execute C:\\Caisse\\plain.txt: Access is denied.";
    w->AcCrBatch->trigger();
    EXPECT_EQ(w->Errors, std::vector<std::string>{failure});
    w->Errors.clear();
    w->SetStatusText(std::string());
    w->AcCrBatchExecute();
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_EQ(w->StatusText(), failure);
}

TEST_F(ZephOutside, EveryFailureOfAnOutsideProgramIsLogged)
{
    const std::string folder = dir.file("tovi");
    Install(folder + "/tvcnt.exe", 42);
    Install(folder + "/tvupd.exe", 0);
    Touch(folder + "/tvfif.exe"); // cannot start
    // tvcss.exe is missing.
    Install(dir.file("drive/Caisse/export.bat"), 1);
    w->RunToviTool(folder, ToviCountTool, "C:\\Data\\261212.ziv");
    w->RunToviTool(folder, ToviUpdateTool, "");
    w->RunToviTool(folder, ToviFilterTool, "C:\\Data\\261212.fif");
    w->RunToviTool(folder, ToviCashTool, "C:\\Caisse\\261212.txt");
    w->CRBatch = "C:\\Caisse\\export.bat";
    w->AcCrBatchExecute();
    EXPECT_TRUE(w->Errors.empty());
    const std::string log = testutil::readFile(dir.file("zephlog.txt"));
    for (const std::string& line :
         {folder + "/tvcnt.exe -f:C:\\Data\\261212.ziv -d:" + folder + " ended with exit code 42 (unknown error (42))",
          "Can't execute " + folder + "/tvfif.exe -f:C:\\Data\\261212.fif -d:" + folder + ": Access is denied.",
          "Program does not exist " + folder + "/tvcss.exe",
          std::string("C:\\Caisse\\export.bat ended with exit code 1")})
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
    // A tool that did its work leaves no line.
    EXPECT_EQ(log.find("tvupd.exe"), std::string::npos) << log;
}

TEST_F(ZephOutside, TheBatchIsNotStartedASecondTimeWhileItRuns)
{
    testutil::writeFile(Install(dir.file("drive/Caisse/export.bat"), 0) + ".sleep", "1500\n");
    w->CRBatch = "C:\\Caisse\\export.bat";
    // The next slot comes, or someone clicks, while the window waits for it.
    QTimer::singleShot(300, w.get(), [this] { w->AcCrBatchExecute(); });
    w->AcCrBatchExecute();
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_NE(testutil::readFile(dir.file("zephlog.txt"))
                  .find("C:\\Caisse\\export.bat is still running and was not started again.\r\n"),
              std::string::npos);
    // Once it has ended it runs again.
    testutil::writeFile(dir.file("drive/Caisse/export.bat.sleep"), "0\n");
    w->AcCrBatchExecute();
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(ZephOutside, NothingStartsOnceTheProgramIsClosing)
{
    const std::string folder = dir.file("tovi");
    Install(folder + "/tvcnt.exe", 0);
    Install(dir.file("drive/Caisse/export.bat"), 0);
    w->CRBatch = "C:\\Caisse\\export.bat";
    // The session ended during work that goes on to start programs: they would be given up
    // at once, so they are not started at all.
    TOutsideScreen::TWorkScope work(*w);
    w->CloseWhenIdle();
    w->RunToviTool(folder, ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI import error: tvcnt.exe was not started: the program is closing.");
    w->AcCrBatchExecute();
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_TRUE(Calls().empty());
    const std::string log = testutil::readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find("C:\\Caisse\\export.bat was not started: the program is closing.\r\n"), std::string::npos)
        << log;
}

TEST_F(ZephOutside, AHungToolOrBatchIsStoppedAtTheLimitWhileTheWindowLivesOn)
{
    w = std::make_unique<TOutsideScreen>(std::vector<std::string>{}, nullptr, std::chrono::milliseconds(1500));
    const std::string folder = dir.file("tovi");
    testutil::writeFile(Install(folder + "/tvcnt.exe", 0) + ".sleep", "60000\n");
    testutil::writeFile(Install(dir.file("drive/Caisse/export.bat"), 0) + ".sleep", "60000\n");
    // The window's events are handled while it waits: its timer ticks.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    w->RunToviTool(folder, ToviCountTool, "C:\\Data\\261212.ziv");
    EXPECT_EQ(w->StatusText(), "TOVI import error: tvcnt.exe did not end within 1500 ms and was stopped.");
    EXPECT_GT(ticks, 1);
    w->SetCrBatch("C:\\Caisse\\export.bat");
    w->AcCrBatch->trigger();
    EXPECT_EQ(w->Errors,
              std::vector<std::string>{"C:\\Caisse\\export.bat did not end within 1500 ms and was stopped."});
    const std::string log = testutil::readFile(dir.file("zephlog.txt"));
    EXPECT_NE(log.find(folder + "/tvcnt.exe -f:C:\\Data\\261212.ziv -d:" + folder +
                       " did not end within 1500 ms and was stopped.\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("C:\\Caisse\\export.bat did not end within 1500 ms and was stopped.\r\n"), std::string::npos)
        << log;
    // Both were started once and ended with their process group.
    EXPECT_EQ(Calls().size(), 2u);
    // The real limit is the constant, far beyond any real run.
    EXPECT_EQ(ZephOutsideTimeLimit, std::chrono::minutes(30));
    EXPECT_EQ(LimitText(ZephOutsideTimeLimit), "30 minutes");
}

TEST_F(ZephOutside, CentralSendStartsTheClientInItsFolder)
{
    // No client found: nothing.
    w->AcCtrSendExecute();
    EXPECT_TRUE(CallsWithin(std::chrono::seconds(0)).empty());

    Install(dir.file("drive/Kadrix Client/kadrix.exe"));
    w->CentralClientFolder = "C:\\Kadrix Client";
    w->AcCtrSendExecute();
    const auto calls = CallsWithin(std::chrono::seconds(10));
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"kadrix.exe", "cwd=" + dir.file("drive") + "/Kadrix Client"}}));

    // A client that vanished is not shown, only logged.
    fs::remove(dir.file("drive/Kadrix Client/kadrix.exe"));
    w->AcCtrSendExecute();
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_NE(testutil::readFile(dir.file("zephlog.txt"))
                  .find("  Can't execute C:\\Kadrix Client\\Kadrix.exe: The system cannot find the file specified.\r\n"),
              std::string::npos);
}

TEST_F(ZephOutside, DesktopOpenerShowsTheFileOrTheUserIsToldWhyNot)
{
    const std::string file = "C:\\Data Files\\261212.err";
    const std::string mapped = dir.file("drive") + "/Data Files/261212.err";
    const std::string cwd = "cwd=" + dir.str();
    // Found on PATH by name, the stand-in takes its exit code from ZIV_TOOL_EXIT.
    struct Case {
        const char* Name;
        std::vector<std::string> Openers; // installed on PATH
        const char* Exit;
        std::vector<std::vector<std::string>> Calls;
        std::vector<std::string> Errors;
    };
    const std::vector<Case> cases = {
        {"xdg-open opens it", {"xdg-open", "gio"}, "0", {{"xdg-open", mapped, cwd}}, {}},
        {"gio when xdg-open is missing", {"gio"}, "0", {{"gio", "open", mapped, cwd}}, {}},
        // xdg-open's code for a file type without a handler.
        {"no handler",
         {"xdg-open", "gio"},
         "3",
         {{"xdg-open", mapped, cwd}},
         {"Can't open " + file + ": xdg-open \"" + mapped + "\" ended with exit code 3"}},
        {"gio fails", {"gio"}, "2", {{"gio", "open", mapped, cwd}},
         {"Can't open " + file + ": gio open \"" + mapped + "\" ended with exit code 2"}},
        {"nothing installed", {}, "0", {}, {"Can't open " + file + ": no program to open it was found (xdg-open, gio)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(dir.file("bin"));
        fs::remove(dir.file("calls.txt"));
        fs::create_directories(dir.file("bin"));
        for (const std::string& name : c.Openers)
            Install(dir.file("bin/" + name));
        testutil::ScopedEnv path("PATH", dir.file("bin"));
        testutil::ScopedEnv exit("ZIV_TOOL_EXIT", c.Exit);
        w->Errors.clear();
        w->OpenInNotepad(file);
        // The opener was waited for: its call is there at once.
        EXPECT_EQ(Calls(), c.Calls);
        EXPECT_EQ(w->Errors, c.Errors);
        if (!c.Errors.empty()) {
            EXPECT_NE(testutil::readFile(dir.file("zephlog.txt")).find(c.Errors.front()), std::string::npos);
        }
    }

    // An opener that stays with the handler it runs is left to it after a few seconds.
    fs::remove(dir.file("calls.txt"));
    Install(dir.file("bin/xdg-open"));
    testutil::ScopedEnv path("PATH", dir.file("bin"));
    testutil::ScopedEnv sleep("ZIV_TOOL_SLEEP", "6000");
    w->Errors.clear();
    const auto started = std::chrono::steady_clock::now();
    w->OpenInNotepad(file);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, DesktopOpenerGrace);
    EXPECT_LT(waited, std::chrono::milliseconds(5500));
    EXPECT_TRUE(w->Errors.empty());
    EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"xdg-open", mapped, cwd}}));
    // Not killed: it runs on until its own end.
    const auto running = [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) == fs::path(dir.file("bin/xdg-open")))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(running());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running());
}

TEST_F(ZephOutside, StartUpFindsTheProgramsAndArmsTheTimer)
{
    ::chmod(dir.str().c_str(), 0700);
    testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.str());
    {
        TRegistry r;
        r.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true));
        r.WriteString("DataRetrieveMode", "sdmFiles");
        r.WriteInteger("ZivItrStartup", 0);
        r.WriteBool("DosModule", true);
        r.WriteInteger("ZivItrFreq", 24);
    }
    // The box configuration built at the first start may be of either family.
    Touch(dir.file("prog/VID-ZIV.EXE"));
    Touch(dir.file("prog/VID-VM4.EXE"));
    Touch(dir.file("prog/tovi.exe"));
    Touch(dir.file("drive/Kadrix/kadrix.exe"));
    ScopedFixedClock clock(EncodeDateTime(2026, 12, 12, 9, 10, 0));
    w->FormCreate();
    EXPECT_TRUE(w->AcZiv->isEnabled());
    EXPECT_EQ(w->CashRegisterProgramFolder, dir.file("prog"));
    EXPECT_EQ(w->CentralClientFolder, dir.file("drive") + "/Kadrix");
    EXPECT_TRUE(w->TmrMain->isActive());
    EXPECT_DOUBLE_EQ(w->NextZivAt, EncodeDateTime(2026, 12, 12, 10, 0, 30));
    w->TmrMain->stop();
}

} // namespace
