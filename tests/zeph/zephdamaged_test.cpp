// The reporting window on day files holding lines of a day no day file can be named for:
// 29/12/1899 (the day 0 of a box whose clock was lost, -1 as a date number) or 1970. Opened,
// reloaded, reached by the day navigator's search or saved into by a box read, such lines
// are passed over and named in the log; the days around them show their own counts.
#include "zephmain.h"
#include "dataerr.h"

#include "Comserv.h"
#include "clock.h"
#include "qtapp.h"
#include "registry.h"
#include "testutil.h"
#include "zephshop.h"
#include "zivcfg.h"

#include <QAction>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// The window as it ships; only its modal dialogs are answered here.
class TDamagedScreen : public TZEPHMainScreen {
public:
    using TZEPHMainScreen::TZEPHMainScreen;
    std::vector<std::string> Errors;

protected:
    TStartupDetection DetectConcentrator() override
    {
        return zephtest::DetectRetried([this] { return TZEPHMainScreen::DetectConcentrator(); });
    }
    void ReportNoResponse() override { Errors.push_back("NoResponse"); }
    void ReportPowerBreakdown() override {}
    void ReportChannelAlarms(const std::string&) override {}
    void ProcessAlarms() override {}
    void RunToviTool(const std::string&, const std::string&, const std::string&) override {}
    void ShowErrorDialog(const std::string& Text) override { Errors.push_back(Text); }
    int ExecModal(QDialog&) override
    {
        Errors.push_back("modal dialog");
        return mrOk;
    }
};

// A day file of door 1 (a visitor door counted on column 1), with the given data lines.
std::string DayFile(const std::vector<std::string>& Lines)
{
    std::string text = "#TZIV01\r\n# Shop name: Test\r\n#D1DEntrance\r\n#C1YE1\r\n#S\r\n"
                       "Magasin \tDate \tHeure \t CANALS\t\t\t\r\n\t\t\tCNL1\tCNL2\tCNL3\tCNL4\r\n";
    for (const auto& l : Lines)
        text += l + "\r\n";
    return text;
}

std::string DateText(TDateTime Day)
{
    return FormatDateTime("dd/mm/yyyy", Day, FixedFormatSettings());
}

std::string NameOf(TDateTime Day)
{
    return FormatDateTime("yymmdd", Day, FixedFormatSettings()) + ".ziv";
}

std::string Line(TDateTime Day, const std::string& Time, int Visitors)
{
    return "001\t" + DateText(Day) + "\t" + Time + "\t " + std::to_string(Visitors);
}

class ZephDamaged : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::EnsureQApplication();
        fs::create_directories(dir.file("drive/Counts"));
        place_ = std::make_unique<zephtest::TWindowPlace>(dir);
        place_->UseStandInBox();
        zephtest::WriteQuietSettings("D:\\Counts");
    }
    void TearDown() override
    {
        if (window)
            delete window.data();
        place_.reset();
    }

    TDamagedScreen* Start()
    {
        window = new TDamagedScreen(std::vector<std::string>{});
        window->FormCreate();
        return window.data();
    }
    std::string counts(const std::string& Name) const { return dir.file("drive/Counts/" + Name); }
    // Visitors per loaded day of the window.
    std::map<TDateTime, int> Loaded() const
    {
        std::map<TDateTime, int> out;
        TZivFile* z = window->ZivFile();
        for (int i = 0; i < z->Count(); ++i) {
            int sum = 0;
            for (int v : z->GetSeries(i)->DoorTotals)
                sum += v;
            out[z->GetDate(i)] = sum;
        }
        return out;
    }
    // The log names the file and the first line passed over with its date.
    void ExpectNamed(const std::string& File, const std::string& Date)
    {
        const std::string log = readFile(dir.file("debug.txt"));
        EXPECT_NE(log.find("Day file " + File + ": "), std::string::npos) << log;
        EXPECT_NE(log.find(", " + Date + ")"), std::string::npos) << log;
    }

    TempDir dir;
    QPointer<TDamagedScreen> window;
    std::unique_ptr<zephtest::TWindowPlace> place_;
    ScopedFixedClock clock_{EncodeDateTime(2026, 12, 11, 15, 0)};
};

} // namespace

// Opened by hand or reloaded, with the damaged line first in its file, first in the second
// file the reload reads, or after a line passed over for its time of 24:00.
TEST_F(ZephDamaged, OpeningOrReloadingShowsTheDaysAndNamesTheLinesPassedOver)
{
    const TDateTime d1 = EncodeDate(2026, 12, 1), d2 = d1 + 1, d3 = d1 + 2;
    struct Case {
        const char* What;
        std::map<TDateTime, std::vector<std::string>> Files;
        TDateTime Open; // the file opened by hand; 0: the window reloads
        std::map<TDateTime, int> Days;
        TDateTime Shown;
        std::string Named, Date;
    };
    const Case cases[] = {
        {"first line of the file opened",
         {{d1, {"001\t29/12/1899\t10:00\t 9", Line(d1, "10:15", 3)}}},
         d1,
         {{d1, 3}},
         d1,
         "261201.ZIV",
         "29/12/1899"},
        {"first line of the second file the reload reads",
         {{d1, {Line(d1, "10:00", 4)}},
          {d2, {"001\t29/12/1899\t10:00\t 9", Line(d2, "10:15", 3)}},
          {d3, {Line(d3, "10:00", 5)}}},
         0,
         {{d1, 4}, {d2, 3}, {d3, 5}},
         d3,
         "261202.ZIV",
         "29/12/1899"},
        {"after a line of 24:00",
         {{d1, {Line(d1, "24:00", 5), "001\t29/12/1899\t10:00\t 9", Line(d1, "10:15", 3)}}},
         d1,
         {{d1, 3}},
         d1,
         "261201.ZIV",
         "29/12/1899"},
        {"a reset clock's 1970 first in the reload's only file",
         {{d1, {"001\t01/01/1970\t10:00\t 9", Line(d1, "10:15", 3)}}},
         0,
         {{d1, 3}},
         d1,
         "261201.ZIV",
         "01/01/1970"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(dir.file("drive/Counts"));
        fs::create_directories(dir.file("drive/Counts"));
        fs::remove(dir.file("debug.txt"));
        for (const auto& [day, lines] : c.Files)
            writeFile(counts(NameOf(day)), DayFile(lines));
        auto* w = Start();
        if (c.Open > 0) {
            w->LoadDayFile("D:\\Counts\\" + NameOf(c.Open));
            EXPECT_EQ(w->StatusText(), "Data file loaded");
        } else {
            w->ReloadDayFiles();
        }
        EXPECT_EQ(Loaded(), c.Days);
        EXPECT_EQ(w->Navigator()->GetDate(), c.Shown);
        EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
        ExpectNamed(c.Named, c.Date);
        delete window.data();
    }
}

// Every line the day view passes over is named, whatever its reason: a date after tomorrow
// (2091), a time of 24:00, a date no day file is named for (1899), a line that is no data at
// all; each reason once for the file, with its first line, however often the file is read.
TEST_F(ZephDamaged, EveryLinePassedOverIsNamedOnceWithItsReason)
{
    const TDateTime d1 = EncodeDate(2026, 12, 1);
    writeFile(counts(NameOf(d1)), DayFile({Line(d1, "09:45", 2), "001\t01/12/2091\t10:00\t 9",
                                           Line(d1, "24:00", 5), "001\t29/12/1899\t10:00\t 9",
                                           "001\t01/12/2091\t11:00\t 9", "001\tno date\t10:00\t 9",
                                           Line(d1, "10:15", 3)}));
    auto* w = Start();
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        w->LoadDayFile("D:\\Counts\\" + NameOf(d1));
        EXPECT_EQ(Loaded(), (std::map<TDateTime, int>{{d1, 5}}));
        const std::string log = readFile(dir.file("debug.txt"));
        for (const std::string& named :
             {std::string("Day file 261201.ZIV: 2 line(s) passed over, dated after tomorrow (first: line 9, "
                          "\"001 01/12/2091 10:00  9\")"),
              std::string("Day file 261201.ZIV: 1 line(s) passed over, no time of day that can be read (first: "
                          "line 10, \"001 01/12/2026 24:00  5\")"),
              std::string("Day file 261201.ZIV: 1 line(s) passed over, dated outside "),
              std::string("Day file 261201.ZIV: 1 line(s) passed over, no date that can be read (first: line 13, "
                          "\"001 no date 10:00  9\")")}) {
            size_t n = 0;
            for (size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1))
                ++n;
            EXPECT_EQ(n, 1u) << named << "\n" << log;
        }
        EXPECT_EQ(log.find("Magasin"), std::string::npos) << "the column titles are no damage\n" << log;
    }
    EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
}

// The day navigator looks past the loaded days for the next day with data: through files
// whose lines are all of tomorrow (never shown) to a file whose first line is damaged, which
// the window itself never read.
TEST_F(ZephDamaged, TheNavigatorsSearchForTheNextDayPassesTheLineOver)
{
    const TDateTime today = EncodeDate(2026, 12, 11), first = today - 40;
    for (int k = 0; k <= 10; ++k)
        writeFile(counts(NameOf(first + k)), DayFile({Line(first + k, "10:00", k + 1)}));
    for (int k = 11; k <= 27; ++k)
        writeFile(counts(NameOf(first + k)), DayFile({Line(today + 1, "10:00", 1)}));
    auto* w = Start();
    // Written after the window started: known to the folder's list once a file is opened.
    writeFile(counts(NameOf(first + 28)), DayFile({"001\t29/12/1899\t09:00\t 9", Line(first + 28, "10:15", 7)}));

    w->LoadDayFile("D:\\Counts\\" + NameOf(first + 9));
    ASSERT_EQ(w->Navigator()->GetDate(), first + 9);
    std::map<TDateTime, int> window;
    for (int k = 0; k <= 10; ++k)
        window[first + k] = k + 1;
    EXPECT_EQ(Loaded(), window);
    if (fs::exists(dir.file("debug.txt")))
        EXPECT_EQ(readFile(dir.file("debug.txt")).find("Day file "), std::string::npos)
            << "the window read the damaged file itself";

    // To the latest loaded day: the next one is searched for beyond it.
    w->TbnNavNext->click();
    EXPECT_EQ(w->Navigator()->GetDate(), first + 10);
    EXPECT_TRUE(w->TbnNavNext->isEnabled());
    ExpectNamed(NameOf(first + 28).substr(0, 6) + ".ZIV", "29/12/1899");
    w->TbnNavNext->click();
    EXPECT_EQ(w->Navigator()->GetDate(), first + 28);
    EXPECT_EQ(Loaded().at(first + 28), 7);
    EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
}

// A box read saved into today's file whose last line is dated 29/12/1899: every quarter hour
// of the day keeps the file's day (none is dated 1899), the damaged line is merged into none of
// them but kept in today's error file, and the window's reload shows the day's own counts.
TEST_F(ZephDamaged, ABoxReadSavedIntoAFileWhoseLastLineIsDamagedKeepsTheFilesDay)
{
    const TDateTime today = EncodeDate(2026, 12, 11);
    writeFile(counts("261211.ziv"), "#TVM4\r\n#S\r\n001\t11/12/2026\t09:00\t 3\t 0\t 0\t 0\r\n"
                                    "001\t29/12/1899\t09:30\t 4\t 0\t 0\t 0\r\n");
    writeFile(dir.file("detector.txt"), "port=COM3\n");
    writeFile(dir.file("intr.txt"), "vm4 11/12/2026 10:00 5 0 0 0\nresult 0\n");
    auto* w = Start();
    w->DataRetrieveMode = TDataRetrieveMode::sdmInterrog;
    w->AcZiv->setEnabled(true);
    TZivConfig& cfg = w->ZivConfig;
    cfg.SetDeviceType("VM4");
    for (int n = 1; n <= ZivMaxDoors; ++n)
        cfg.Door(n) = TZivDoor{};
    for (int k = 1; k <= ZivMaxColumns; ++k)
        cfg.Column(k) = TZivColumn{};
    cfg.Column(1) = {true, false, 1, 0, ""};
    cfg.Door(1).Enabled = true;
    cfg.Mode = 7;

    w->AcZiv->trigger();

    const std::string text = readFile(counts("261211.ziv"));
    EXPECT_EQ(text.find("1899"), std::string::npos) << text;
    for (const char* line : {"001\t11/12/2026\t09:00\t 3\t 0\t 0\t 0\r\n", "001\t11/12/2026\t09:30\t 0\t 0\t 0\t 0\r\n",
                             "001\t11/12/2026\t10:00\t 5\t 0\t 0\t 0\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(readFile(counts("20261211.err")), "001\t29/12/1899\t09:30\t 4\t 0\t 0\t 0\r\n");
    EXPECT_EQ(w->Navigator()->GetDate(), today);
    const TDateSeries* s = w->ZivFile()->FindSeries(today);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->DoorTotals[36], 3);
    EXPECT_EQ(s->DoorTotals[38], 0);
    EXPECT_EQ(s->DoorTotals[40], 5);
    EXPECT_TRUE(w->Errors.empty()) << w->Errors.front();
}
