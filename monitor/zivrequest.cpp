/*
 * Frames, checks and parses the ZIV exchanges and keeps the rotating list of requests a polling
 * thread works through. Each request builds its Command through SetCommand, which adds a '>', a
 * checksum and a CR. It builds it again when the thread sees Rebuild. The thread writes the
 * command, reads up to a CR and calls ProcessAnswer. ProcessAnswer keeps the raw and display text,
 * runs CheckFrame to strip the acknowledgement, turn a negative one into an error and verify the
 * checksum, then hands the payload to the subclass's ParseAnswer. TRequestList hands requests out
 * in turn through a cursor that stays in place when requests are removed.
 */
#include "zivrequest.h"

#include "syserror.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr char CR = '\r';

// Copies text without any CR, wherever it stands; used for CommandText and for the answer text
// kept with a request.
std::string WithoutCR(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != CR)
            out += c;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TRequest

TRequest::TRequest(int index) : Index(index) {}

std::uint32_t TRequest::AnswerTimeout() const
{
    // A request with no timeout of its own waits 4000 ms for its answer.
    return Timeout > 0 ? Timeout : 4000;
}

std::string TRequest::CheckFrame(const std::string& answer)
{
    return answer;
}

std::string TRequest::DisplayText(const std::string& text)
{
    return text;
}

void TRequest::ProcessAnswer(const std::string& answer)
{
    // Everything the previous exchange left is cleared first, so a failed parse leaves no stale
    // Value or error text; Answered becomes true only when both the frame check and the parse
    // succeed.
    ErrorText.clear();
    Value = 0;
    Answered = false;
    RawAnswer = answer;
    AnswerText = DisplayText(RawAnswer);
    try {
        ParseAnswer(CheckFrame(RawAnswer));
        Answered = true;
    } catch (const ERequestErrorSilent&) {
        // A refusal without meaning for the user: no error, and no value either.
        Value = 0;
    } catch (const ERequestError& e) {
        ErrorText = e.what();
        Value = 0;
    } catch (const std::exception& e) {
        ErrorText = e.what();
        // Other failures also carry the system's last error when one is set.
        if (const std::uint32_t code = GetLastError(); code != 0)
            ErrorText += " (" + std::to_string(code) + ") - " + SysErrorText(code);
        Value = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// TZivRequest

TZivRequest::TZivRequest(int index) : TRequest(index) {}

std::string TZivRequest::FrameChecksum(const std::string& text, int count)
{
    std::size_t n = text.size();
    if (count > 0 && static_cast<std::size_t>(count) < n)
        n = static_cast<std::size_t>(count);
    // Sums the first count bytes (all of them when count is 0, negative or too large), keeps the
    // low byte and writes it as two upper-case hex digits: "01S" is 0x30+0x31+0x53 = 0xB4, giving
    // "B4".
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned char>(text[i]);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", sum & 0xFFu);
    return buf;
}

void TZivRequest::SetCommand(const std::string& commandText, std::int32_t sizeHint)
{
    // The checksum covers the text only, not the '>': "01S" becomes ">01SB4" followed by CR.
    Command = ">" + commandText + FrameChecksum(commandText) + CR;
    CommandText = WithoutCR(Command);
    SizeHint = sizeHint;
}

std::string TZivRequest::DisplayText(const std::string& text)
{
    return WithoutCR(text);
}

std::uint32_t TZivRequest::AnswerTimeout() const
{
    if (Timeout > 0)
        return Timeout;
    // Larger expected answers get more time, 10 ms per hint unit over 4000 ms: a hint of 8 waits
    // 4080 ms, and a negative hint counts as 0.
    return static_cast<std::uint32_t>(std::max(SizeHint, 0)) * 10u + 4000u;
}

std::string TZivRequest::CheckFrame(const std::string& answer)
{
    using namespace ZivRequestText;
    if (answer.empty())
        throw ERequestError(WrongAnswer);

    std::string work;
    // An acknowledged frame loses its first character; a frame that starts with neither mark is
    // checked whole.
    if (answer[0] == AckChar) {
        work = answer.substr(1);
    } else if (answer[0] == NakChar) {
        // A negative acknowledgement must carry a two-character code; each known code becomes its
        // own error, "22" a silent refusal, and any other code an unknown error.
        if (answer.size() < 3)
            throw ERequestError(WrongAnswer + AnswerText);
        const std::string code = answer.substr(1, 2);
        if (code == "00")
            throw ERequestError(PowerBreakdown);
        if (code == "01")
            throw ERequestError(UnknownCommand + CommandText);
        if (code == "02")
            throw ERequestError(BadCS + CommandText);
        if (code == "21")
            throw ERequestError(ParamCountWrong + CommandText);
        if (code == "22")
            throw ERequestErrorSilent();
        throw ERequestError(UnknownError + AnswerText);
    } else {
        work = answer;
    }

    if (!work.empty() && work.back() == CR)
        work.pop_back();
    // Two characters or fewer cannot hold both a payload and a checksum, so they are returned
    // unchecked; a bare acknowledgement thus yields the empty payload the reset request expects.
    if (work.size() <= 2)
        return work;

    // Verify the checksum of the payload (upper-case hex, as the device sends it).
    const std::string payload = work.substr(0, work.size() - 2);
    // The last two characters must equal the checksum of what precedes them; only the part before
    // them goes on to ParseAnswer.
    if (work.compare(work.size() - 2, 2, FrameChecksum(payload)) != 0)
        throw ERequestError(BadCS + AnswerText);
    return payload;
}

// ---------------------------------------------------------------------------------------------
// Command classes

std::int32_t ZivHexToInt(const std::string& payload)
{
    auto invalid = [&] { return std::invalid_argument("'" + payload + "' is not a valid integer value"); };
    // Takes 1 to 8 hex digits in either case; anything else throws invalid_argument, which
    // ProcessAnswer reports with its message.
    if (payload.empty() || payload.size() > 8)
        throw invalid();
    std::uint32_t v = 0;
    for (char c : payload) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else
            throw invalid();
        v = (v << 4) | d;
    }
    // The 32 bits are taken as signed: "1A" gives 26, "FFFFFFFF" gives -1.
    return static_cast<std::int32_t>(v);
}

TZivEnterRequest::TZivEnterRequest(int index, int door) : TZivRequest(index), Door(door)
{
    BuildCommand();
}

void TZivEnterRequest::BuildCommand()
{
    // Enter and exit commands differ only in the case of the letter before the door number; door 3
    // gives "01W3".
    SetCommand("01W" + std::to_string(Door), 8);
}

void TZivEnterRequest::ParseAnswer(const std::string& payload)
{
    Value = ZivHexToInt(payload);
}

TZivExitRequest::TZivExitRequest(int index, int door) : TZivRequest(index), Door(door)
{
    BuildCommand();
}

void TZivExitRequest::BuildCommand()
{
    SetCommand("01w" + std::to_string(Door), 8);
}

void TZivExitRequest::ParseAnswer(const std::string& payload)
{
    Value = ZivHexToInt(payload);
}

TZivResetRequest::TZivResetRequest(int index) : TZivRequest(index)
{
    // A reset waits 8000 ms whatever its size hint, and OneShot makes the thread remove it after
    // one exchange.
    Timeout = 8000;
    OneShot = true;
    BuildCommand();
}

void TZivResetRequest::BuildCommand()
{
    SetCommand("01Y", 2);
}

void TZivResetRequest::ParseAnswer(const std::string& payload)
{
    // Only an empty payload is a valid answer to a reset.
    if (!payload.empty())
        throw ERequestError(ZivRequestText::WrongAnswer + RawAnswer);
}

TZivAlarmRequest::TZivAlarmRequest(int index) : TZivRequest(index)
{
    BuildCommand();
}

void TZivAlarmRequest::BuildCommand()
{
    SetCommand("01S", 8);
}

void TZivAlarmRequest::ParseAnswer(const std::string& payload)
{
    // The alarm payload is kept as text, not converted; Value stays 0.
    Data = payload;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::string> TakeAnswer(std::string& pending)
{
    // Takes the first complete answer out of pending, CR included, and leaves later bytes there;
    // returns nullopt and changes nothing when no CR has arrived.
    const auto pos = pending.find(CR);
    if (pos == std::string::npos)
        return std::nullopt;
    std::string answer = pending.substr(0, pos + 1);
    pending.erase(0, pos + 1);
    return answer;
}

// ---------------------------------------------------------------------------------------------
// TRequestList

TRequest* TRequestList::Add(std::unique_ptr<TRequest> request)
{
    items_.push_back(std::move(request));
    return items_.back().get();
}

void TRequestList::Remove(TRequest* request)
{
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const auto& p) { return p.get() == request; });
    if (it == items_.end())
        return;
    // With A, B, C and B handed out last (cursor 1), removing A or B moves the cursor to 0, so
    // Next returns C; removing C leaves it at 1.
    const int pos = static_cast<int>(it - items_.begin());
    items_.erase(it);
    // Keep the cursor on the request handed out last, so the turn goes on with the one
    // after the removed request instead of skipping it.
    if (pos <= cursor_)
        --cursor_;
}

void TRequestList::Clear()
{
    items_.clear();
    // With a cursor of -1, the next call to Next starts at the first request.
    cursor_ = -1;
}

void TRequestList::ResetCursor()
{
    // The last index makes the first Next wrap to index 0; on an empty list the cursor is -1.
    cursor_ = Count() - 1;
}

TRequest* TRequestList::Next()
{
    if (items_.empty())
        return nullptr;
    // Round robin: with 3 requests, cursor 2 wraps to 0.
    cursor_ = (cursor_ + 1) % Count();
    return items_[static_cast<std::size_t>(cursor_)].get();
}
