// The Firebird services interface (the services manager of a server, reached over TCP as
// "host:service_mgr"): server version, the users of the security database, restore from a
// backup file, database shutdown and bring online. Passwords travel only inside the
// services parameter block, never on a command line and never in a message.
// Errors raise EFbError with the server's text and its first Firebird error code.
#pragma once

#include "fbclient.h"

#include <functional>
#include <string>
#include <vector>

class TFbService {
public:
    TFbService() = default;
    ~TFbService();
    TFbService(const TFbService&) = delete;
    TFbService& operator=(const TFbService&) = delete;

    // Connects to the services manager of Server with that login; raises EFbError.
    void Attach(const std::string& Server, const std::string& UserName, const std::string& Password);
    void Detach() noexcept;
    bool Attached() const { return handle_ != 0; }

    // Server properties: the version text and the implementation text.
    void GetServerVersion(std::string& Version, std::string& Implementation);

    // Security: the names of the users the server knows.
    std::vector<std::string> ListUsers();
    void AddUser(const std::string& UserName, const std::string& Password);

    // Restore of BackupFile into a new database DatabaseFile (replacing one that exists),
    // with that page size; each line of the verbose output goes to OnLine when given.
    // Returns when the restore has ended; its error is raised.
    void Restore(const std::string& BackupFile, const std::string& DatabaseFile, int PageSize,
                 const std::function<void(const std::string&)>& OnLine);

    // Configuration: forced full shutdown of the database without waiting for its users,
    // and bringing it back online (normal mode).
    void ShutdownDatabase(const std::string& DatabaseFile);
    void BringOnline(const std::string& DatabaseFile);

private:
    // Starts an action and waits for its end, handing each output line to OnLine.
    void Run(const std::string& Request, const std::function<void(const std::string&)>& OnLine);

    unsigned int handle_ = 0;
};

// The user name as the server keeps it: Firebird folds a name that is a plain identifier
// (letters, digits, '_' and '$', starting with a letter) to upper case; any other name is
// kept as written.
std::string FbUserNameAsStored(const std::string& UserName);
