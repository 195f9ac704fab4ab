#include "desktopsession.h"

#include "debuglog.h"

#include <QGuiApplication>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cstddef>
#include <fcntl.h>
#include <linux/tcp.h>
#include <mutex>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace {

// Set by a run that starts again because its display did not answer: it begins again on the
// offscreen platform. The programs it starts do not see it.
constexpr const char* RestartedVar = "ZIV_DISPLAY_DID_NOT_ANSWER";
// How many times the display could not be opened before this run began.
constexpr const char* TriesVar = "ZIV_DISPLAY_TRIES";
// The debug log's lines the runs before this one in the process wrote: not written again.
constexpr const char* SaidVar = "ZIV_LOG_SAID";

// Each text in hexadecimal, separated by commas: any byte goes through the environment.
std::string EncodeTexts(const std::vector<std::string>& Texts)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        if (i > 0)
            out += ',';
        for (const unsigned char c : Texts[i]) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> DecodeTexts(const std::string& Encoded)
{
    std::vector<std::string> texts;
    if (Encoded.empty())
        return texts;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    texts.emplace_back();
    for (std::size_t i = 0; i < Encoded.size(); ++i) {
        if (Encoded[i] == ',') {
            texts.emplace_back();
        } else if (i + 1 < Encoded.size() && digit(Encoded[i]) >= 0 && digit(Encoded[i + 1]) >= 0) {
            texts.back() += static_cast<char>(digit(Encoded[i]) << 4 | digit(Encoded[i + 1]));
            ++i;
        } else {
            return {}; // not ours
        }
    }
    return texts;
}

std::string Env(const char* Name)
{
    const char* v = std::getenv(Name);
    return v ? std::string(v) : std::string();
}

// As Qt reads its own arguments: "-platform NAME", also with two dashes; the argument wins
// over QT_QPA_PLATFORM. Empty when no platform is chosen.
std::string ChosenPlatform(int Argc, char** Argv)
{
    for (int i = 1; i + 1 < Argc; ++i) {
        if (!Argv[i])
            continue;
        const std::string_view a = Argv[i];
        if ((a == "-platform" || a == "--platform") && Argv[i + 1])
            return Argv[i + 1];
    }
    return Env("QT_QPA_PLATFORM");
}

// Platforms that open no display: nothing to wait for.
bool NeedsNoDisplay(const std::string& Platforms)
{
    std::size_t start = 0;
    while (start <= Platforms.size()) {
        std::size_t end = Platforms.find(';', start);
        if (end == std::string::npos)
            end = Platforms.size();
        const std::string entry = Platforms.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name != "offscreen" && name != "minimal")
            return false;
        start = end + 1;
    }
    return true;
}

// The display platforms in the order Qt takes them (a Wayland session prefers its own), then
// the one that needs no display.
QByteArray PlatformsThenOffscreen()
{
    if (Env("XDG_SESSION_TYPE") == "wayland")
        return "wayland;xcb;offscreen";
    return "xcb;wayland;offscreen";
}

// "DISPLAY=:1, WAYLAND_DISPLAY=wayland-0", the variables that are set.
std::string NamedDisplays()
{
    std::string names;
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const std::string v = Env(var);
        if (!v.empty())
            names += (names.empty() ? "" : ", ") + std::string(var) + "=" + v;
    }
    return names;
}

// An X display that may be there all the same when Qt could not open it: a local one whose
// socket is in its place, or one reached over the network. Nothing is connected to.
bool XDisplayMayBeThere()
{
    const std::string display = Env("DISPLAY");
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    return !number.empty() && ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

std::vector<int> OpenDescriptors()
{
    std::vector<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return fds;
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own)
            fds.push_back(fd);
    }
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// What the displays reached over the network (a forwarded one among them) have said since the
// program began, in bytes: while it grows, such a display is slow, not gone. (A local
// display's socket keeps no such count.)
unsigned long long BytesFromTheNetwork(const std::vector<int>& OpenAtStart)
{
    unsigned long long bytes = 0;
    for (const int fd : OpenDescriptors()) {
        if (std::binary_search(OpenAtStart.begin(), OpenAtStart.end(), fd))
            continue;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
            bytes += info.tcpi_bytes_received;
    }
    return bytes;
}

void WriteLine(const std::string& Text)
{
    const std::string line = Text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// Messages Qt gives while the application object is made: held until it stands.
struct THeldMessage {
    QtMsgType Type;
    std::string File, Function, Category;
    int Line;
    QString Text;
};

// The platform may start a thread of its own while the application object is made, and the
// watchdog is a thread: one lock for what they share.
std::mutex g_lock;
std::condition_variable g_standing;
bool g_stands = false;
TDesktopStart* g_armed = nullptr;
std::vector<THeldMessage> g_held;

} // namespace

void HoldQtMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
{
    const std::lock_guard<std::mutex> lock(g_lock);
    if (Type == QtFatalMsg && g_armed) {
        // Qt aborts once this returns: the program starts again or ends here, with its line.
        if (g_armed->MayTryAgain_)
            g_armed->TryAgain();
        if (g_armed->OnFailed)
            g_armed->OnFailed(g_armed->FailedText());
        WriteLine(g_armed->FailedLine());
        ::_exit(1);
    }
    g_held.push_back({Type, Context.file ? Context.file : "", Context.function ? Context.function : "",
                      Context.category ? Context.category : "", Context.line, Text});
}

TDesktopSession DesktopSessionOf(int Argc, char** Argv)
{
    if (!ChosenPlatform(Argc, Argv).empty())
        return TDesktopSession::Chosen;
    if (Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty())
        return TDesktopSession::Unset;
    return TDesktopSession::Named;
}

TDesktopStart::TDesktopStart(std::string Program, TDesktopNeed Need, int Argc, char** Argv, std::string Hint)
    : Program_(std::move(Program)), Hint_(std::move(Hint))
{
    for (int i = 0; i < Argc && Argv[i]; ++i)
        Args_.emplace_back(Argv[i]);
    OpenAtStart_ = OpenDescriptors();
    const bool restarted = !Env(RestartedVar).empty();
    Tries_ = std::max(0, std::atoi(Env(TriesVar).c_str()));
    AlreadySaid(DecodeTexts(Env(SaidVar)));
    qunsetenv(RestartedVar);
    qunsetenv(TriesVar);
    qunsetenv(SaidVar);
    const std::string names = NamedDisplays();
    const std::string named = names.empty() ? std::string() : ": " + names;
    FailedText_ = Text("no display could be opened" + named);
    SilentText_ = Text("the display does not answer" + named);

    const TDesktopSession session = DesktopSessionOf(Argc, Argv);
    if (Need == TDesktopNeed::Unattended && restarted && session != TDesktopSession::Chosen) {
        Offscreen_ = true;
        return;
    }
    switch (session) {
    case TDesktopSession::Chosen:
        Watched_ = !NeedsNoDisplay(ChosenPlatform(Argc, Argv));
        MayTryAgain_ = Watched_ && Tries_ + 1 < DisplayTries && XDisplayMayBeThere();
        KeepSaidLines(MayTryAgain_);
        return;
    case TDesktopSession::Named:
        Watched_ = true;
        Fallback_ = Need == TDesktopNeed::Unattended;
        MayTryAgain_ = !Fallback_ && Tries_ + 1 < DisplayTries && XDisplayMayBeThere();
        // What this run writes up to its start again is not written again by the new run.
        KeepSaidLines(Fallback_ || MayTryAgain_);
        return;
    case TDesktopSession::Unset:
        if (Need == TDesktopNeed::Unattended)
            Offscreen_ = true;
        else
            Refusal_ = Program_ + ": " + Text("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return;
    }
}

TDesktopStart::~TDesktopStart()
{
    if (Armed_)
        AfterApplication();
    WorkBegins();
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
    if ((Offscreen_ || Fallback_) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", Offscreen_ ? QByteArray("offscreen") : PlatformsThenOffscreen());
        PlatformSet_ = true;
    }
    Fallback_ = Fallback_ && PlatformSet_;
    if (Fallback_) {
        // Made now: the watchdog takes no part of what the main thread may be changing.
        RestartEnv_.clear();
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
                RestartEnv_.emplace_back(*e);
        RestartEnv_.push_back(std::string(RestartedVar) + "=1");
    }
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        g_held.clear();
        g_armed = this;
        g_stands = false;
    }
    Armed_ = true;
    Previous_ = qInstallMessageHandler(HoldQtMessage);
    if (Watched_ && !Offscreen_) {
        Watchdog_ = std::thread([this] {
            // The run that goes on unseen waits on no display past AnswerTime, however it
            // answers. Any other gives a display up after AnswerTime without a word from it (a
            // frozen one is given up so, even after it began to answer), or after
            // SlowDisplayTime in all.
            const auto start = std::chrono::steady_clock::now();
            auto lastWord = start;
            unsigned long long said = 0;
            std::unique_lock<std::mutex> lock(g_lock);
            while (!g_standing.wait_for(lock, CheckEvery, [] { return g_stands; })) {
                const auto now = std::chrono::steady_clock::now();
                if (!Fallback_) {
                    const unsigned long long bytes = BytesFromTheNetwork(OpenAtStart_);
                    if (bytes > said) {
                        said = bytes;
                        lastWord = now;
                    }
                }
                if (now - lastWord >= AnswerTime || now - start >= SlowDisplayTime)
                    GiveUp();
            }
        });
    }
}

void TDesktopStart::GiveUp()
{
    if (Fallback_)
        RestartUnseen();
    // Qt's warnings held meanwhile are about the display that did not answer.
    if (OnFailed)
        OnFailed(SilentText_);
    WriteLine(Program_ + ": " + SilentText_);
    ::_exit(1);
}

void TDesktopStart::RestartUnseen()
{
    Restart(RestartEnv_);
}

void TDesktopStart::TryAgain()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(TriesVar) + "=" + std::to_string(Tries_ + 1));
    std::this_thread::sleep_for(TryPause);
    Restart(env);
}

void TDesktopStart::Restart(std::vector<std::string>& Env)
{
    // What this run opened since the program began (the connection to the display, a
    // single-instance lock) is not handed on to the run that replaces it.
    for (const int fd : OpenDescriptors())
        if (fd > STDERR_FILENO && !std::binary_search(OpenAtStart_.begin(), OpenAtStart_.end(), fd))
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::vector<char*> argv, envp;
    for (std::string& a : Args_)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : Env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The same process goes on: whoever waits for it gets the exit code of the new run. What
    // this run wrote to the debug log is not written again by the new one: no line is
    // written between the look at it and the start again.
    WithSaidLines([&](const std::vector<std::string>& Said) {
        std::string said = std::string(SaidVar) + "=" + EncodeTexts(Said);
        if (!Said.empty())
            envp.insert(envp.end() - 1, said.data());
        ::execve("/proc/self/exe", argv.data(), envp.data());
    });
}

void TDesktopStart::WorkBegins()
{
    StopWatching();
    EndSaidLines();
}

void TDesktopStart::StopWatching()
{
    if (Watchdog_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(g_lock);
            g_stands = true;
        }
        g_standing.notify_all();
        Watchdog_.join();
    }
    // Nothing starts this run again from here on.
    KeepSaidLines(false);
}

void TDesktopStart::AfterApplication()
{
    if (!Armed_)
        return;
    Armed_ = false;
    // The display's platforms were tried first: which one Qt took tells whether it is there.
    const bool unseen = PlatformSet_ && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
                        QGuiApplication::platformName() == QLatin1String("offscreen");
    if (unseen)
        Offscreen_ = true;
    // The run that would go on unseen is watched on until its work begins: its display may
    // still freeze while its window comes up.
    if (!Fallback_ || unseen)
        StopWatching();
    qInstallMessageHandler(Previous_);
    // The programs this one starts see the environment it was given.
    if (PlatformSet_) {
        qunsetenv("QT_QPA_PLATFORM");
        PlatformSet_ = false;
    }
    std::vector<THeldMessage> held;
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        g_armed = nullptr;
        held.swap(g_held);
    }
    for (const THeldMessage& m : held) {
        // A run that goes on unseen does not speak of the displays it could not use.
        if (unseen && Fallback_ && m.Category.rfind("qt.qpa.", 0) == 0)
            continue;
        const QMessageLogContext context(m.File.empty() ? nullptr : m.File.c_str(), m.Line,
                                         m.Function.empty() ? nullptr : m.Function.c_str(),
                                         m.Category.empty() ? nullptr : m.Category.c_str());
        qt_message_output(m.Type, context, m.Text);
    }
}
