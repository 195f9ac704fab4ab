// A folder of a benchmark program's own under the system's temporary folder, removed when
// the program ends, and whole-file writes for restoring its inputs between iterations.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
    // The path of the input file Name, written with Text() the first time it is asked for.
    const std::string& Input(const std::string& Name, const std::function<std::string()>& Text)
    {
        std::string& path = inputs_[Name];
        if (path.empty()) {
            path = File(Name);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << Text();
        }
        return path;
    }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> inputs_;
};

inline void WriteBenchFile(const std::string& Path, const std::string& Bytes)
{
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}
