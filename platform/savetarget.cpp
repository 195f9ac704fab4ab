#include "savetarget.h"

#include "filelock.h"
#include "syserror.h"

#include <deque>
#include <climits>
#include <fcntl.h>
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

// A link may be followed when this account, root or the owner of what it leads to made it.
bool MayFollow(uid_t LinkOwner, bool TargetExists, uid_t TargetOwner)
{
    return LinkOwner == ::geteuid() || LinkOwner == 0 || (TargetExists && LinkOwner == TargetOwner);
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

TSaveTarget& TSaveTarget::operator=(TSaveTarget&& Other) noexcept
{
    if (this != &Other) {
        Close();
        folder_ = std::exchange(Other.folder_, -1);
        name_ = std::move(Other.name_);
        path_ = std::move(Other.path_);
        folderText_ = std::move(Other.folderText_);
        exists_ = Other.exists_;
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

std::string TSaveTarget::FolderKey() const
{
    return std::to_string(folderStat_.st_dev) + ":" + std::to_string(folderStat_.st_ino) + "/";
}

bool TSaveTarget::Resolve(const std::string& Path)
{
    return Walk(Path, false);
}

bool TSaveTarget::ResolveFolder(const std::string& Path)
{
    return Walk(Path, true);
}

bool TSaveTarget::Walk(const std::string& Path, bool FolderOnly)
{
    Close();
    path_ = Path;
    const bool absolute = !Path.empty() && Path[0] == '/';
    int cur = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0)
        return false;
    std::string text = absolute ? "/" : "";
    std::deque<std::string> rest = Names(Path);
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
    // Something other than a regular file (Mode) where the file should be, said as such.
    auto refuseKind = [&](mode_t Mode) {
        const int err = NoteNotAFile(Mode);
        NoteLockRefusal(err, "Cannot write \"" + Path + "\": it is " + FileKindText(Mode) + ", not a file");
        return fail(err);
    };
    if (!FolderOnly && (rest.empty() || rest.back() == ".."))
        return refuseKind(S_IFDIR); // a path that ends in a folder names no file
    auto refuseLink = [&](const std::string& Link) {
        NoteLockRefusal(ELOOP, "\"" + Link + "\" is a symbolic link of another account: not written through");
        return fail(ELOOP);
    };
    auto checkFolderLinks = [&]() {
        struct stat st {};
        while (!folderLinks.empty() && folderLinks.back().Left == rest.size()) {
            if (::fstat(cur, &st) != 0)
                return fail(errno);
            if (!MayFollow(folderLinks.back().Owner, true, st.st_uid))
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
            if (++links > MaxLinks || !ReadLinkAt(cur, name, to))
                return fail(links > MaxLinks ? ELOOP : errno);
            const std::string shown = text + name;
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
        if (next < 0)
            return fail(errno);
        ::close(cur);
        cur = next;
        text = name == ".." ? ParentText(text) : text + name + "/";
        if (!checkFolderLinks())
            return false;
    }
    for (const auto& [owner, link] : fileLinks)
        if (!MayFollow(owner, exists_, file_.st_uid))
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
