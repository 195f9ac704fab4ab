// Section names and erasures of TIniFile, byte for byte: duplicate sections spelled in other
// cases, headers with blanks, text after the bracket or no bracket at all, lines before the
// first section, comments and unknown lines. Files of many sections are compared with the
// rule erasure follows, made one section at a time on lines whose kind is known.
#include "inifile.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const char* kTricky = "; head comment [General]\n"
                      "loose=before any section\r\n"
                      "[General]\r\n"
                      "A=1\r\n"
                      " [ DOOR1 ] \r\n"
                      "Name=North\r\n"
                      "; note\n"
                      "[Door2] trailing text\r\n"
                      "name=South\r\n"
                      "NAME=dup\r\n"
                      "[door1]\r\n"
                      "Name=second\r\n"
                      "just text\r\n"
                      "\r\n"
                      "[Open\r\n"
                      "K=v\r\n"
                      "[]\r\n"
                      "E=empty\r\n"
                      "[GENERAL]\r\n"
                      "B=2\r\n";

using Names = std::vector<std::string>;

} // namespace

TEST(IniFileSections, NamesAndErasuresOfATrickyFile)
{
    testutil::TempDir tmp;
    const std::string file = tmp.file("t.ini");
    testutil::writeFile(file, kTricky);
    TIniFile ini(file);

    // Each name once, in its first spelling, in file order.
    EXPECT_EQ(ini.ReadSections(), (Names{"General", "DOOR1", "Door2", "Open", ""}));
    EXPECT_EQ(ini.ReadSection("door2"), (Names{"name"}));
    EXPECT_EQ(ini.ReadSection("Door1"), (Names{"Name"})); // the first section of the name only
    EXPECT_EQ(ini.ReadString("DOOR1", "name", "-"), "North");

    // Every section of the name goes, up to the next header of any name; the lines left keep
    // their bytes, line ends included.
    ini.EraseSection("Door1");
    EXPECT_EQ(testutil::readFile(file), "; head comment [General]\n"
                                        "loose=before any section\r\n"
                                        "[General]\r\n"
                                        "A=1\r\n"
                                        "[Door2] trailing text\r\n"
                                        "name=South\r\n"
                                        "NAME=dup\r\n"
                                        "[Open\r\n"
                                        "K=v\r\n"
                                        "[]\r\n"
                                        "E=empty\r\n"
                                        "[GENERAL]\r\n"
                                        "B=2\r\n");
    EXPECT_EQ(ini.ReadSections(), (Names{"General", "Door2", "Open", ""}));

    // Erasures held back with a write: made again on the file at the end, in order.
    ini.BeginUpdate();
    ini.EraseSection("open");
    ini.EraseSection("");
    ini.EraseSection("Missing");
    ini.WriteString("general", "C", "3");
    ini.EndUpdate();
    EXPECT_EQ(testutil::readFile(file), "; head comment [General]\n"
                                        "loose=before any section\r\n"
                                        "[General]\r\n"
                                        "A=1\r\n"
                                        "C=3\r\n"
                                        "[Door2] trailing text\r\n"
                                        "name=South\r\n"
                                        "NAME=dup\r\n"
                                        "[GENERAL]\r\n"
                                        "B=2\r\n");

    // Several names at once, written straight to the file.
    testutil::writeFile(file, kTricky);
    ini.EraseSections({" door2 ", "GENERAL", "Missing"});
    EXPECT_EQ(testutil::readFile(file), "; head comment [General]\n"
                                        "loose=before any section\r\n"
                                        " [ DOOR1 ] \r\n"
                                        "Name=North\r\n"
                                        "; note\n"
                                        "[door1]\r\n"
                                        "Name=second\r\n"
                                        "just text\r\n"
                                        "\r\n"
                                        "[Open\r\n"
                                        "K=v\r\n"
                                        "[]\r\n"
                                        "E=empty\r\n");

    // Erasing what is not there leaves the file untouched, line ends and all.
    testutil::writeFile(file, kTricky);
    ini.EraseSection("Nowhere");
    ini.EraseSections({"Nowhere", "Door"});
    ini.EraseSections({});
    EXPECT_EQ(testutil::readFile(file), kTricky);
}

namespace {

// One line of a generated file: its text (without line end), and when it is a header, the
// section's name and its spelling there.
struct TLine {
    std::string Text;
    bool Header = false;
    std::string Name, Spelt;
};

// Files of sections named from a few names in any case, with headers written in the ways the
// reader takes them and lines of every other kind between them.
class TGenerator {
public:
    explicit TGenerator(unsigned Seed) : rng_(Seed) {}

    std::vector<TLine> File(int Lines)
    {
        std::vector<TLine> out;
        for (int i = 0; i < Lines; ++i)
            out.push_back(Pick(4) == 0 ? Header() : Other());
        return out;
    }
    // The name as a header would spell it: any letter in either case.
    std::string Spelling(const std::string& Name)
    {
        std::string s = Name;
        for (char& c : s)
            if (std::isalpha(static_cast<unsigned char>(c)) && Pick(2) == 0)
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        return s;
    }
    std::string Name() { return kNames[Pick(std::size(kNames))]; }
    unsigned Pick(std::size_t n) { return static_cast<unsigned>(rng_() % n); }

private:
    static constexpr const char* kNames[] = {"Device0", "Device1", "Device2", "Device12", "CountingDevices", "Notes"};

    TLine Header()
    {
        const std::string name = Name();
        const std::string spelt = Spelling(name);
        static const char* forms[][2] = {{"[", "]"}, {" [ ", " ] "}, {"[", "] ; old"}, {"[", ""}, {"\t[", "]"}};
        const auto& f = forms[Pick(std::size(forms))];
        return TLine{f[0] + spelt + f[1], true, name, spelt};
    }
    TLine Other()
    {
        static const char* texts[] = {"Key=1", " key = 2 ", "SerialPort=COM3", "; [Device1]", "", "loose text",
                                      "=no key", "x=[Device2]"};
        return TLine{texts[Pick(std::size(texts))], false, {}, {}};
    }

    std::mt19937 rng_;
};

std::string Bytes(const std::vector<TLine>& Lines, bool CrLf)
{
    std::string s;
    for (const TLine& l : Lines)
        s += l.Text + (CrLf ? "\r\n" : "\n");
    return s;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Erasing one name: the first header of that name and the lines up to the next header go,
// again until no header of that name is left.
bool EraseOneByOne(std::vector<TLine>& Lines, const std::string& Name)
{
    bool changed = false;
    for (;;) {
        std::size_t h = 0;
        while (h < Lines.size() && !(Lines[h].Header && SameName(Lines[h].Name, Name)))
            ++h;
        if (h == Lines.size())
            return changed;
        std::size_t end = h + 1;
        while (end < Lines.size() && !Lines[end].Header)
            ++end;
        Lines.erase(Lines.begin() + static_cast<long>(h), Lines.begin() + static_cast<long>(end));
        changed = true;
    }
}

// The section names each once, in the spelling of the first header.
Names FirstSpellings(const std::vector<TLine>& Lines)
{
    Names names;
    for (const TLine& l : Lines) {
        if (!l.Header)
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || SameName(n, l.Spelt);
        if (!seen)
            names.push_back(l.Spelt);
    }
    return names;
}

} // namespace

// Many files of many duplicate sections: the names read, and several sections erased in one
// update, one by one or all at once as the monitor does at Start, give what erasing them one
// at a time on the lines gives.
TEST(IniFileSections, ManyErasuresGiveWhatErasingOneByOneGives)
{
    testutil::TempDir tmp;
    const std::string file = tmp.file("devices.ini");
    TGenerator gen(20240131);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TLine> lines = gen.File(round < 140 ? 40 : 2000);
        const bool crlf = gen.Pick(2) == 0;
        const std::string before = Bytes(lines, crlf);
        testutil::writeFile(file, before);

        TIniFile ini(file);
        ASSERT_EQ(ini.ReadSections(), FirstSpellings(lines));

        // Several names, each perhaps more than once and in another spelling.
        Names erase;
        for (unsigned k = gen.Pick(5); k > 0; --k)
            erase.push_back(gen.Spelling(gen.Name()));
        bool changed = false;
        for (const std::string& name : erase)
            changed = EraseOneByOne(lines, name) || changed;

        ini.BeginUpdate();
        if (round % 2 == 0) {
            for (const std::string& name : erase)
                ini.EraseSection(name);
        } else {
            ini.EraseSections(erase);
        }
        ini.EndUpdate();
        // Rewritten with the file's own line ends when something went; else never touched.
        ASSERT_EQ(testutil::readFile(file), changed ? Bytes(lines, crlf) : before);
        ASSERT_EQ(TIniFile(file).ReadSections(), FirstSpellings(lines));
    }
}
