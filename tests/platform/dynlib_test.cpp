/*
 * Checks how Windows library names are turned into shared objects and loaded. A name such as
 * ZIVINTR.DLL maps to a lowercase lib…so file and to an upper-case ZIV_LIB_ variable; when that
 * variable is set, it gives the path to load in place of the program's folder. Failed loads report
 * Windows error codes through GetLastError and LoadError, with texts from LoadErrorText and
 * ErrorText.
 */
#include "dynlib.h"
#include "dropprivileges.h"
#include "syserror.h"
#include "testutil.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Any folder in the name is dropped and case is folded: the file is lowercase, with lib in front
// and .so in place of .dll, and the variable is upper case after ZIV_LIB_.
TEST(DynLib, WindowsNamesMapToSharedObjects)
{
    struct Case {
        const char* name;
        const char* file;
        const char* env;
    } cases[] = {
        {"ZIVINTR.DLL", "libzivintr.so", "ZIV_LIB_ZIVINTR"},
        {"VM4INTR.DLL", "libvm4intr.so", "ZIV_LIB_VM4INTR"},
        {"ftd2xx.dll", "libftd2xx.so", "ZIV_LIB_FTD2XX"},
        {"mail_secure.dll", "libmail_secure.so", "ZIV_LIB_MAIL_SECURE"},
        {"Mail_Secure.Dll", "libmail_secure.so", "ZIV_LIB_MAIL_SECURE"},
        {"C:\\Tools\\ZivIntr.dll", "libzivintr.so", "ZIV_LIB_ZIVINTR"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryFileName(c.name), c.file) << c.name;
        EXPECT_EQ(LibraryEnvName(c.name), c.env) << c.name;
    }
}

TEST(DynLib, LoadsFromTheProgramFolderAndFindsEntries)
{
    ::unsetenv("ZIV_LIB_ZIVTESTLIB");
    EXPECT_EQ(LibraryPath("ZIVTESTLIB.DLL"), std::string(ZIV_BINARY_DIR) + "/tests/libzivtestlib.so");
    TDynLib lib = TDynLib::Load("ZIVTESTLIB.DLL");
    ASSERT_TRUE(lib.IsLoaded()) << lib.ErrorText();
    // A successful load sets the last error to 0.
    EXPECT_EQ(GetLastError(), 0u);
    auto add = lib.GetProc<int (*)(int, int)>("ZivTestAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    // An entry the library lacks gives null and error 127, kept apart from the 126 of a library
    // that is not found.
    EXPECT_EQ(lib.GetProcAddress("ZivGetDeviceData"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);

    // The move hands the loaded library over and leaves the source unloaded.
    TDynLib moved = std::move(lib);
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_TRUE(moved.IsLoaded());
}

TEST(DynLib, EnvironmentPointsElsewhereAndMissingLibraryIs126)
{
    ::setenv("ZIV_LIB_ZIVINTR", (std::string(ZIV_BINARY_DIR) + "/tests/libzivtestlib.so").c_str(), 1);
    // The variable set above makes ZIVINTR.DLL load the test library, so the test library's entry
    // is found under that name.
    TDynLib lib = TDynLib::Load("ZIVINTR.DLL");
    EXPECT_TRUE(lib.IsLoaded()) << lib.ErrorText();
    EXPECT_NE(lib.GetProcAddress("ZivTestAdd"), nullptr);

    ::setenv("ZIV_LIB_ZIVINTR", "/nonexistent/libzivintr.so", 1);
    TDynLib missing = TDynLib::Load("ZIVINTR.DLL");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(GetLastError(), 126u);
    EXPECT_FALSE(missing.ErrorText().empty());
    EXPECT_EQ(missing.GetProcAddress("ZivTestAdd"), nullptr);
    ::unsetenv("ZIV_LIB_ZIVINTR");

    // Not beside the program and no variable: not loaded, never taken from system folders.
    EXPECT_FALSE(TDynLib::Load("VM4INTR.DLL").IsLoaded());
    // VM4INTR.DLL lies neither beside the program nor at a path from a variable, so it fails with
    // 126.
    EXPECT_EQ(GetLastError(), 126u);
}

// A file that is there but no library of this program (too short, text, a folder) is said to
// be no valid library, not "not found"; one this account may not read is "Access is denied.".
TEST(DynLib, AFileThatIsNoLibraryIsSaidToBeNone)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.file("empty.so"), "");
    testutil::writeFile(dir.file("text.so"), "This is not a library, but it is long enough to hold an ELF header.\n");
    std::filesystem::create_directory(dir.file("folder.so"));
    // An empty file, a text file and a folder are each reported as 193, with the path named,
    // through both GetLastError and the object's LoadError.
    for (const char* name : {"empty.so", "text.so", "folder.so"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        TDynLib lib = TDynLib::LoadFile(path);
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_EQ(GetLastError(), 193u);
        EXPECT_EQ(lib.LoadError(), 193u);
        EXPECT_EQ(lib.LoadErrorText(), path + " is not a valid library.");
        EXPECT_FALSE(lib.ErrorText().empty());
    }

    TDynLib missing = TDynLib::LoadFile(dir.file("missing.so"));
    EXPECT_EQ(missing.LoadError(), 126u);
    EXPECT_EQ(missing.LoadErrorText(), "The specified module could not be found.");

    // A real library this account may not read: root reads anything, so ask as nobody.
    const std::string closed = dir.file("closed.so");
    std::filesystem::copy_file(std::string(ZIV_BINARY_DIR) + "/tests/libzivtestlib.so", closed);
    ::chmod(dir.str().c_str(), 0755);
    ::chmod(closed.c_str(), 0600);
    // Root reads any file whatever its mode, so the load runs as nobody; the folder at 0755 lets
    // nobody reach the file, and the file at 0600 stops nobody reading it. The child returns 0 on
    // success, 1 for a load or a wrong code, and 2 for a wrong text.
    EXPECT_EQ(testutil::RunAsNobody([&] {
                  TDynLib lib = TDynLib::LoadFile(closed);
                  if (lib.IsLoaded() || GetLastError() != 5u)
                      return 1;
                  return lib.LoadErrorText() == "Access is denied." ? 0 : 2;
              }),
              0);
    // The owner loads the same file, so the refusal above comes from its permissions alone.
    EXPECT_EQ(TDynLib::LoadFile(closed).LoadError(), 0u) << "loaded here";
}
