// A real Firebird 3 server for the central-database tests: makes sure it runs (through
// fbserver_start.sh, which starts it when nothing answers on 127.0.0.1:3050 and leaves it
// running), and gives each test a database of its own in a fresh folder the firebird user
// owns, built and filled by isql-fb (independent of the code under test), dropped at the end.
// The SYSDBA password comes from /etc/firebird/3.0/SYSDBA.password and only ever reaches
// isql-fb through its environment; it is never printed.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fbtest {

// From the build, not from __FILE__: a compiler cache may make source paths relative.
inline std::string SupportDir() { return ZIV_TEST_SUPPORT_DIR; }

// Runs a program with an argument vector and extra environment lines; returns its exit code
// (or -1) and fills Output with what it wrote on stdout and stderr.
inline int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                      std::string& Output)
{
    char tmpl[] = "/tmp/ziv-fbout-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    unlink(tmpl);
    pid_t pid = fork();
    if (pid < 0) {
        close(fd);
        return -1;
    }
    if (pid == 0) {
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const std::string& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    Output.clear();
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        Output.append(buf, static_cast<size_t>(n));
    close(fd);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts the server when needed. Empty when it answers, else why not.
inline std::string EnsureServer()
{
    std::string out;
    int rc = RunProgram({"/bin/bash", SupportDir() + "/fbserver_start.sh"}, {}, out);
    if (rc != 0)
        return "Firebird 3 server not available (fbserver_start.sh exit " + std::to_string(rc) + "): " + out;
    return {};
}

// The SYSDBA password the Debian package wrote; empty when unreadable.
inline std::string SysdbaPassword()
{
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ISC_PASSWORD=", 0) != 0)
            continue;
        std::string v = line.substr(13);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' '))
            v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// One database of one test. The constructor throws std::runtime_error with isql's output
// (never the password) when anything fails.
class TestDatabase {
public:
    // Script: statements run after CREATE DATABASE (tables and rows), each ending with ';'.
    explicit TestDatabase(const std::string& script)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ziv-fbdb-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        struct passwd* pw = getpwnam("firebird");
        if (!pw)
            throw std::runtime_error("no user firebird");
        if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot give " + dir_ + " to the firebird user");
        path_ = dir_ + "/zarn.fdb";
        password_ = SysdbaPassword();
        if (password_.empty())
            throw std::runtime_error("no SYSDBA password in /etc/firebird/3.0/SYSDBA.password");
        RunScript("SET SQL DIALECT 3;\nCREATE DATABASE '" + Name() + "' PAGE_SIZE 8192;\n" + script +
                      "\nCOMMIT;\n",
                  false);
        created_ = true;
    }
    ~TestDatabase()
    {
        if (created_) {
            try {
                RunScript("DROP DATABASE;\n", true);
            } catch (...) {
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // "127.0.0.1:" + the database file.
    std::string Name() const { return "127.0.0.1:" + path_; }
    const std::string& Path() const { return path_; }
    const std::string& Folder() const { return dir_; }
    const std::string& Password() const { return password_; }

    // Runs statements as SYSDBA on this database and returns what isql printed (no headings).
    std::string Query(const std::string& sql) { return RunScript("SET HEADING OFF;\n" + sql + "\n", true); }

private:
    std::string RunScript(const std::string& script, bool connect)
    {
        std::string file = dir_ + "/script-" + std::to_string(++scripts_) + ".sql";
        {
            std::ofstream out(file, std::ios::binary);
            out << script;
        }
        std::vector<std::string> argv = {"isql-fb", "-b", "-q", "-m", "-i", file};
        if (connect)
            argv.push_back(Name());
        std::string out;
        int rc = RunProgram(argv, {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + password_}, out);
        std::filesystem::remove(file);
        if (rc != 0)
            throw std::runtime_error("isql-fb failed (exit " + std::to_string(rc) + "): " + out);
        return out;
    }

    std::string dir_, path_, password_;
    int scripts_ = 0;
    bool created_ = false;
};

} // namespace fbtest
