// Libraries the suite loads by their Windows names at run time (box interfaces, FTDI, mail).
//
// Naming rule: the Windows name, case-blind, loses its ".dll" and becomes
// "lib" + lower-case base name + ".so": "ZIVINTR.DLL" -> libzivintr.so, "ftd2xx.dll" ->
// libftd2xx.so, "mail_secure.dll" -> libmail_secure.so. The file is loaded from the program's
// own folder (the folder of /proc/self/exe), unless the environment variable
// "ZIV_LIB_" + upper-case base name (characters other than letters and digits become '_')
// names another file: ZIV_LIB_ZIVINTR=/opt/x/libzivintr.so, ZIV_LIB_MAIL_SECURE=...
//
// Failures set the thread's last error as Windows would: 126 for a library that is not there
// (or lacks a library it needs), 5 for one this account may not read, 193 for a file that is
// no library of this machine (too short, not ELF, of another class or machine); 127 for a
// missing entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// "libzivintr.so" for "ZIVINTR.DLL".
std::string LibraryFileName(std::string_view WindowsName);
// "ZIV_LIB_ZIVINTR" for "ZIVINTR.DLL".
std::string LibraryEnvName(std::string_view WindowsName);
// The path LoadLibrary uses: the environment variable's value, or the program folder's file.
std::string LibraryPath(std::string_view WindowsName);
// The running program's file (/proc/self/exe).
std::string ProgramFile();
// Folder of the running program's file, without a trailing '/'.
std::string ExecutableFolder();

// A loaded library; closes it when destroyed. Moves, never copies.
class TDynLib {
public:
    TDynLib() = default;

    // Loads by Windows name (see the naming rule). An empty object when it fails; then the
    // last error and LoadError() tell why, ErrorText() holds the loader's message.
    static TDynLib Load(std::string_view WindowsName);
    // Loads a given file path.
    static TDynLib LoadFile(const std::string& Path);

    bool IsLoaded() const { return handle_ != nullptr; }
    explicit operator bool() const { return IsLoaded(); }
    const std::string& ErrorText() const { return error_; }
    // Why the load failed (126, 5 or 193; 0 when loaded), and that in the system's words:
    // "The specified module could not be found.", "Access is denied.", or
    // "<file> is not a valid library." (the Windows sentence for 193 with its file, and a
    // library in place of its "Win32 application").
    std::uint32_t LoadError() const { return loadError_; }
    std::string LoadErrorText() const;

    // The address of an entry, or nullptr with the last error set to 127.
    void* GetProcAddress(const char* Name) const;
    template <typename F>
    F GetProc(const char* Name) const
    {
        return reinterpret_cast<F>(GetProcAddress(Name));
    }

private:
    struct Closer {
        void operator()(void* h) const;
    };
    std::unique_ptr<void, Closer> handle_;
    std::string error_;
    std::string path_;
    std::uint32_t loadError_ = 0;
};
