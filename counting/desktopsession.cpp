#include "desktopsession.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Env(const char* Name)
{
    const char* v = std::getenv(Name);
    return v ? std::string(v) : std::string();
}

// As Qt reads its own arguments: "-platform NAME", also with two dashes.
bool ArgumentsChoosePlatform(int Argc, char** Argv)
{
    for (int i = 1; i + 1 < Argc; ++i) {
        if (!Argv[i])
            continue;
        const std::string_view a = Argv[i];
        if (a == "-platform" || a == "--platform")
            return true;
    }
    return false;
}

// The X display answers when a connection to it can be made, as Qt's own platform makes it
// (the library is the one Qt's platform loads; without it there is no X display for Qt).
bool XDisplayAnswers(const std::string& Name)
{
    void* lib = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!lib)
        return false;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    const auto connect = reinterpret_cast<TConnect>(::dlsym(lib, "xcb_connect"));
    const auto hasError = reinterpret_cast<THasError>(::dlsym(lib, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(lib, "xcb_disconnect"));
    bool answers = false;
    if (connect && hasError && disconnect) {
        void* c = connect(Name.c_str(), nullptr);
        answers = c && hasError(c) == 0;
        if (c)
            disconnect(c);
    }
    ::dlclose(lib);
    return answers;
}

// A Wayland display answers when its socket (a path, or a name in XDG_RUNTIME_DIR) takes a
// connection.
bool WaylandDisplayAnswers(const std::string& Name)
{
    std::string path = Name;
    if (path.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + Name;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return answers;
}

// Messages Qt gives while the application object is made: held until it stands.
struct THeldMessage {
    QtMsgType Type;
    std::string File, Function, Category;
    int Line;
    QString Text;
};

// The platform may start a thread of its own while the application object is made.
std::mutex g_heldLock;
TDesktopStart* g_armed = nullptr;
std::vector<THeldMessage> g_held;

void HoldMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
{
    const std::lock_guard<std::mutex> lock(g_heldLock);
    if (Type == QtFatalMsg && g_armed) {
        // Qt aborts once this returns: the program ends here instead, with its line.
        const std::string line = g_armed->FailedLine() + "\n";
        if (g_armed->OnFailed)
            g_armed->OnFailed(g_armed->FailedText());
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    g_held.push_back({Type, Context.file ? Context.file : "", Context.function ? Context.function : "",
                      Context.category ? Context.category : "", Context.line, Text});
}

} // namespace

TDesktopSession ProbeDesktopSession(int Argc, char** Argv)
{
    if (!Env("QT_QPA_PLATFORM").empty() || ArgumentsChoosePlatform(Argc, Argv))
        return TDesktopSession::Chosen;
    const std::string x = Env("DISPLAY");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty())
        return TDesktopSession::Unset;
    if ((!x.empty() && XDisplayAnswers(x)) || (!wayland.empty() && WaylandDisplayAnswers(wayland)))
        return TDesktopSession::Reachable;
    return TDesktopSession::Unreachable;
}

TDesktopStart::TDesktopStart(std::string Program, TDesktopNeed Need, int Argc, char** Argv, std::string Hint)
    : Program_(std::move(Program)), Hint_(std::move(Hint))
{
    FailedText_ = Text("no display could be opened");
    std::string reason;
    switch (ProbeDesktopSession(Argc, Argv)) {
    case TDesktopSession::Chosen:
    case TDesktopSession::Reachable:
        return;
    case TDesktopSession::Unset:
        reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        break;
    case TDesktopSession::Unreachable: {
        std::string names;
        for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const std::string v = Env(var);
            if (v.empty())
                continue;
            names += (names.empty() ? "" : ", ") + std::string(var) + "=" + v;
        }
        reason = "the display cannot be reached: " + names;
        break;
    }
    }
    if (Need == TDesktopNeed::Unattended)
        Offscreen_ = true;
    else
        Refusal_ = Program_ + ": " + Text(reason);
}

TDesktopStart::~TDesktopStart()
{
    if (Armed_)
        AfterApplication();
}

std::string TDesktopStart::Text(const std::string& Reason) const
{
    std::string text = "a desktop session is needed (" + Reason + ")";
    if (!Hint_.empty())
        text += "; " + Hint_;
    return text;
}

int TDesktopStart::Refuse() const
{
    std::fprintf(stderr, "%s\n", Refusal_.c_str());
    return 1;
}

void TDesktopStart::BeforeApplication()
{
    if (Armed_ || g_armed)
        return;
    if (Offscreen_ && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        PlatformSet_ = true;
    }
    {
        const std::lock_guard<std::mutex> lock(g_heldLock);
        g_held.clear();
        g_armed = this;
    }
    Armed_ = true;
    Previous_ = qInstallMessageHandler(HoldMessage);
}

void TDesktopStart::AfterApplication()
{
    if (!Armed_)
        return;
    Armed_ = false;
    qInstallMessageHandler(Previous_);
    // The programs this one starts see the environment it was given.
    if (PlatformSet_) {
        qunsetenv("QT_QPA_PLATFORM");
        PlatformSet_ = false;
    }
    std::vector<THeldMessage> held;
    {
        const std::lock_guard<std::mutex> lock(g_heldLock);
        g_armed = nullptr;
        held.swap(g_held);
    }
    for (const THeldMessage& m : held) {
        const QMessageLogContext context(m.File.empty() ? nullptr : m.File.c_str(), m.Line,
                                         m.Function.empty() ? nullptr : m.Function.c_str(),
                                         m.Category.empty() ? nullptr : m.Category.c_str());
        qt_message_output(m.Type, context, m.Text);
    }
}
