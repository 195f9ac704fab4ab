// Error codes as the suite reports them: Windows error numbers, kept per thread like the
// system's last error, with the system's sentence for each code.
#pragma once

#include <cstdint>
#include <string>

namespace winerr {
constexpr std::uint32_t Success = 0;
constexpr std::uint32_t InvalidFunction = 1;
constexpr std::uint32_t FileNotFound = 2;
constexpr std::uint32_t PathNotFound = 3;
constexpr std::uint32_t TooManyOpenFiles = 4;
constexpr std::uint32_t AccessDenied = 5;
constexpr std::uint32_t InvalidHandle = 6;
constexpr std::uint32_t NotEnoughMemory = 8;
constexpr std::uint32_t InvalidData = 13;
constexpr std::uint32_t NotSameDevice = 17;
constexpr std::uint32_t WriteProtect = 19;
constexpr std::uint32_t SharingViolation = 32;
constexpr std::uint32_t LockViolation = 33;
constexpr std::uint32_t NotSupported = 50;
constexpr std::uint32_t InvalidParameter = 87;
constexpr std::uint32_t BrokenPipe = 109;
constexpr std::uint32_t DiskFull = 112;
constexpr std::uint32_t CallNotImplemented = 120;
constexpr std::uint32_t InvalidName = 123;
constexpr std::uint32_t ModNotFound = 126;
constexpr std::uint32_t ProcNotFound = 127;
constexpr std::uint32_t DirNotEmpty = 145;
constexpr std::uint32_t Busy = 170;
constexpr std::uint32_t AlreadyExists = 183;
constexpr std::uint32_t BadExeFormat = 193;
constexpr std::uint32_t FilenameTooLong = 206;
constexpr std::uint32_t WaitTimeout = 258;
constexpr std::uint32_t DirectoryInvalid = 267;
constexpr std::uint32_t OperationAborted = 995;
constexpr std::uint32_t IoDevice = 1117;
constexpr std::uint32_t DeviceNotConnected = 1167;
constexpr std::uint32_t BadDevice = 1200;
constexpr std::uint32_t Cancelled = 1223;
constexpr std::uint32_t InternalError = 1359;
constexpr std::uint32_t Timeout = 1460;
constexpr std::uint32_t CantResolveFilename = 1921;
constexpr std::uint32_t ConnectionRefused = 10061;
} // namespace winerr

// The calling thread's last error (starts at 0 in every thread).
void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

// The Windows code for an errno value; an errno without a counterpart gives 1359
// (internal error) rather than a misleading file or device code.
std::uint32_t ErrnoToWinError(int err);
// SetLastError(ErrnoToWinError(err)); returns the code set.
std::uint32_t SetLastErrorFromErrno(int err);

// The system's sentence for Code without a line end ("Access is denied." for 5);
// "Unknown error" for a code the table does not hold.
std::string SysErrorText(std::uint32_t code);
// The system's sentence for an errno value, as the Windows code for it reads.
std::string ErrnoText(int err);

// Something other than a regular file under a file's name (EMEDIUMTYPE, which no file call
// gives otherwise): what it is ("a FIFO"), noted by the code that refused it, so that
// ErrnoText(EMEDIUMTYPE) says so ("It is a FIFO, not a file.").
void NoteNotAFileKind(const std::string& Kind);
// What was noted last ("a FIFO"), or "no regular file" when nothing was.
std::string NotedNotAFileKind();
// A name that changed while it was being opened (ESTALE from the code that walks names, see
// ErrnoChanged): noted, so that ErrnoText(ESTALE) names it ("\"x\" changed while it was being
// opened."). Without a note ESTALE reads as the system's own sentence.
void NoteChangedName(const std::string& Name);

// Why the last save, lock or walk of a shared file this thread tried was refused: the text
// that names the lock file, the link or the file that stopped it, kept with the errno it
// failed with. NoteLockRefusal records it (an empty text clears it); LastLockRefusal gives it
// in Text, and true, when the failure at hand is that refusal (the same Err).
void NoteLockRefusal(int Err, const std::string& Text);
bool LastLockRefusal(int Err, std::string& Text);

// Removes one trailing line end (CR LF, LF or CR) and nothing else.
std::string StripLineEnd(std::string text);
