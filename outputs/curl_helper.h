// Upload of one file by FTP through the curl command-line program that lies beside its
// configuration file ("ftp_dotsoft.txt" in the reporting program's folder). curl takes the
// destination and the log-in from that file (-K), so no password ever appears on a command
// line, and it is run from an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

// An upload failed; the message begins with "Ftp: ".
class ECurlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The upload program, looked for in the folder of the configuration file.
inline constexpr const char* CurlProgramName = "curl";
constexpr std::chrono::milliseconds CurlTimeLimit{60000};

// The text of a curl exit code; "Unknown error" for a code curl does not document.
std::string CurlErrorText(int ExitCode);

// True when the configuration file exists and, among its non-empty lines that do not begin
// with '#', one begins with "--url" and one with "--user".
bool CurlConfigValid(const std::string& ConfigFile);

// Uploads File (a bare name is taken in Folder) with "-T File -K ConfigFile", Folder being
// the current folder of the upload. Does nothing when the configuration file does not exist.
// Raises ECurlError when the folder, the file or the program is missing, when the program
// cannot be started, when it runs longer than TimeLimit (it is then killed) or ends with an
// exit code other than 0; the error is also written to the debug log. The file name is
// taken literally (curl's [] and {} patterns are switched off) and curl reads no
// configuration but ConfigFile.
void CurlUpload(const std::string& Folder, const std::string& File, const std::string& ConfigFile,
                std::chrono::milliseconds TimeLimit = CurlTimeLimit);
