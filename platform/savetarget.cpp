#include "savetarget.h"

#include "syserror.h"

#include <deque>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the system follows in one path.
constexpr int MaxLinks = 40;

std::deque<std::string> Names(const std::string& Path)
{
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= Path.size()) {
        std::size_t slash = Path.find('/', start);
        if (slash == std::string::npos)
            slash = Path.size();
        std::string name = Path.substr(start, slash - start);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        start = slash + 1;
    }
    return names;
}

bool ReadLinkAt(int Folder, const std::string& Name, std::string& Text)
{
    // As long as any link may be: its size as seen a moment ago may have changed since.
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(Folder, Name.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
        if (n >= 0)
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    Text.assign(buf.data(), static_cast<std::size_t>(n));
    return true;
}


// Whether Path goes on after its last name with "/" or "/." ("x/f.txt/", "x/f.txt/."): it then
// names a folder.
bool EndsAsFolder(const std::string& Path)
{
    std::size_t end = Path.size();
    bool marked = false;
    while (end > 0) {
        if (Path[end - 1] == '/' || (Path[end - 1] == '.' && (end == 1 || Path[end - 2] == '/'))) {
            --end;
            marked = true;
            continue;
        }
        break;
    }
    return marked && end > 0 && !(end >= 2 && Path.compare(end - 2, 2, "..") == 0 && (end == 2 || Path[end - 3] == '/'));
}

std::string ParentText(const std::string& Text)
{
    // "a/b/" -> "a/"; where that cannot be told from the text, "../" is added.
    if (Text.empty() || Text == "/" || (Text.size() >= 3 && Text.compare(Text.size() - 3, 3, "../") == 0))
        return Text + "../";
    const std::size_t slash = Text.find_last_of('/', Text.size() - 2);
    return slash == std::string::npos ? std::string() : Text.substr(0, slash + 1);
}

} // namespace

bool MayFollowLink(uid_t LinkOwner, bool TargetExists, uid_t TargetOwner)
{
    return LinkOwner == ::geteuid() || LinkOwner == 0 || (TargetExists && LinkOwner == TargetOwner);
}

const char* FileKindText(mode_t Mode)
{
    if (S_ISLNK(Mode))
        return "a symbolic link";
    if (S_ISDIR(Mode))
        return "a folder";
    if (S_ISFIFO(Mode))
        return "a FIFO";
    if (S_ISSOCK(Mode))
        return "a socket";
    if (S_ISCHR(Mode) || S_ISBLK(Mode))
        return "a device";
    return "a file";
}

int NoteNotAFile(mode_t Mode)
{
    if (S_ISLNK(Mode))
        return ELOOP;
    NoteNotAFileKind(FileKindText(Mode));
    return ErrnoNotAFile;
}

bool NamesFile(int Folder, const std::string& Name, const struct stat& St)
{
    struct stat named {};
    return ::fstatat(Folder, Name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == St.st_dev &&
           named.st_ino == St.st_ino;
}

bool NamesOpenFile(int Folder, const std::string& Name, int Fd)
{
    struct stat held {};
    return ::fstat(Fd, &held) == 0 && NamesFile(Folder, Name, held);
}

TSaveTarget& TSaveTarget::operator=(TSaveTarget&& Other) noexcept
{
    if (this != &Other) {
        Close();
        folder_ = std::exchange(Other.folder_, -1);
        name_ = std::move(Other.name_);
        path_ = std::move(Other.path_);
        folderText_ = std::move(Other.folderText_);
        exists_ = Other.exists_;
        reading_ = Other.reading_;
        file_ = Other.file_;
        folderStat_ = Other.folderStat_;
    }
    return *this;
}

void TSaveTarget::Close()
{
    if (folder_ >= 0) {
        const int e = errno;
        ::close(folder_);
        errno = e;
    }
    folder_ = -1;
    name_.clear();
    exists_ = false;
    file_ = {};
    folderStat_ = {};
}

bool TSaveTarget::Sibling(const std::string& Name, TSaveTarget& Other) const
{
    Other.Close();
    const int folder = ::fcntl(folder_, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return false;
    Other.folder_ = folder;
    Other.name_ = Name;
    Other.path_ = folderText_ + Name;
    Other.folderText_ = folderText_;
    Other.folderStat_ = folderStat_;
    return true;
}

bool TSaveTarget::Duplicate(TSaveTarget& Other) const
{
    if (!Sibling(name_, Other))
        return false;
    Other.path_ = path_;
    Other.exists_ = exists_;
    Other.reading_ = reading_;
    Other.file_ = file_;
    return true;
}

int TSaveTarget::RefuseFound(mode_t Mode)
{
    exists_ = false;
    file_ = {};
    if (S_ISLNK(Mode)) {
        // The walk found a file or nothing there: a link has been put in its place since.
        const std::string shown = folderText_ + name_;
        NoteChangedName(shown);
        NoteLockRefusal(ErrnoChanged, "\"" + shown + "\" changed while it was being opened: it is now a symbolic link");
        return ErrnoChanged;
    }
    // ErrnoText says what it is ("It is a socket, not a file.").
    NoteLockRefusal(0, {});
    return NoteNotAFile(Mode);
}

int TSaveTarget::OpenForReading()
{
    const int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            exists_ = false;
            file_ = {};
        } else if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            // What stands there, rather than what the open said of it (a socket reads "not
            // connected", a link "too many levels").
            errno = RefuseFound(st.st_mode);
            return -1;
        }
        errno = e;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A FIFO with a writer opens: still no file.
        const int e = S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : RefuseFound(st.st_mode);
        ::close(fd);
        errno = e;
        return -1;
    }
    exists_ = true;
    file_ = st;
    return fd;
}

bool TSaveTarget::Restat()
{
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return false;
        exists_ = false;
        file_ = {};
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = RefuseFound(st.st_mode);
        return false;
    }
    exists_ = true;
    file_ = st;
    return true;
}

std::string TSaveTarget::FolderKey() const
{
    return std::to_string(folderStat_.st_dev) + ":" + std::to_string(folderStat_.st_ino) + "/";
}

bool TSaveTarget::Resolve(const std::string& Path)
{
    reading_ = false;
    return Walk(Path, false);
}

bool TSaveTarget::ResolveForReading(const std::string& Path)
{
    reading_ = true;
    return Walk(Path, false);
}

bool TSaveTarget::ResolveFolder(const std::string& Path)
{
    reading_ = false;
    return Walk(Path, true);
}

bool TSaveTarget::WalkWithoutLinks(const std::string& Path, bool FolderOnly, const std::string& Last)
{
    // Most paths hold no link: the kernel resolves them refusing any, and only a path with a
    // link, or anything but a regular file at its end, is walked name by name.
    const std::size_t slash = Path.find_last_of('/');
    const std::string folder =
        FolderOnly ? (Path.empty() ? std::string(".") : Path)
                   : (slash == std::string::npos ? std::string(".") : Path.substr(0, slash + 1));
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    if (fd < 0)
        return false;
    struct stat st {};
    bool found = false;
    if (!FolderOnly) {
        found = ::fstatat(fd, Last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (found ? !S_ISREG(st.st_mode) : errno != ENOENT) {
            ::close(fd);
            return false;
        }
    }
    if (::fstat(fd, &folderStat_) != 0) {
        ::close(fd);
        folderStat_ = {};
        return false;
    }
    folder_ = fd;
    exists_ = found;
    if (found)
        file_ = st;
    name_ = FolderOnly ? std::string() : Last;
    folderText_ = FolderOnly ? Path : (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1));
    if (FolderOnly && !folderText_.empty() && folderText_.back() != '/')
        folderText_ += '/';
    return true;
}

bool TSaveTarget::Walk(const std::string& Path, bool FolderOnly)
{
    Close();
    path_ = Path;
    if (!FolderOnly && EndsAsFolder(Path)) {
        // "x/f.txt/" names a folder, never the file f.txt: the system refuses it for a file.
        const bool folder = Walk(Path, true);
        const int err = folder ? NoteNotAFile(S_IFDIR) : errno;
        Close();
        path_ = Path;
        if (folder || err == ENOTDIR)
            NoteLockRefusal(reading_ ? 0 : err, reading_ ? std::string()
                                                          : std::string("Cannot write \"") + Path + "\": it " +
                                                                (folder ? "is a folder, not a file"
                                                                        : "ends in \"/\" after a file's name"));
        errno = err;
        return false;
    }
    std::deque<std::string> rest = Names(Path);
    const bool namesFile = !rest.empty() && rest.back() != "..";
    if ((FolderOnly || namesFile) && WalkWithoutLinks(Path, FolderOnly, namesFile ? rest.back() : std::string()))
        return true;
    const bool absolute = !Path.empty() && Path[0] == '/';
    int cur = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0)
        return false;
    std::string text = absolute ? "/" : "";
    // Links met on the way to a folder, each checked against that folder once it is reached
    // (when as many names are left as after the link's own); links met as the last name,
    // checked against the file.
    struct TFolderLink {
        uid_t Owner;
        std::size_t Left;
        std::string Text;
    };
    std::vector<TFolderLink> folderLinks;
    std::vector<std::pair<uid_t, std::string>> fileLinks;
    int links = 0;
    auto fail = [&](int Err) {
        ::close(cur);
        errno = Err;
        return false;
    };
    // Something other than a regular file (Mode) where the file should be, said as such: by a
    // save naming the file, by a read through ErrnoText ("It is a FIFO, not a file.").
    auto refuseKind = [&](mode_t Mode) {
        const int err = NoteNotAFile(Mode);
        NoteLockRefusal(reading_ ? 0 : err, reading_ ? std::string()
                                                     : "Cannot write \"" + Path + "\": it is " + FileKindText(Mode) +
                                                           ", not a file");
        return fail(err);
    };
    // A name that is not what it was a moment ago (another account swapping names): said,
    // naming it, rather than as the bare error of the call that met it.
    auto changed = [&](const std::string& Shown, const char* What) {
        NoteChangedName(Shown);
        NoteLockRefusal(ErrnoChanged, "\"" + Shown + "\" changed while it was being opened: " + What);
        return fail(ErrnoChanged);
    };
    if (!FolderOnly && (rest.empty() || rest.back() == ".."))
        return refuseKind(S_IFDIR); // a path that ends in a folder names no file

    auto refuseLink = [&](const std::string& Link) {
        NoteLockRefusal(ELOOP, "\"" + Link + "\" is a symbolic link of another account: not " +
                                   (reading_ ? "read" : "written") + " through");
        return fail(ELOOP);
    };
    auto checkFolderLinks = [&]() {
        struct stat st {};
        while (!folderLinks.empty() && folderLinks.back().Left == rest.size()) {
            if (::fstat(cur, &st) != 0)
                return fail(errno);
            if (!MayFollowLink(folderLinks.back().Owner, true, st.st_uid))
                return refuseLink(folderLinks.back().Text);
            folderLinks.pop_back();
        }
        return true;
    };

    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty() && !FolderOnly;
        struct stat st {};
        const bool found = name != ".." && ::fstatat(cur, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found && name != ".." && (errno != ENOENT || !last))
            return fail(errno);
        if (found && S_ISLNK(st.st_mode)) {
            std::string to;
            const std::string shown = text + name;
            if (++links > MaxLinks)
                return fail(ELOOP);
            if (!ReadLinkAt(cur, name, to))
                return errno == EINVAL ? changed(shown, "it is no longer a symbolic link") : fail(errno);
            if (last)
                fileLinks.emplace_back(st.st_uid, shown);
            else
                folderLinks.push_back({st.st_uid, rest.size(), shown});
            std::deque<std::string> more = Names(to);
            rest.insert(rest.begin(), more.begin(), more.end());
            if (to[0] == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0)
                    return fail(errno);
                ::close(cur);
                cur = root;
                text = "/";
            }
            if (rest.empty() && !FolderOnly) {
                // A link that leads to a folder ("." or "/") as the last name.
                return refuseKind(S_IFDIR);
            }
            if (!checkFolderLinks())
                return false;
            continue;
        }
        if (last && name == "..")
            return refuseKind(S_IFDIR);
        if (last) {
            if (found && !S_ISREG(st.st_mode))
                return refuseKind(st.st_mode);
            exists_ = found;
            if (found)
                file_ = st;
            name_ = name;
            break;
        }
        if (found && !S_ISDIR(st.st_mode))
            return fail(ENOTDIR);
        // O_NOFOLLOW: a link put there since the look above is not opened as a folder.
        const int next = ::openat(cur, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (errno == ELOOP)
                return changed(text + name, "it is now a symbolic link");
            if (errno == ENOTDIR)
                return changed(text + name, "it is no longer a folder");
            return fail(errno);
        }
        ::close(cur);
        cur = next;
        text = name == ".." ? ParentText(text) : text + name + "/";
        if (!checkFolderLinks())
            return false;
    }
    for (const auto& [owner, link] : fileLinks)
        if (!MayFollowLink(owner, exists_, file_.st_uid))
            return refuseLink(link);
    if (::fstat(cur, &folderStat_) != 0)
        return fail(errno);
    folder_ = cur;
    // Without a link on the way the folder reads as it was asked.
    if (links == 0) {
        const std::size_t slash = Path.find_last_of('/');
        text = FolderOnly ? Path : (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1));
        if (FolderOnly && !text.empty() && text.back() != '/')
            text += '/';
    }
    folderText_ = text;
    return true;
}

std::string LinkOnTheWayText(const std::string& Path)
{
    std::size_t from = 0;
    while (from <= Path.size()) {
        const std::size_t slash = Path.find('/', from);
        const std::string upTo = Path.substr(0, slash);
        from = slash == std::string::npos ? Path.size() + 1 : slash + 1;
        if (upTo.empty())
            continue;
        struct stat st {};
        if (::lstat(upTo.c_str(), &st) != 0)
            return {};
        if (S_ISLNK(st.st_mode)) {
            char to[PATH_MAX];
            const ssize_t n = ::readlink(upTo.c_str(), to, sizeof to - 1);
            const std::string target = n > 0 ? std::string(to, static_cast<std::size_t>(n)) : std::string("?");
            return " (through the symbolic link \"" + upTo + "\" of account " + std::to_string(st.st_uid) + ", to \"" +
                   target + "\")";
        }
    }
    return {};
}
