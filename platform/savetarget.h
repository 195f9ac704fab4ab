// Where a save of a shared file goes, decided once. The path is walked one name at a time
// from an opened folder, never following a link blindly; what the walk ends at (the folder
// that holds the file, kept open, and the file's name in it) is what the lock, the temporary
// file, the owner and mode, the rename and the sweep then use. Another account that swaps a
// folder or a link along the way after the walk changes nothing about where the save goes.
//
// Links are followed as a save needs them (a shop may point a program at its INI file
// through a link), but only those that this account, root or the owner of what the link
// leads to made: a link that another account planted must not turn a save against a file or
// folder that account could not write itself. A read of a shared file walks the same way
// (ResolveForReading), so that what a save reads, copies or appends to is what it would write.
#pragma once

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <utility>

// Whether a link may be followed: this account, root or the owner of what it leads to made it
// (TargetExists: it leads to something, owned by TargetOwner).
bool MayFollowLink(uid_t LinkOwner, bool TargetExists, uid_t TargetOwner);

class TSaveTarget {
public:
    TSaveTarget() = default;
    ~TSaveTarget() { Close(); }
    TSaveTarget(const TSaveTarget&) = delete;
    TSaveTarget& operator=(const TSaveTarget&) = delete;
    TSaveTarget(TSaveTarget&& Other) noexcept { *this = std::move(Other); }
    TSaveTarget& operator=(TSaveTarget&& Other) noexcept;

    // Walks Path (a Linux path). False with errno set when it leads nowhere a save may go:
    // the walk's own error (a folder missing, ENOENT; a name in the way that is no folder,
    // ENOTDIR; no right to search a folder, EACCES), a link not followed (ELOOP), something
    // other than a regular file under the file's name (EISDIR for a folder, else
    // ErrnoNotAFile), a path that ends in "/" or "/." (ENOTDIR: it names a folder, and the
    // system refuses it for a file too), a name that changed while it was walked (ErrnoChanged).
    // A refusal is noted with a text naming the file (WriteErrorText).
    bool Resolve(const std::string& Path);
    // The same walk for a read; its refusals say so ("not read through").
    bool ResolveForReading(const std::string& Path);
    // The same for a folder: Path names the folder itself, whose lock files or temporary
    // files are to be used; Name() is then empty.
    bool ResolveFolder(const std::string& Path);
    void Close();
    // Another name in the same folder (nothing known of what stands there): for files that go
    // beside this one. False with errno set when the folder cannot be held twice.
    bool Sibling(const std::string& Name, TSaveTarget& Other) const;
    // The same place held a second time (a descriptor of its own), for a save decided now and
    // made later. False with errno set when the folder cannot be held twice.
    bool Duplicate(TSaveTarget& Other) const;
    bool Valid() const { return folder_ >= 0; }

    // Opens the file under Name() in Folder() for reading, never following a link and never
    // blocking: the file the walk found, or the one a save renamed there since. Exists() and
    // File() then describe what was opened, so that a save after this read replaces the file
    // it read with that file's owner and mode. -1 with errno set otherwise: ENOENT when
    // nothing is there now (Exists() false), ErrnoNotAFile for anything but a regular file (a
    // socket, a FIFO: what it is noted), ErrnoChanged when a link stands there now.
    int OpenForReading();
    // Looks again at what stands under Name() (a save does, once it holds the file's lock):
    // Exists() and File() are brought up to date. False with errno set, as OpenForReading
    // says it, when anything but a regular file or nothing stands there now.
    bool Restat();

    // The folder that holds the file: a descriptor for the *at calls (O_PATH).
    int Folder() const { return folder_; }
    // The file's name in that folder.
    const std::string& Name() const { return name_; }
    // The path as asked, for messages.
    const std::string& Path() const { return path_; }
    // The folder as a path (where a link was followed, the one it led to), for messages; empty
    // for the current folder, else ending in '/'.
    const std::string& FolderText() const { return folderText_; }
    // What stood under the name when it was walked: whether it exists (a regular file) and
    // its owner, group and mode; and the folder's.
    bool Exists() const { return exists_; }
    const struct stat& File() const { return file_; }
    const struct stat& FolderStat() const { return folderStat_; }
    // Names the folder whatever path led to it: "<device>:<inode>/".
    std::string FolderKey() const;

private:
    bool Walk(const std::string& Path, bool FolderOnly);
    // The walk in one call where no link is on the way: true when it found the place (a
    // regular file or nothing under the name), false when the walk must go name by name.
    bool WalkWithoutLinks(const std::string& Path, bool FolderOnly, const std::string& Last);
    // Fails with the errno of what stands under Name() now when it is no regular file (Mode).
    int RefuseFound(mode_t Mode);

    int folder_ = -1;
    std::string name_, path_, folderText_;
    bool exists_ = false;
    bool reading_ = false; // refusals said as a read's
    struct stat file_ {};
    struct stat folderStat_ {};
};

// The errno of "something other than a regular file stands under a file's name" (a FIFO, a
// socket, a device): no system call gives it for a file, so its text can say what it is.
constexpr int ErrnoNotAFile = EMEDIUMTYPE;
// The errno of "a name changed while it was being opened": a link that came or went between a
// look at the name and its use (another account swapping names). What changed is noted
// (NoteChangedName), so that ErrnoText says which name.
constexpr int ErrnoChanged = ESTALE;
// What a file's mode says it is, for errors: "a symbolic link", "a folder", "a FIFO",
// "a socket", "a device", "a file".
const char* FileKindText(mode_t Mode);
// Notes that a file was refused for what stands there (Mode) and gives the errno to fail with
// (EISDIR for a folder, ELOOP for a link, else ErrnoNotAFile): ErrnoText of that errno then
// says what it is ("It is a FIFO, not a file.").
int NoteNotAFile(mode_t Mode);
// For a refusal's message only (nothing is done through it): the first symbolic link on the
// way to Path, its owner and where it points, as " (through the symbolic link "<link>" of
// account <uid>, to "<target>")"; empty when there is none.
std::string LinkOnTheWayText(const std::string& Path);
// Whether the name Name in Folder (never through a link) stands now for the file St describes,
// or for the open file Fd: a name is removed only while it still names the file its remover
// holds, never one put in its place since.
bool NamesFile(int Folder, const std::string& Name, const struct stat& St);
bool NamesOpenFile(int Folder, const std::string& Name, int Fd);
