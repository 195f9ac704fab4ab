#include "dynlib.h"

#include "strutil.h"
#include "syserror.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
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

// The ELF header of a file; false when the file holds none (too short to, or not ELF).
bool ReadElfHeader(const std::string& Path, ElfW(Ehdr) & Header, int& Err)
{
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        Err = errno;
        return false;
    }
    Err = 0;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? ::read(fd, &Header, sizeof Header) : -1;
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof Header) && std::memcmp(Header.e_ident, ELFMAG, SELFMAG) == 0;
}

// Why a file the loader refused did not load, as Windows would say: not there (or a library
// it needs is not), not readable, or no library this program can load.
std::uint32_t LoadFailure(const std::string& Path)
{
    ElfW(Ehdr) file{};
    int err = 0;
    if (!ReadElfHeader(Path, file, err)) {
        if (err == EACCES || err == EPERM)
            return winerr::AccessDenied;
        return err == 0 ? winerr::BadExeFormat : winerr::ModNotFound;
    }
    // A library of another word size or processor is no library here either.
    ElfW(Ehdr) self{};
    if (ReadElfHeader(ProgramFile(), self, err) &&
        (file.e_ident[EI_CLASS] != self.e_ident[EI_CLASS] || file.e_machine != self.e_machine))
        return winerr::BadExeFormat;
    // A library it needs is missing, or an entry it calls: as Windows, not found.
    return winerr::ModNotFound;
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
        lib.path_ = Path;
        lib.loadError_ = LoadFailure(Path);
        SetLastError(lib.loadError_);
        return lib;
    }
    lib.handle_.reset(h);
    SetLastError(0);
    return lib;
}

std::string TDynLib::LoadErrorText() const
{
    if (loadError_ == winerr::BadExeFormat)
        return path_ + " is not a valid library.";
    return SysErrorText(loadError_);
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
