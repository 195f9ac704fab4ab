// Speed of the concentrator monitor's polling over a line at the true speed of 9600 baud: a
// counting source on a COM port or an FTDI adapter polls the VM4 simulator through a relay that carries the
// bytes each way at 960 bytes per second, as the wire does. One iteration is one pass over
// the requests (the enabled channels and the alarm request); the counter "x_wire" is that
// pass as a multiple of the time its bytes take on the wire. The pause the polling keeps
// between two requests (10 ms) alone makes about 1.5 for a VM4 with 4 channels.
#include "cntsource.h"
#include "vm4sim.h"
#include "zivrequest.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 960.0; // 9600 baud, 8N1

void MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

// A pseudo-terminal linked into the port map as the monitor's port, joined to the
// simulator's line; each direction delivers one byte per byte time, in order, no sooner
// than the byte time after it was sent.
class TPacedRelay {
public:
    TPacedRelay(const std::string& link, const std::string& devicePath)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        const std::string slavePath = ptsname(master_);
        // Held open, raw, so that the master never sees a hang-up and nothing is echoed.
        holder_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (holder_ < 0 || device_ < 0)
            throw std::runtime_error("cannot open the relay's lines");
        MakeRaw(holder_);
        MakeRaw(device_);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(slavePath, link);
        toDevice_ = std::thread([this] { Carry(master_, device_, &frames_); });
        toMonitor_ = std::thread([this] { Carry(device_, master_, nullptr); });
    }
    ~TPacedRelay()
    {
        stop_ = true;
        toDevice_.join();
        toMonitor_.join();
        ::close(device_);
        ::close(holder_);
        ::close(master_);
    }
    // Frames (CRs) delivered to the device so far.
    std::size_t Frames() const { return frames_.load(); }

private:
    void Carry(int from, int to, std::atomic<std::size_t>* frames)
    {
        const auto byteTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kBytesPerSecond));
        auto lineFree = Clock::now();
        char buf[256];
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0)
                continue;
            const auto sent = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                lineFree = std::max(sent, lineFree) + byteTime;
                std::this_thread::sleep_until(lineFree);
                while (::write(to, buf + i, 1) < 0 && errno == EINTR) {
                }
                if (frames && buf[i] == '\r')
                    ++*frames;
            }
        }
    }

    int master_ = -1;
    int holder_ = -1;
    int device_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> frames_{0};
    std::thread toDevice_;
    std::thread toMonitor_;
};

// Waits until the relay has delivered at least count frames; false after 10 s.
bool WaitForFrames(const TPacedRelay& relay, std::size_t count)
{
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (relay.Frames() < count) {
        if (Clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// One pass over the requests of a VM4 with state.range(0) channels, on a COM port
// (state.range(1) 0) or on an FTDI adapter of the stand-in library (1) whose device 0 is the
// same relayed line.
void BM_Vm4PollCycle(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const bool usb = state.range(1) != 0;
    std::string folder = (std::filesystem::temp_directory_path() / "vm4poll-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("ZIV_PORT_MAP", folder.c_str(), 1);
    {
        TVm4Simulator sim;
        sim.SetAlarms(std::string(static_cast<std::size_t>(channels), '0'));
        for (int door = 1; door <= 32; ++door)
            sim.SetCounter(door, static_cast<std::uint32_t>(door * 1000), static_cast<std::uint32_t>(door * 999));
        sim.Start("COM6");
        TPacedRelay relay(folder + "/COM5", sim.DevicePath());
        const std::string scenario = folder + "/ftdi.txt";
        {
            std::ofstream out(scenario);
            out << "VM4 relay\t" << std::filesystem::read_symlink(folder + "/COM5").string() << "\n";
        }
        setenv("ZIV_FTD2XX_SCENARIO", scenario.c_str(), 1);
        setenv("ZIV_LIB_FTD2XX", ZIV_BINARY_DIR "/sim/libftd2xx.so", 1);

        TZivSource source;
        source.Folder = folder + "/";
        source.PortName = usb ? "USB0" : "COM5";
        for (int i = 0; i < channels; ++i)
            source.Channels[static_cast<std::size_t>(i)].Enabled = true;

        // The bytes of one pass: every frame and its answer.
        TRequestList requests;
        source.IsVm4 = true;
        source.BuildRequests(requests);
        double bytes = 0;
        for (int i = 0; i < requests.Count(); ++i) {
            const TRequest& r = *requests.Items(i);
            bytes += static_cast<double>(r.Command.size() + sim.AnswerFor(r.CommandText.substr(1)).size());
        }
        const double wireSeconds = bytes / kBytesPerSecond;
        const auto perPass = static_cast<std::size_t>(requests.Count());

        source.Start();
        if (!source.IsRunning()) {
            state.SkipWithError(source.LockedStatusText().c_str());
        } else {
            // One pass to settle, then passes measured edge to edge.
            std::size_t next = perPass + 1;
            bool ok = WaitForFrames(relay, next);
            auto last = Clock::now();
            double total = 0;
            for (auto _ : state) {
                next += perPass;
                ok = ok && WaitForFrames(relay, next);
                const auto now = Clock::now();
                const double seconds = std::chrono::duration<double>(now - last).count();
                state.SetIterationTime(seconds);
                total += seconds;
                last = now;
            }
            if (!ok)
                state.SkipWithError("the polling stalled");
            state.counters["wire_ms"] = wireSeconds * 1000;
            state.counters["x_wire"] = total / static_cast<double>(state.iterations()) / wireSeconds;
            std::lock_guard lock(source.LogLock);
            state.counters["errors"] = source.ErrorCount;
        }
        source.Stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_Vm4PollCycle)->Args({4, 0})->Args({4, 1})->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vm4PollCycle)->Args({32, 0})->Args({32, 1})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
