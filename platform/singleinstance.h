// One running instance per name and user session: an exclusive flock on a lock file in the
// runtime folder. The kernel frees the lock when the holder ends in any way (also kill -9);
// the file is opened close-on-exec, so programs the holder starts never keep it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// $XDG_RUNTIME_DIR, or /tmp/zivsuite-<uid> (created private to the user). Empty when no
// safe folder can be had (a /tmp folder owned by someone else, or open to others).
std::string RuntimeFolder();

class TSingleInstanceLock {
public:
    ~TSingleInstanceLock();
    TSingleInstanceLock(const TSingleInstanceLock&) = delete;
    TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

    // The lock for Name, or nullptr when another holder has it (last error 183) or the lock
    // file cannot be made (last error from the failure). Names are case-sensitive; characters
    // other than letters, digits, '.', '-' and '_' become '_' in the file name.
    static std::unique_ptr<TSingleInstanceLock> TryAcquire(std::string_view Name);

    // The lock file used for Name.
    static std::string LockFilePath(std::string_view Name);

private:
    explicit TSingleInstanceLock(int fd) : fd_(fd) {}
    int fd_;
};
