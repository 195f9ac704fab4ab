// Requests of the VM4 concentrator protocol: one object per command, which builds its
// frame once and checks and interprets the device's one-line answer. Everything here works
// on bytes only; sending and reading belong to the polling thread (see cntthread.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A failed exchange; the message becomes the request's ErrorText.
class ERequestError : public std::runtime_error {
public:
    explicit ERequestError(const std::string& message) : std::runtime_error(message) {}
};

// Ends the checking of an answer without an error text (the device's "N22" refusal).
class ERequestErrorSilent : public ERequestError {
public:
    ERequestErrorSilent() : ERequestError(std::string()) {}
};

// Texts of the string table used by the answer checks.
namespace ZivRequestText {
inline constexpr const char* WrongAnswer = "Wrong answer ";
inline constexpr const char* PowerBreakdown = "Power breakdown detected";
inline constexpr const char* UnknownCommand = "Unknown command ";
inline constexpr const char* BadCS = "Bad CS ";
inline constexpr const char* ParamCountWrong = "Number of parameters wrong ";
inline constexpr const char* UnknownError = "Unknown error ";
} // namespace ZivRequestText

// One exchange with a device: a command frame and the outcome of its last answer.
class TRequest {
public:
    explicit TRequest(int index); // Index, Timeout 0, Rebuild false, OneShot false
    virtual ~TRequest() = default;
    TRequest(const TRequest&) = delete;
    TRequest& operator=(const TRequest&) = delete;

    int Index = 0;             // channel 0..63, 0 for whole-device requests
    std::uint32_t Timeout = 0; // ms; 0: the deadline follows from the frame size
    bool Rebuild = false;      // BuildCommand again before every send
    std::string ErrorText;     // empty after a successful exchange
    bool OneShot = false;      // removed and freed after its first exchange
    std::string RawAnswer;     // the answer as read, with its CR
    std::string Command;       // the complete frame to send
    std::string CommandText;   // Command without its CR
    std::string AnswerText;    // RawAnswer without any CR
    std::int32_t Value = 0;    // counter result
    std::string Data;          // alarm result; kept from the last successful alarm answer
    // True only when the last answer was accepted and interpreted. A silent refusal leaves
    // ErrorText empty but Answered false: the device gave no value, Value 0 is no count.
    bool Answered = false;

    // Checks and interprets one answer; never raises for a bad answer: the outcome is
    // ErrorText, Answered, Value and Data.
    void ProcessAnswer(const std::string& answer);

    // Milliseconds within which the whole answer must have arrived.
    virtual std::uint32_t AnswerTimeout() const;

    virtual void ParseAnswer(const std::string& payload) = 0;
    // Verifies the answer's framing and returns its payload; the base takes it as it stands.
    virtual std::string CheckFrame(const std::string& answer);
    // Printable form of a command or answer.
    virtual std::string DisplayText(const std::string& text);
    // Fills Command, CommandText (and the size hint of the protocol).
    virtual void BuildCommand() = 0;
};

// Request of the VM4 protocol: ">" + command text + checksum + CR; answers "A" + payload +
// checksum + CR, or "N" + a two-character refusal code.
class TZivRequest : public TRequest {
public:
    explicit TZivRequest(int index);

    char AckChar = 'A';
    char NakChar = 'N';
    std::int32_t SizeHint = 0; // expected answer size; lengthens the default deadline

    std::string CheckFrame(const std::string& answer) override;
    std::string DisplayText(const std::string& text) override;
    std::uint32_t AnswerTimeout() const override;

    // Two upper-case hex digits: the sum of the byte values of the first count characters
    // of text (all of it when count is 0 or beyond its length), modulo 256.
    static std::string FrameChecksum(const std::string& text, int count = 0);

protected:
    // Frames a command text; used by BuildCommand of every command class.
    void SetCommand(const std::string& commandText, std::int32_t sizeHint);
};

// Count of entries through a door: "01W" + door.
class TZivEnterRequest final : public TZivRequest {
public:
    TZivEnterRequest(int index, int door);
    int Door = 0;
    void BuildCommand() override;
    void ParseAnswer(const std::string& payload) override;
};

// Count of exits through a door: "01w" + door.
class TZivExitRequest final : public TZivRequest {
public:
    TZivExitRequest(int index, int door);
    int Door = 0;
    void BuildCommand() override;
    void ParseAnswer(const std::string& payload) override;
};

// Device reset: "01Y", answered by an empty payload; sent once.
class TZivResetRequest final : public TZivRequest {
public:
    explicit TZivResetRequest(int index = 0);
    void BuildCommand() override;
    void ParseAnswer(const std::string& payload) override;
};

// Alarm states: "01S", one character per channel, '0' meaning no alarm.
class TZivAlarmRequest final : public TZivRequest {
public:
    explicit TZivAlarmRequest(int index = 0);
    void BuildCommand() override;
    void ParseAnswer(const std::string& payload) override;
};

// Reads a counter payload as a hexadecimal number of at most 8 digits (32 bits, as the
// device counts wrap); anything else raises std::invalid_argument naming the text.
std::int32_t ZivHexToInt(const std::string& payload);

// Takes the first complete answer (up to and including its first CR) out of the bytes
// received so far; the rest stays in pending. Nothing when no CR has arrived yet.
std::optional<std::string> TakeAnswer(std::string& pending);

// Owning list of requests handed out in cyclic order.
class TRequestList {
public:
    TRequestList() = default;
    TRequestList(const TRequestList&) = delete;
    TRequestList& operator=(const TRequestList&) = delete;

    TRequest* Add(std::unique_ptr<TRequest> request);
    // Takes the request out and frees it; a request not in the list is left alone.
    void Remove(TRequest* request);
    void Clear();
    void ResetCursor(); // the next Next returns the first request
    TRequest* Next();   // nullptr when empty
    int Count() const { return static_cast<int>(items_.size()); }
    TRequest* Items(int i) const { return items_.at(static_cast<std::size_t>(i)).get(); }
    int Cursor() const { return cursor_; }

private:
    std::vector<std::unique_ptr<TRequest>> items_;
    int cursor_ = -1;
};
