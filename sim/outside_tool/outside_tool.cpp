// Stand-in for the outside programs the reporting program starts (the cash-register product's
// import tools, the box download programs, the centralisation client, the cash-register batch,
// the text editor), for tests and the demo. Copied or linked under the name of the program it
// stands for.
//
// It records how it was called and exits with a chosen code:
// - when ZIV_TOOL_RECORD names a file, one line is appended to it per call: the name it was
//   called by (without folder), then each argument, then "cwd=" and its working folder, all
//   separated by TABs;
// - the exit code is read from the file beside the program named like it plus ".exit"
//   ("tvcnt.exe.exit"), else from ZIV_TOOL_EXIT, else 0;
// - before it ends it sleeps for the milliseconds read the same way from "<name>.sleep" or
//   ZIV_TOOL_SLEEP (none: it does not sleep), standing for a program that hangs.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int ReadCode(const std::string& Text)
{
    try {
        return std::stoi(Text);
    } catch (...) {
        return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = argc > 0 ? argv[0] : "";
    if (const char* rec = std::getenv("ZIV_TOOL_RECORD")) {
        const std::size_t slash = self.rfind('/');
        std::string line = slash == std::string::npos ? self : self.substr(slash + 1);
        for (int i = 1; i < argc; ++i)
            line += std::string("\t") + argv[i];
        char cwd[4096];
        line += std::string("\tcwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?");
        std::ofstream out(rec, std::ios::app | std::ios::binary);
        out << line << "\n";
    }
    std::ifstream sleepFile(self + ".sleep");
    std::string sleepText;
    if (sleepFile && std::getline(sleepFile, sleepText)) {
    } else if (const char* ms = std::getenv("ZIV_TOOL_SLEEP"))
        sleepText = ms;
    if (!sleepText.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(ReadCode(sleepText)));
    std::ifstream codeFile(self + ".exit");
    std::string text;
    if (codeFile && std::getline(codeFile, text))
        return ReadCode(text);
    if (const char* code = std::getenv("ZIV_TOOL_EXIT"))
        return ReadCode(code);
    return 0;
}
