// Two runs of velkor on one program folder share its remainders file: a normal read holds
// this lock from loading the remainders to writing them back, so that one run's carried
// units are never lost to the other's, and the second run reads the box only once the first
// has saved. The lock is an flock on a lock file of its own beside the remainders file
// (".<name>.~run"), not the file's save lock, which each write takes and lets go. A run that
// finds it held waits, but never without end: a peer stuck inside its read must not stop
// every later run, so after a bounded wait the run fails and says who holds it.
//
// The folder of the lock file is walked once (as a save walks it) and held from the taking to
// the letting go: the lock file is made, checked and removed in that folder, never by its
// path again, so that a link on the way turned elsewhere meanwhile makes no run remove
// another folder's file or another shop's live lock.
#pragma once

#include "filelock.h"
#include "savetarget.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

// How long a run waits for another one to finish with the remainders.
inline constexpr std::chrono::seconds VelkorRunLockWait{120};

// Waits about the time given between two tries of a held lock (a window answers its events
// there); unassigned, the thread sleeps.
using TVelkorPause = std::function<void(std::chrono::milliseconds)>;

// The refusal of a run whose lock file's folder FolderPath is not there.
std::string MissingFolderText(const std::string& LockPath, const std::string& FolderPath);

class TVelkorRunLock {
public:
    TVelkorRunLock() = default;
    ~TVelkorRunLock() { Release(); }
    TVelkorRunLock(const TVelkorRunLock&) = delete;
    TVelkorRunLock& operator=(const TVelkorRunLock&) = delete;

    // Takes the lock of the file Path (a Linux path), waiting at most Wait while another run
    // holds it; OnBusy is called once, before the first wait, and Pause between the tries.
    // False, with Error() saying why, when it is still held after Wait, something other
    // than a lock file stands in its place, or its folder cannot be walked (not there, moved
    // away for a moment) or no lock file can be made there, or it is not the folder the
    // program runs from (see RequireProgram); a walk that fails, a name swapped or moved
    // meanwhile, is tried once more first. True means locked: a run never goes on without it.
    bool Acquire(const std::string& Path, std::chrono::milliseconds Wait, const std::function<void()>& OnBusy = {},
                 const TVelkorPause& Pause = {});
    // Lets go, removing the lock file from the held folder while still holding it, as the
    // file locks do; a file that stands under its name by now but is not the one locked
    // stays.
    void Release();
    bool Locked() const { return fd_ >= 0; }
    // The lock's folder must be the one that holds the program file File describes (its
    // device and inode) under the name Name: a run of the program reads and writes beside
    // itself, and a name on the way turned to another folder (another account's link to a
    // folder of its own) must not make it lock there while another run holds the real one.
    // A lock in the folder of the program running now (ProgramFolder, when it is the one the
    // program started from) requires that program without being asked.
    void RequireProgram(const std::string& Name, const struct stat& File);
    // The program running now (/proc/self/exe): its name and what it is. False when it cannot
    // be looked at, or its file was replaced since it started.
    static bool RunningProgram(std::string& Name, struct stat& File);
    // The folder held while locked.
    const TSaveTarget& Folder() const { return folder_; }
    // Holds the file Path of the locked folder as Path's walk (see THeldWalk): while Walk
    // lives, reads and saves of Path work in the folder this run locked, even where its name
    // was moved away or turned elsewhere since. False with errno set when not locked or the
    // folder cannot be held once more.
    bool HoldFile(const std::string& Path, std::optional<THeldWalk>& Walk) const;
    const std::string& Error() const { return error_; }

    // ".<name>.~run" beside Path.
    static std::string LockPathOf(const std::string& Path);

private:
    int fd_ = -1;
    TSaveTarget folder_; // the lock file's folder, held while locked
    std::string name_;   // the lock file's name in it
    std::string error_;
    std::string programName_; // RequireProgram, empty when any folder will do
    struct stat program_ {};
};
