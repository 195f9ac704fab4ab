// Cost of one folder-mode acquisition of the reporting program with every output enabled,
// over 1, 30 and 64 delivered day files (full days of 96 quarter hours, four channels on
// two doors). Each iteration starts from empty output folders and a fresh directory status
// file, so every file is new and every writer runs once per file. The cost per day should
// stay flat as the days pile up.
#include "zephmain.h"

#include "Comserv.h"
#include "clock.h"
#include "datetime.h"
#include "qtbenchmain.h"
#include "registry.h"
#include "zivcfg.h"

#include <QAction>
#include <QApplication>

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The window with the outside edges stilled: no detector, no chart refresh, no tools.
class TBenchScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    using TZEPHMainScreen::AcZivExecute;

protected:
    // The four overrides turn off the downloader check, view refresh, alarm handling and tool
    // launches, so the timing measures the acquisition and its writers alone.
    bool DownloaderAvailable() override { return true; }
    void UpdateView() override {}
    void ProcessAlarms() override {}
    void RunToviTool(const std::string&, const std::string&, const std::string&) override {}
};

void SetBenchConfig(TZivConfig& Cfg)
{
    // Every door and column is cleared first, so only the four columns set below remain; WriteDays
    // and EnableAllWriters both call this, so the day files' headers and the window share one
    // configuration.
    Cfg.SetDeviceType("VM4");
    for (int n = 1; n <= ZivMaxDoors; ++n)
        Cfg.Door(n) = TZivDoor{};
    for (int k = 1; k <= ZivMaxColumns; ++k)
        Cfg.Column(k) = TZivColumn{};
    // The third field gives doors 1, 1, 2, 2, and the second field alternates, so each door gets
    // two channels.
    Cfg.Column(1) = {true, false, 1, 0, ""};
    Cfg.Column(2) = {true, true, 1, 0, ""};
    Cfg.Column(3) = {true, false, 2, 0, ""};
    Cfg.Column(4) = {true, true, 2, 0, ""};
    Cfg.Door(1).Enabled = true;
    Cfg.Door(2).Enabled = true;
    Cfg.Mode = 7 | (1u << 13); // channel 2 halved
}

class TBenchFolder {
public:
    TBenchFolder()
    {
        std::string tmpl = (fs::temp_directory_path() / "acq-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it writes through tmpl.data();
        // without the folder nothing can run, so a failure aborts.
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        Root = tmpl;
        fs::create_directories(Root / "prog");
        fs::create_directories(Root / "drive/Counts");
        ::setenv("XDG_RUNTIME_DIR", Root.c_str(), 1);
        ::setenv("ZIV_REGISTRY_ROOT", (Root / "registry").c_str(), 1);
        ::setenv("ZIV_DRIVE_ROOT", (Root / "drive").c_str(), 1);
        ::chdir(Root.c_str());
        SetProgramFolderForTesting((Root / "prog").string());
        // The retrieve mode and source folder go into the registry before the benchmark builds its
        // window.
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        reg.OpenKey("\\SOFTWARE\\TARNWELL\\ZEPH", true);
        reg.WriteString("DataRetrieveMode", "sdmFiles");
        reg.WriteInteger("ZivItrStartup", 0);
        reg.WriteString("FolderZiv", "D:\\Counts");
        reg.WriteInteger("V30", 1);
        reg.CloseKey();
    }
    ~TBenchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    // Day files of the Days days before today, 96 quarter hours each.
    void WriteDays(int Days)
    {
        // Files from an earlier call are removed first, so the folder holds exactly Days files,
        // and the DeliveredFileCount check depends on that.
        for (const auto& e : fs::directory_iterator(Root / "drive/Counts"))
            fs::remove(e.path());
        TZivConfig cfg;
        SetBenchConfig(cfg);
        const TDateTime today = Date();
        // The fixed seed gives the same counts on every run; (x >> 16) % 40 keeps each count
        // between 0 and 39.
        std::uint32_t x = 17;
        for (int i = 1; i <= Days; ++i) {
            int y = 0, m = 0, d = 0;
            // Day i is i days before today: for 5 March 2026 the file is "260305.ziv" and the date
            // field is "05/03/2026".
            DecodeDate(today - i, y, m, d);
            char name[32], date[16];
            std::snprintf(name, sizeof name, "%02d%02d%02d.ziv", y % 100, m, d);
            std::snprintf(date, sizeof date, "%02d/%02d/%04d", d, m, y);
            std::string text = cfg.GetHeaderText();
            for (int s = 0; s < 96; ++s) {
                char line[128];
                int c[4];
                for (int& v : c) {
                    x = x * 1103515245u + 12345u;
                    v = static_cast<int>((x >> 16) % 40);
                }
                // Slot s becomes hour s / 4 and minute s % 4 * 15, so s = 37 is written as 09:15.
                std::snprintf(line, sizeof line, "001\t%s\t%02d:%02d\t%d\t%d\t%d\t%d\r\n", date, s / 4, s % 4 * 15,
                              c[0], c[1], c[2], c[3]);
                text += line;
            }
            std::ofstream(Root / "drive/Counts" / name, std::ios::binary) << text;
        }
    }

    // Empties every output and the status file, so the next acquisition takes every file.
    void ResetOutputs()
    {
        for (const auto& e : fs::directory_iterator(Root / "drive")) {
            if (e.path().filename() != "Counts")
                fs::remove_all(e.path());
        }
        // fs::remove returns false without throwing when the file is absent, so the first
        // iteration works too.
        fs::remove(Root / "drive/Counts/zephlist.dst");
    }

    fs::path Root;
};

void EnableAllWriters(TBenchScreen& W)
{
    // Runs after FormCreate, so these values replace whatever the window holds once it is created.
    W.DataRetrieveMode = TDataRetrieveMode::sdmFiles;
    SetBenchConfig(W.ZivConfig);
    W.RestrictStartStop = true;
    W.OutputEASY = true;
    W.OutputEASYDir = "C:\\Out\\Easy";
    W.OutputEASYDivide = true;
    W.OutputCEGID = true;
    W.OutputCEGIDDir = "C:\\Out\\Cegid";
    W.OutputCEGIDPGI = true;
    W.OutputCEGIDPGIDir = "C:\\Out\\CegidPgi";
    W.OutputCEGIDPGIShopId = "00001";
    W.OutputCEGIDPGICode = "GCEC1";
    W.OutputLSIL = true;
    W.OutputLSILDir = "C:\\Out\\Lsil";
    W.OutputLSILCc = "CC";
    W.OutputLSILCode = "CODE";
    W.OutputGenerix = true;
    W.OutputGenerixDir = "C:\\Out\\Generix";
    W.OutputREYMARK = true;
    W.OutputReymarkDir = "C:\\Out\\Reymark";
    W.OutputReymarkBrand = "BRAND";
    W.OutputReymarkStore = "STORE";
    W.OutputReymarkCountry = "FR";
    W.OutputReymarkSerial = "1";
    W.OutputDOTSOFT = true;
    W.OutputDotsoftDir = "C:\\Out\\Dotsoft";
    W.OutputDotsoftCode = "6";
    W.OutputDotsoftLCode = "004";
    W.OutputBRICKSTREAM = true;
    W.OutputBrickstreamDir = "C:\\Out\\Brickstream";
    W.OutputBrickstreamDivId = "1";
    W.OutputBrickstreamStrId = "2";
    W.OutputVCS = true;
    W.OutputVCSDir = "C:\\Out\\Vcs";
    W.OutputCYLANDE = true;
    W.OutputCYLANDEDir = "C:\\Out\\Cylande";
    W.OutputCYLANDEFile = "C:\\Out\\Cylande\\cylande.txt";
    W.OutputWINPARF = true;
    W.OutputWINPARFMemn = "SHOP";
    W.OutputWINPARFDir = "C:\\Out\\WinParf";
    W.OutputIPSOFT = true;
    W.OutputACE = true;
    W.OutputACEDir = "C:\\Out\\Ace";
    W.OutputALVEON = true;
    W.OutputALVEONDir = "C:\\Out\\Alveon";
    W.OutputADVANTAGE = true;
    W.OutputAUBADE = true;
    W.OutputDETAY = true;
    W.AcZiv->setEnabled(true);
}

void BM_FolderAcquisitionAllWriters(benchmark::State& State)
{
    const int days = static_cast<int>(State.range(0));
    // The folder, its day files and the window are built once per size; inside the loop, only the
    // untimed ResetOutputs runs before each acquisition.
    TBenchFolder folder;
    folder.WriteDays(days);
    auto window = std::make_unique<TBenchScreen>(std::vector<std::string>{});
    window->FormCreate();
    EnableAllWriters(*window);
    for (auto _ : State) {
        State.PauseTiming();
        folder.ResetOutputs();
        State.ResumeTiming();
        window->AcZivExecute();
        // A run that takes fewer or more files than it was given is reported as an error instead
        // of being timed as valid.
        if (window->DeliveredFileCount() != days)
            State.SkipWithError("not every day file was taken");
    }
    // Time per delivered day file.
    State.counters["per_day"] = benchmark::Counter(
        static_cast<double>(days), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // The window is released here, while the folder and its environment settings still exist.
    window.reset();
}

// Wall-clock time covers the waits on file I/O, and MinTime keeps each size running for at least
// two seconds, even at 64 days.
BENCHMARK(BM_FolderAcquisitionAllWriters)->Arg(1)->Arg(30)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
