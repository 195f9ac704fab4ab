// Stand-in for the outside concentrator detector, for tests and the demo.
//
// Usage: ctr_detector PAGE [OPTIONS...]
// Behaviour comes from the scenario file named in ZIV_DETECTOR_SCRIPT, one "key=value" a line:
//   port=COM3        port name written at offset 0 (omit to write none)
//   power=1          power-breakdown byte at offset 32
//   text=...         free text at offset 33
//   alarms=2,5,32    channels whose alarm byte (offset 161 + channel - 1) is set
//   delay_ms=200     wait before writing
//   hang=1           never end (the caller must kill it)
//   exit=3           exit code
// When ZIV_DETECTOR_RECORD names a file, the arguments are appended to it, one line a call,
// separated by TABs, so tests can check the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* rec = std::getenv("ZIV_DETECTOR_RECORD")) {
        std::ofstream out(rec, std::ios::app);
        for (int i = 1; i < argc; ++i)
            out << (i > 1 ? "\t" : "") << argv[i];
        out << "\n";
    }
    if (argc < 2)
        return 2;
    std::string port, text, alarms;
    int power = 0, delayMs = 0, exitCode = 0;
    bool hang = false, havePort = false;
    if (const char* script = std::getenv("ZIV_DETECTOR_SCRIPT")) {
        std::ifstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string k = line.substr(0, eq), v = line.substr(eq + 1);
            if (k == "port") {
                port = v;
                havePort = true;
            } else if (k == "power")
                power = std::atoi(v.c_str());
            else if (k == "text")
                text = v;
            else if (k == "alarms")
                alarms = v;
            else if (k == "delay_ms")
                delayMs = std::atoi(v.c_str());
            else if (k == "hang")
                hang = v == "1";
            else if (k == "exit")
                exitCode = std::atoi(v.c_str());
        }
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (hang)
        for (;;)
            pause();

    // The caller created the page; the detector only opens and writes it.
    std::string name = std::string("/") + argv[1];
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0)
        return 4;
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mem == MAP_FAILED)
        return 5;
    auto* page = static_cast<unsigned char*>(mem);
    if (havePort)
        std::strncpy(reinterpret_cast<char*>(page), port.c_str(), 31);
    page[32] = static_cast<unsigned char>(power);
    std::strncpy(reinterpret_cast<char*>(page + 33), text.c_str(), 127);
    size_t pos = 0;
    while (pos < alarms.size()) {
        size_t comma = alarms.find(',', pos);
        int ch = std::atoi(alarms.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos).c_str());
        if (ch >= 1 && ch <= 32)
            page[161 + ch - 1] = 1;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    munmap(mem, 4096);
    return exitCode;
}
