// A folder of a benchmark program's own under the system's temporary folder, removed when
// the program ends, and whole-file writes for restoring its inputs between iterations.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class BenchFolder {
public:
    explicit BenchFolder(const std::string& Name)
        : dir_(std::filesystem::temp_directory_path() / (Name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(dir_);
    }
    ~BenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    std::string Path() const { return dir_.string(); }
    std::string File(const std::string& Name) const { return (dir_ / Name).string(); }

private:
    std::filesystem::path dir_;
};

inline void WriteBenchFile(const std::string& Path, const std::string& Bytes)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}
