// vm4sim: a VM4 concentrator on a pseudo-terminal, linked into the port map.
// Usage: vm4sim [--port COMn] [--script file] [--stream]   (runs until SIGINT or SIGTERM)
// With --stream, people keep passing the doors: each second every door may see an entry
// and an exit, busier around midday and in the evening, never more than one a second.
#include "vm4sim.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int)
{
    gStop = 1;
}

// Chance that someone passes a door in one second, by the hour of the day and the door
// (the first doors are the busiest).
double PassChance(double hour, int door)
{
    const double shape = 0.15 + 0.6 * std::exp(-std::pow((hour - 12.5) / 1.5, 2))
        + 0.8 * std::exp(-std::pow((hour - 17.5) / 1.3, 2));
    const double share[] = {0.5, 0.3, 0.15, 0.05};
    return std::min(0.9, shape * share[(door - 1) % 4]);
}

// One second of passages on every door.
void StreamStep(TVm4Simulator& sim, std::mt19937& rng)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const double hour = local.tm_hour + local.tm_min / 60.0;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (int door = 1; door <= 32; ++door) {
        const double p = PassChance(hour, door);
        const bool in = chance(rng) < p;
        const bool out = chance(rng) < p * 0.95;
        if (in || out)
            sim.AddPassages(door, in ? 1 : 0, out ? 1 : 0);
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string port = "COM1";
    std::string script;
    bool stream = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = argv[++i];
        else if (!std::strcmp(argv[i], "--script") && i + 1 < argc)
            script = argv[++i];
        else if (!std::strcmp(argv[i], "--stream"))
            stream = true;
        else {
            std::fprintf(stderr, "usage: vm4sim [--port COMn] [--script file] [--stream]\n");
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        TVm4Simulator sim;
        if (!script.empty()) {
            std::ifstream in(script, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "vm4sim: cannot read %s\n", script.c_str());
                return 1;
            }
            sim.LoadScript(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        const std::string path = sim.Start(port);
        std::printf("%s %s\n", port.c_str(), path.c_str());
        std::fflush(stdout);
        std::mt19937 rng(static_cast<unsigned>(std::time(nullptr)));
        int ticks = 0;
        while (!gStop && sim.Running()) {
            usleep(50 * 1000);
            if (stream && ++ticks % 20 == 0)
                StreamStep(sim, rng);
        }
        sim.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
