#include "dynlib.h"

#include "strutil.h"
#include "syserror.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::string BaseName(std::string_view windowsName)
{
    size_t slash = windowsName.find_last_of("\\/");
    if (slash != std::string_view::npos)
        windowsName.remove_prefix(slash + 1);
    if (EndsText(".dll", windowsName))
        windowsName.remove_suffix(4);
    return std::string(windowsName);
}

} // namespace

std::string LibraryFileName(std::string_view WindowsName)
{
    return "lib" + LowerCase(BaseName(WindowsName)) + ".so";
}

std::string LibraryEnvName(std::string_view WindowsName)
{
    std::string name = UpperCase(BaseName(WindowsName));
    for (char& c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return "ZIV_LIB_" + name;
}

std::string ProgramFile()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string ExecutableFolder()
{
    std::string path = ProgramFile();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LibraryPath(std::string_view WindowsName)
{
    const char* env = std::getenv(LibraryEnvName(WindowsName).c_str());
    if (env && *env)
        return env;
    std::string folder = ExecutableFolder();
    return (folder == "/" ? "" : folder) + "/" + LibraryFileName(WindowsName);
}

void TDynLib::Closer::operator()(void* h) const
{
    if (h)
        ::dlclose(h);
}

TDynLib TDynLib::LoadFile(const std::string& Path)
{
    TDynLib lib;
    ::dlerror();
    void* h = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* msg = ::dlerror();
        lib.error_ = msg ? msg : Path;
        SetLastError(winerr::ModNotFound);
        return lib;
    }
    lib.handle_.reset(h);
    SetLastError(0);
    return lib;
}

TDynLib TDynLib::Load(std::string_view WindowsName)
{
    // The path always holds a '/', so dlopen never searches the system folders.
    return LoadFile(LibraryPath(WindowsName));
}

void* TDynLib::GetProcAddress(const char* Name) const
{
    if (!handle_) {
        SetLastError(winerr::InvalidHandle);
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(handle_.get(), Name);
    if (!p) {
        SetLastError(winerr::ProcNotFound);
        return nullptr;
    }
    SetLastError(0);
    return p;
}
