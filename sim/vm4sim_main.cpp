// vm4sim: a VM4 concentrator on a pseudo-terminal, linked into the port map.
// Usage: vm4sim [--port COMn] [--script file]   (runs until SIGINT or SIGTERM)
#include "vm4sim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int)
{
    gStop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::string port = "COM1";
    std::string script;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = argv[++i];
        else if (!std::strcmp(argv[i], "--script") && i + 1 < argc)
            script = argv[++i];
        else {
            std::fprintf(stderr, "usage: vm4sim [--port COMn] [--script file]\n");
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
        while (!gStop && sim.Running())
            usleep(50 * 1000);
        sim.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
