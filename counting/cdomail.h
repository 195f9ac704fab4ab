// Mail with one file attached, sent over SMTP through libcurl. The machine's
// mail settings (server, port, TLS, login, default sender) come from one
// configuration file, so callers only give the message itself.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// Any failure to build or send a mail: refused input, unreadable attachment, no
// server configured, connection or server refusal. The message says which; it
// never holds a password.
class ECdoMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TCdoTls {
    None, // plain SMTP
    StartTls, // STARTTLS required; the server's certificate is verified
    Implicit, // TLS from the first byte (smtps); certificate verified too
};

// The machine's mail settings. Keys of the file, one "key=value" a line ('#' or
// ';' start a comment, "[section]" lines are ignored, keys case-blind):
//   smtpserver, smtpserverport (default 25), smtpusessl ("0"/"false"/"none",
//   "1"/"true"/"starttls", "ssl"/"smtps"), sendusername, sendpassword,
//   sendemailaddress (sender used when a mail has none), smtpconnectiontimeout
//   (seconds, default 30: limit for connecting and for any silence of the
//   server).
struct TCdoConfiguration {
    std::string SmtpServer;
    int SmtpServerPort = 25;
    TCdoTls UseSsl = TCdoTls::None;
    std::string SendUserName;
    std::string SendPassword;
    std::string SendEmailAddress;
    int ConnectionTimeout = 30;
};

// Path of the machine's mail settings: environment ZIV_CDO_CONFIG, else
// "/etc/zivsuite/cdo.conf".
std::string CdoConfigurationPath();

// Reads the settings file. A missing file gives the defaults (no server:
// sending then fails with a clear error); an unreadable file or a bad value
// throws ECdoMailError.
TCdoConfiguration LoadCdoConfiguration(const std::string& path);

// Sends Body (Windows-1252 text) to To with Subject, From as sender, and the
// file Attachment (a Linux or Windows-shaped path, see MapWindowsPath) attached,
// under its name on disk, when it is not empty; uses the machine's settings
// (LoadCdoConfiguration of CdoConfigurationPath()). An empty From takes the
// configured default sender. To may list several addresses separated by ',' or
// ';', each "addr" or "Name <addr>". Throws ECdoMailError on any failure;
// nothing is sent when the input is refused.
void SendCdoMail(const std::string& To, const std::string& From, const std::string& Subject, const std::string& Body,
    const std::string& Attachment);

// The same with the settings given.
void SendCdoMail(const TCdoConfiguration& Config, const std::string& To, const std::string& From,
    const std::string& Subject, const std::string& Body, const std::string& Attachment);

// One mailbox of an address header: display name (may be empty) and address.
struct TMailbox {
    std::string Name;
    std::string Address;
};

// Splits an address list ("a@x; Name <b@y>, \"Last, First\" <c@z>") into
// mailboxes. Throws ECdoMailError on CR, LF or other control characters, an
// empty address or a malformed "<...>".
std::vector<TMailbox> ParseMailboxList(const std::string& List);

// The whole message as sent (headers, CR LF line ends, MIME parts).
// AttachmentName is the file name shown to the reader; AttachmentData its bytes
// (ignored when AttachmentName is empty). Date and Message-ID come from the
// suite's clock and a random part.
std::string BuildCdoMessage(const TMailbox& From, const std::vector<TMailbox>& To, const std::string& Subject,
    const std::string& Body, const std::string& AttachmentName, const std::string& AttachmentData);
