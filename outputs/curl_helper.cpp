/*
 * Runs the curl program as a child process to upload one file, turning each failure into an
 * ECurlError. CurlUpload wraps Upload, logging any message before passing the error on. Upload
 * checks, in order, the folder, the file, the configuration file and the curl program beside it,
 * then runs curl with the folder as its working directory and a time limit. A non-zero exit code
 * is turned into text through CurlErrorText and its table. CurlConfigValid separately checks that
 * a configuration holds "--url" and "--user" lines, without running anything.
 */
#include "curl_helper.h"

#include "Comserv.h"
#include "debuglog.h"
#include "process.h"
#include "strutil.h"
#include "textfile.h"
#include "winpath.h"

#include <iterator>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Exit codes 0 to 89 after curl's manual; an empty entry has no text.
const char* const CurlExitTexts[] = {
    "No error",
    "Unsupported protocol. This build of curl has no support for this protocol.",
    "Failed to initialize.",
    "URL malformed. The syntax was not correct.",
    "A feature or option that was needed to perform the desired request was not enabled or was explicitly "
    "disabled at build-time.",
    "Couldn't resolve proxy. The given proxy host could not be resolved.",
    "Couldn't resolve host. The given remote host was not resolved.",
    "Failed to connect to host.",
    "Weird server reply. The server sent data curl couldn't parse.",
    "FTP access denied. The server denied login.",
    "FTP accept failed. While waiting for the server to connect back when an active FTP session is used, an "
    "error code was sent over the control connection or similar.",
    "FTP weird PASS reply. Curl couldn't parse the reply sent to the PASS request.",
    "During an active FTP session while waiting for the server to connect back to curl, the timeout expired.",
    "FTP weird PASV reply. Curl couldn't parse the reply sent to the PASV request.",
    "FTP weird 227 format. Curl couldn't parse the 227-line the server sent.",
    "FTP can't get host. Couldn't resolve the host IP we got in the 227-line.",
    "HTTP/2 error. A problem was detected in the HTTP2 framing layer.",
    "FTP couldn't set binary. Couldn't change transfer method to binary.",
    "Partial file. Only a part of the file was transferred.",
    "FTP couldn't download/access the given file. The RETR (or similar) command failed.",
    "Not used.",
    "FTP quote error. A quote command returned error from the server.",
    "HTTP page not retrieved. The requested url was not found or returned another error with the HTTP error "
    "code being 400 or above.",
    "Write error. Curl couldn't write data to a local filesystem or similar.",
    "Not used.",
    "FTP couldn't STOR file. The server denied the STOR operation, used for FTP uploading.",
    "Read error. Various reading problems.",
    "Out of memory. A memory allocation request failed.",
    "Operation timeout. The specified time-out period was reached according to the conditions.",
    "Not used.",
    "FTP PORT failed. The PORT command failed.",
    "FTP couldn't use REST. The REST command failed. This command is used for resumed FTP transfers.",
    "Not used.",
    "HTTP range error. The range request didn't work.",
    "HTTP post error. Internal post-request generation error.",
    "SSL connect error. The SSL handshaking failed.",
    "Bad download resume. Couldn't continue an earlier aborted download.",
    "FILE couldn't read file. Failed to open the file. Permissions?",
    "LDAP cannot bind. LDAP bind operation failed.",
    "LDAP search failed.",
    "Not used.",
    "Function not found. A required LDAP function was not found.",
    "Aborted by callback. An application told curl to abort the operation.",
    "Internal error. A function was called with a bad parameter.",
    "Not used.",
    "Interface error. A specified outgoing interface could not be used.",
    "Not used.",
    "Too many redirects. When following redirects, curl hit the maximum amount.",
    "Unknown option specified to libcurl.",
    "Malformed telnet option.",
    "",
    "The peer's SSL certificate or SSH MD5 fingerprint was not OK.",
    "The server didn't reply anything, which here is considered an error.",
    "SSL crypto engine not found.",
    "Cannot set SSL crypto engine as default.",
    "Failed sending network data.",
    "Failure in receiving network data.",
    "Not used.",
    "Problem with the local certificate.",
    "Couldn't use specified SSL cipher.",
    "Peer certificate cannot be authenticated with known CA certificates.",
    "Unrecognized transfer encoding.",
    "Invalid LDAP URL.",
    "Maximum file size exceeded.",
    "Requested FTP SSL level failed.",
    "Sending the data requires a rewind that failed.",
    "Failed to initialise SSL Engine.",
    "The user name, password, or similar was not accepted and curl failed to log in.",
    "File not found on TFTP server.",
    "Permission problem on TFTP server.",
    "Out of disk space on TFTP server.",
    "Illegal TFTP operation.",
    "Unknown TFTP transfer ID.",
    "File already exists (TFTP).",
    "No such user (TFTP).",
    "Character conversion failed.",
    "Character conversion functions required.",
    "Problem with reading the SSL CA cert.",
    "The resource referenced in the URL does not exist.",
    "An unspecified error occurred during the SSH session.",
    "Failed to shut down the SSL connection.",
    "",
    "Could not load CRL file, missing or wrong format.",
    "Issuer check failed.",
    "The FTP PRET command failed.",
    "RTSP: mismatch of CSeq numbers.",
    "RTSP: mismatch of Session Identifiers.",
    "Unable to parse FTP file list.",
    "FTP chunk callback reported error.",
    "No connection available, the session will be queued.",
};
// The assert ties the table length to the range checked in CurlErrorText: adding or dropping an
// entry would shift every later text onto the wrong code, so the build stops instead.
static_assert(std::size(CurlExitTexts) == 90, "one entry per exit code 0 to 89");

// Only slashes count here, while FolderPart also splits at ':'. A name with no slash is joined to
// the upload folder, or passed to curl as given.
bool HasFolderPart(const std::string& Path)
{
    return Path.find_first_of("/\\") != std::string::npos;
}

// The folder part of a path as given, with its trailing separator ("" for a bare name).
std::string FolderPart(const std::string& Path)
{
    // Example: "cfg/ftp.txt" gives "cfg/", so the program is looked for as "cfg/curl"; "ftp.txt"
    // gives "", so the program is looked for as "curl" relative to the current folder.
    const std::size_t at = Path.find_last_of("/\\:");
    return at == std::string::npos ? std::string() : Path.substr(0, at + 1);
}

bool IsFile(const std::string& Path)
{
    struct stat st {};
    // The path is tested after MapWindowsPath, the same mapping used for the process arguments.
    // Any stat failure, or an entry that is not a regular file, gives false.
    return ::stat(MapWindowsPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& Path)
{
    struct stat st {};
    return ::stat(MapWindowsPath(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Upload(const std::string& Folder, const std::string& File, const std::string& ConfigFile,
            std::chrono::milliseconds TimeLimit)
{
    // The folder must exist because it becomes curl's working directory below.
    if (!IsFolder(Folder))
        throw ECurlError("Ftp: Directory \"" + Folder + "\" does not exist");
    // curl is told to take the name literally (--globoff), so every name is a file to find.
    const std::string path = HasFolderPart(File) ? File : JoinPath(Folder, File);
    if (!IsFile(path))
        throw ECurlError("Ftp: File \"" + path + "\" does not exist");
    // A missing configuration is not an error and the upload is skipped. This check comes after
    // the folder and file checks, so a missing file still raises.
    if (!IsFile(ConfigFile))
        return;
    const std::string program = FolderPart(ConfigFile) + CurlProgramName;
    if (!IsFile(program))
        throw ECurlError("Ftp: File \"" + program + "\" does not exist");

    TProcessOptions options;
    options.Program = MapWindowsPath(program);
    if (!HasFolderPart(options.Program))
        options.Program = "./" + options.Program; // beside the caller, never searched on PATH
    // -q first: no other curl configuration (such as a .curlrc) is read.
    options.Args = {"-q", "--globoff", "-T", HasFolderPart(File) ? MapWindowsPath(File) : File, "-K",
                    std::filesystem::absolute(MapWindowsPath(ConfigFile)).string()};
    options.WorkDir = MapWindowsPath(Folder);
    options.TimeLimit = TimeLimit;
    const TProcessResult result = RunProcess(options);
    if (!result.Started)
        throw ECurlError("Ftp: " + result.StartErrorText);
    if (result.TimedOut) {
        // The cast truncates: the default 60000 ms gives "60 sec", and 1500 ms would give "1 sec".
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TimeLimit).count();
        throw ECurlError("Ftp: Data transfer was not completed in " + std::to_string(seconds) +
                         " sec. Terminated.");
    }
    if (result.ExitCode != 0)
        throw ECurlError("Ftp: Data transfer failed, exit code " + std::to_string(result.ExitCode) + ": " +
                         CurlErrorText(result.ExitCode));
}

} // namespace

std::string CurlErrorText(int ExitCode)
{
    // Codes below 0, codes from 90 up, and the empty entries 50 and 81 all give "Unknown error". A
    // "Not used." entry returns that text as it stands: 20 gives "Not used.", and 22 gives the
    // HTTP page text.
    if (ExitCode < 0 || ExitCode >= static_cast<int>(std::size(CurlExitTexts)) ||
        *CurlExitTexts[static_cast<std::size_t>(ExitCode)] == '\0')
        return "Unknown error";
    return CurlExitTexts[static_cast<std::size_t>(ExitCode)];
}

bool CurlConfigValid(const std::string& ConfigFile)
{
    std::string bytes;
    // An unreadable or missing file gives false, the same as a file that lacks either option.
    if (!ReadFileBytes(MapWindowsPath(ConfigFile), bytes))
        return false;
    bool url = false, user = false;
    for (const std::string& raw : SplitLines(bytes)) {
        // Lines are trimmed first, so an indented "  --url x" counts, and a line whose first
        // non-blank character is '#' is skipped.
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // rfind from position 0 is a prefix test: "--url x" and "--url=x" both count, as does any
        // longer option that begins with the same letters.
        url = url || line.rfind("--url", 0) == 0;
        user = user || line.rfind("--user", 0) == 0;
    }
    // Both options must be seen, in any order and on any lines; repeated lines change nothing.
    return url && user;
}

void CurlUpload(const std::string& Folder, const std::string& File, const std::string& ConfigFile,
                std::chrono::milliseconds TimeLimit)
{
    try {
        Upload(Folder, File, ConfigFile, TimeLimit);
    } catch (const std::exception& e) {
        // The message is logged at level 3 and the bare throw rethrows the same object, so callers
        // still catch ECurlError with its text. An exception not derived from std::exception
        // passes on unlogged.
        WriteLog(3, e.what());
        throw;
    }
}
