// The small data module of the database test: one connection with a read transaction and a
// read query, a login set by the caller, and the runner of the user script.
#pragma once

#include "fbclient.h"

#include <string>

class TDmZarnTest {
public:
    TDmZarnTest();
    ~TDmZarnTest();
    TDmZarnTest(const TDmZarnTest&) = delete;
    TDmZarnTest& operator=(const TDmZarnTest&) = delete;

    // Sent at the next connect.
    std::string UserName;
    std::string Password;

    TFbDatabase ZarnDatabase;
    TFbTransaction ZarnTransRead; // read committed, record versions, no wait
    TFbQuery QryRead;

    // "host:path".
    void SetDatabaseName(const std::string& Name);
    // Connects with "user_name=" UserName and "password=" Password, or disconnects (rolling
    // back what is open); a refusal of the server raises EFbError.
    void SetConnected(bool Value);
    bool IsConnected() const { return ZarnDatabase.Connected(); }

    // Runs a script of one statement per line: blanks around each line removed, one final
    // ';' dropped, empty lines passed over; all in one transaction, committed at the end and
    // rolled back (the error raised again) when a statement fails. The statements are sent
    // as they stand: the script comes with the installation, not from the user.
    void RunScript(const std::string& FileName);
};
