/*
 * Keeps one process-wide copy of the version data under a mutex, set by SetProgramVersion.
 * TVersionInfo copies from it only when its file is the running program, matched by path or by
 * device and inode. The numbers and flags are copied whenever that holds. The three texts are
 * copied only when the translation also matches the data's.
 */
#include "verinfo.h"

#include "dynlib.h"
#include "strutil.h"

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_versionMutex;
std::optional<TVersionData> g_version;

// Device and inode equal means one file under two paths, such as a link to the program; false when
// either stat fails.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

void SetProgramVersion(const TVersionData& Data)
{
    std::lock_guard<std::mutex> g(g_versionMutex);
    g_version = Data;
}

TVersionInfo::TVersionInfo(std::string FileName_, std::string Translation_)
    : FileName(std::move(FileName_)), Translation(std::move(Translation_))
{
    if (FileName.empty())
        FileName = ProgramFile();
    ReadVersionInfo();
}

void TVersionInfo::ReadVersionInfo()
{
    std::optional<TVersionData> data;
    {
        std::lock_guard<std::mutex> g(g_versionMutex);
        // Copied out so the rest runs without holding the lock.
        data = g_version;
    }
    if (!data)
        return;
    std::string self = ProgramFile();
    std::string file = FileName.empty() ? self : FileName;
    if (file != self && !SameFile(file, self))
        return;

    Major = data->Major;
    Minor = data->Minor;
    Release = data->Release;
    Build = data->Build;
    Debug = data->Debug;
    PreRelease = data->PreRelease;
    // The default is the data's translation lower-cased, so the texts are then always read.
    if (Translation.empty())
        Translation = LowerCase(data->Translation);
    if (!SameText(Translation, data->Translation))
        return;
    FileDescription = data->FileDescription;
    LegalCopyright = data->LegalCopyright;
    Comments = data->Comments;
}

// With Major 2, Minor 1, Release 0, Build 7 and Parts 2, the text is "2.1.0".
std::string TVersionInfo::GetVersionText(int Parts) const
{
    std::string text = std::to_string(Major);
    if (Parts > 0)
        text += "." + std::to_string(Minor);
    if (Parts > 1)
        text += "." + std::to_string(Release);
    if (Parts > 2)
        text += "." + std::to_string(Build);
    return text;
}
