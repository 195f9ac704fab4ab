// Registered window messages between the suite's programs. RegisterWindowMessage hands out
// one identifier per name (case-blind, 0xC000 on, fixed for the life of the process). A
// window class receives messages on a datagram socket "<class>.msg" in the runtime folder,
// private to the user; a message travels as its registered name and two integers, so the
// identifiers need not agree between processes. Receivers read on their main thread, so a
// message is handled queued, like a posted one.
#pragma once

#include "savetarget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>

// The identifier of Name, the same for every call in the process; 0 for an empty name.
unsigned RegisterWindowMessage(std::string_view Name);
// The identifier of a name already registered; 0 when it was not.
unsigned RegisteredMessageId(std::string_view Name);
// The name registered under Msg; empty when none was.
std::string RegisteredMessageName(unsigned Msg);

// The socket of a window class; empty when there is no safe runtime folder.
std::string WindowClassSocketPath(std::string_view ClassName);

// True when a window of the class listens (a socket that is left over from an ended
// program does not count).
bool FindWindowClass(std::string_view ClassName);

// Posts a registered message to the window of the class. False when no window of the class
// listens (last error 1400) or Msg is not a registered message (last error 87).
bool PostClassMessage(std::string_view ClassName, unsigned Msg, std::int64_t WParam, std::int64_t LParam);

class TWindowClassEndpoint {
public:
    ~TWindowClassEndpoint();
    TWindowClassEndpoint(const TWindowClassEndpoint&) = delete;
    TWindowClassEndpoint& operator=(const TWindowClassEndpoint&) = delete;

    // Starts listening for the class; nullptr when another window of the class listens
    // (last error 183) or the socket cannot be made. A socket left by an ended program is
    // replaced.
    static std::unique_ptr<TWindowClassEndpoint> Listen(std::string_view ClassName);

    // The descriptor to watch for readability (non-blocking, close-on-exec).
    int Fd() const { return fd_; }

    // Takes one pending message; false when none is pending. A datagram that is not a
    // message (wrong form, numbers that do not parse, a name this process never registered)
    // is dropped and the next one is tried.
    bool Receive(unsigned& Msg, std::int64_t& WParam, std::int64_t& LParam);

private:
    TWindowClassEndpoint(int Fd, TSaveTarget Folder, std::string Name, const struct stat& Bound)
        : fd_(Fd), folder_(std::move(Folder)), name_(std::move(Name)), bound_(Bound)
    {
    }
    int fd_;
    TSaveTarget folder_; // the runtime folder, held
    std::string name_;   // the socket's name in it
    struct stat bound_;  // the socket file as bound (st_ino 0: not known)
};
