// Cost of the concentrator monitor's writing of its device file at Start
// (TVamoMain::WriteDeviceIni) when the file left behind names n devices: the sections Device1
// to Device(n - 1) are erased, the count set to 1 and Device0 written. Each iteration starts
// from the same file of n device sections of five keys each, at 1,000 and 10,000 devices.
// The time should grow with n, not with n².
#include "vamo_main.h"

#include "Comserv.h"
#include "qtbenchmain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TBenchFolder {
public:
    TBenchFolder()
    {
        std::string tmpl = (fs::temp_directory_path() / "vamo-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        Root = tmpl;
        fs::create_directories(Root / "ports");
        ::setenv("ZIV_PORT_MAP", (Root / "ports").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Root.c_str(), 1);
        ::chdir(Root.c_str()); // debug.txt lands here
        SetProgramFolderForTesting(Root.string());
    }
    ~TBenchFolder()
    {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    fs::path Root;
};

// A device file naming Devices devices, each section with the first five keys the monitor
// writes.
std::string DeviceFileText(int Devices)
{
    std::ostringstream out;
    out << "[CountingDevices]\r\nNumDevices=" << Devices << "\r\n";
    for (int i = 0; i < Devices; ++i)
        out << "[Device" << i << "]\r\nSourceType=ZIV\r\nLoopTime=500\r\nDeviceView=1\r\nSerialPort=COM"
            << i % 8 + 1 << "\r\nZivSubType=VM4\r\n";
    return out.str();
}

void BM_VamoWriteDeviceIni(benchmark::State& State)
{
    TBenchFolder folder;
    auto form = std::make_unique<TVamoMain>();
    form->ShowError = [&](const QString& Text) { State.SkipWithError(Text.toStdString().c_str()); };
    const std::string file = (folder.Root / "vamo_device.ini").string();
    const std::string text = DeviceFileText(static_cast<int>(State.range(0)));
    for (auto _ : State) {
        State.PauseTiming();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        State.ResumeTiming();
        form->WriteDeviceIni(file);
    }
    State.counters["devices"] = static_cast<double>(State.range(0));
    form.reset();
}
BENCHMARK(BM_VamoWriteDeviceIni)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    return RunQtBenchmarks(argc, argv);
}
