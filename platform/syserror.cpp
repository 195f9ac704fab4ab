/*
 * Keeps a Windows-style last error for each thread, and turns errno values into Windows codes and
 * their English sentences. ErrnoToWinError scans kErrnoTable and SysErrorText scans kTextTable,
 * each in a linear search where the first matching row wins; ErrnoText chains the two. Code that
 * refuses a file first records details in thread-local slots through NoteNotAFileKind,
 * NoteChangedName or NoteLockRefusal, and ErrnoText or LastLockRefusal reads them back later. A
 * note must therefore be made on the same thread before its text is asked for.
 */
#include "syserror.h"

#include <cerrno>
#include <utility>

namespace {

// Each thread has its own copy, starting at 0 (Success), so one thread's SetLastError never shows
// in another thread's GetLastError.
thread_local std::uint32_t tLastError = 0;
// Empty means nothing is noted; NotedNotAFileKind then gives a default phrase instead.
thread_local std::string tNotAFileKind;
// ErrnoText reads this only for ESTALE and only when it is not empty; it stays until the next
// NoteChangedName on this thread replaces it.
thread_local std::string tChangedName;
// The errno that the refusal text belongs to; LastLockRefusal gives the text only for this same
// value.
thread_local int tRefusedErr = 0;
// Empty means no refusal is recorded, so NoteLockRefusal(0, {}) clears the record.
thread_local std::string tRefusedText;

// Several errnos may share a code: EACCES, EPERM and EISDIR all give AccessDenied.
struct ErrnoRow {
    int err;
    std::uint32_t code;
};

// ErrnoToWinError scans this from top to bottom, so an errno listed twice would take its first
// row; an errno absent here gives InternalError.
const ErrnoRow kErrnoTable[] = {
    {0, winerr::Success},
    {ENOENT, winerr::FileNotFound},
    {ENOTDIR, winerr::PathNotFound},
    {EACCES, winerr::AccessDenied},
    {EPERM, winerr::AccessDenied},
    {EISDIR, winerr::AccessDenied}, // opening a folder as a file is "access denied" there
    {EROFS, winerr::WriteProtect},
    {ENOSPC, winerr::DiskFull},
    {EDQUOT, winerr::DiskFull},
    {EFBIG, winerr::DiskFull},
    {EEXIST, winerr::AlreadyExists},
    {ETXTBSY, winerr::SharingViolation},
    {EBUSY, winerr::Busy},
    {EAGAIN, winerr::LockViolation},
    {EMFILE, winerr::TooManyOpenFiles},
    {ENFILE, winerr::TooManyOpenFiles},
    {ENOMEM, winerr::NotEnoughMemory},
    {EINVAL, winerr::InvalidParameter},
    {EBADF, winerr::InvalidHandle},
    {ENAMETOOLONG, winerr::FilenameTooLong},
    {ENOTEMPTY, winerr::DirNotEmpty},
    {EXDEV, winerr::NotSameDevice},
    {EIO, winerr::IoDevice},
    {ENXIO, winerr::DeviceNotConnected},
    {ENODEV, winerr::DeviceNotConnected},
    {ENOTTY, winerr::BadDevice}, // a "port" that is no serial line
    {ETIMEDOUT, winerr::Timeout},
    {EPIPE, winerr::BrokenPipe},
    {ENOEXEC, winerr::BadExeFormat},
    {ELOOP, winerr::CantResolveFilename},
    {ECANCELED, winerr::Cancelled},
    {EINTR, winerr::OperationAborted},
    {ENOSYS, winerr::CallNotImplemented},
    {EOPNOTSUPP, winerr::NotSupported},
    {ECONNREFUSED, winerr::ConnectionRefused},
    {EMEDIUMTYPE, 110}, // no regular file under a file's name (see NoteNotAFileKind)
};

struct TextRow {
    std::uint32_t code;
    const char* text;
};

// The system's own sentences (English message table), without their line ends.
const TextRow kTextTable[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {234, "More data is available."},
    {1009, "The configuration registry database is corrupt."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1332, "No mapping between account names and security IDs was done."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1344, "No more memory is available for security information updates."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {232, "The pipe is being closed."},
    {258, "The wait operation timed out."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1060, "The specified service does not exist as an installed service."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1167, "The device is not connected."},
    {1200, "The specified device name is invalid."},
    {1223, "The operation was canceled by the user."},
    {1326, "The user name or password is incorrect."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1460, "This operation returned because the timeout period expired."},
    {1921, "The name of the file cannot be resolved by the system."},
    {10060, "A connection attempt failed because the connected party did not properly respond after a "
            "period of time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
};

} // namespace

void SetLastError(std::uint32_t code)
{
    tLastError = code;
}

std::uint32_t GetLastError()
{
    return tLastError;
}

// A linear search: ENOSPC, EDQUOT and EFBIG all return DiskFull, and errno 0 returns Success.
std::uint32_t ErrnoToWinError(int err)
{
    for (const auto& row : kErrnoTable)
        if (row.err == err)
            return row.code;
    return winerr::InternalError;
}

std::uint32_t SetLastErrorFromErrno(int err)
{
    std::uint32_t code = ErrnoToWinError(err);
    SetLastError(code);
    return code;
}

// Removes a final LF, then a final CR, so text ending in two CR LF pairs loses only the last pair.
std::string StripLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// The first row with Code wins, so a code listed twice would read as its first sentence.
std::string SysErrorText(std::uint32_t code)
{
    for (const auto& row : kTextTable)
        if (row.code == code)
            return StripLineEnd(row.text);
    return "Unknown error";
}

void NoteNotAFileKind(const std::string& Kind)
{
    tNotAFileKind = Kind;
}

std::string NotedNotAFileKind()
{
    return tNotAFileKind.empty() ? std::string("no regular file") : tNotAFileKind;
}

void NoteChangedName(const std::string& Name)
{
    tChangedName = Name;
}

void NoteLockRefusal(int Err, const std::string& Text)
{
    tRefusedErr = Err;
    tRefusedText = Text;
}

// Both checks are needed: an empty text means nothing is recorded, and a text recorded for another
// errno belongs to a different failure, so a refusal noted with EACCES is not reported for an
// ENOSPC.
bool LastLockRefusal(int Err, std::string& Text)
{
    if (tRefusedText.empty() || tRefusedErr != Err)
        return false;
    Text = tRefusedText;
    return true;
}

// The two special errnos are handled before the table lookup. After NoteNotAFileKind("a FIFO") on
// this thread, EMEDIUMTYPE reads "It is a FIFO, not a file."; without a note it reads "It is no
// regular file, not a file.". ESTALE uses the table only while no name is noted. Any other errno
// goes through ErrnoToWinError, so an unmapped one reads as the sentence for 1359.
std::string ErrnoText(int err)
{
    if (err == EMEDIUMTYPE)
        return "It is " + NotedNotAFileKind() + ", not a file.";
    if (err == ESTALE && !tChangedName.empty())
        return "\"" + tChangedName + "\" changed while it was being opened.";
    return SysErrorText(ErrnoToWinError(err));
}
