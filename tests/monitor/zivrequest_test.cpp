// Frames, answer checks and the request list of the concentrator protocol, from literal bytes.
#include "zivrequest.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Frames the device documentation gives, and one computed by hand (door 32:
// '0'+'1'+'W'+'3'+'2' = 48+49+87+51+50 = 285 = 0x11D).
TEST(ZivFrame, CommandFramesAndDeadlines)
{
    // Each row pairs a request with the frame it must build, the answer deadline it reports and
    // whether it is one-shot; the index and door arguments differ so that a door number above 9
    // gets tested.
    struct Row {
        std::unique_ptr<TZivRequest> req;
        const char* text;
        std::uint32_t deadline;
        bool oneShot;
    };
    Row rows[] = {
        {std::make_unique<TZivEnterRequest>(0, 1), ">01W1E9", 4080, false},
        {std::make_unique<TZivExitRequest>(1, 1), ">01w109", 4080, false},
        {std::make_unique<TZivEnterRequest>(2, 2), ">01W2EA", 4080, false},
        {std::make_unique<TZivEnterRequest>(62, 32), ">01W321D", 4080, false},
        {std::make_unique<TZivResetRequest>(0), ">01YBA", 8000, true},
        {std::make_unique<TZivAlarmRequest>(0), ">01SB4", 4080, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.text);
        // Command is the text sent on the line, so it ends in CR; CommandText is the same frame
        // without it, as shown in messages.
        EXPECT_EQ(r.req->Command, std::string(r.text) + "\r");
        EXPECT_EQ(r.req->CommandText, r.text);
        EXPECT_EQ(r.req->AnswerTimeout(), r.deadline);
        EXPECT_EQ(r.req->OneShot, r.oneShot);
        EXPECT_FALSE(r.req->Rebuild);
    }
    TZivEnterRequest withTimeout(0, 1);
    withTimeout.Timeout = 300;
    EXPECT_EQ(withTimeout.AnswerTimeout(), 300u);
}

TEST(ZivFrame, ChecksumCountAndPadding)
{
    // '0'+'1'+'W'+'1' = 48+49+87+49 = 233 = 0xE9, written as two upper-case hex digits.
    EXPECT_EQ(TZivRequest::FrameChecksum("01W1"), "E9");
    EXPECT_EQ(TZivRequest::FrameChecksum("01W1", 0), "E9");
    // The second argument limits the sum to that many leading bytes; 0 or a count past the end
    // sums the whole string.
    EXPECT_EQ(TZivRequest::FrameChecksum("01W1", 2), "61");  // '0'+'1' = 97
    EXPECT_EQ(TZivRequest::FrameChecksum("01W1", 99), "E9"); // beyond the length: all of it
    EXPECT_EQ(TZivRequest::FrameChecksum(""), "00");
    EXPECT_EQ(TZivRequest::FrameChecksum("\x05"), "05");       // leading zero
    // 255 + 2 = 257, and 257 mod 256 = 1, so only the low byte of the sum is kept.
    EXPECT_EQ(TZivRequest::FrameChecksum("\xFF\x02"), "01");   // bytes count 0..255, mod 256
}

// One row per answer text, with the error text, value and Answered flag that ProcessAnswer must
// leave behind.
struct AnswerCase {
    const char* name;
    std::string answer;
    std::string error;
    std::int32_t value;
    bool answered;
};

// Counter request for door 1 entries (command text ">01W1E9").
TEST(ZivAnswer, CounterAnswerTable)
{
    // The good answer carries payload "00001234" (0x1234 = 4660) and checksum 48*4 + 49+50+51+52 =
    // 394, whose low byte is 0x8A. Failing rows expect Value 0 even though it starts at 77.
    const AnswerCase cases[] = {
        {"ack with payload", "A000012348A\r", "", 4660, true},
        {"no CR at the end", "A000012348A", "", 4660, true},
        {"two characters: no checksum test", "A12\r", "", 0x12, true},
        {"neither letter: payload and checksum", "000012348A\r", "", 4660, true},
        {"32-bit wrap", "AFFFFFFFF30\r", "", -1, true},
        {"bad checksum", "A000012348B\r", "Bad CS A000012348B", 0, false},
        {"lower-case checksum", "A000012348a\r", "Bad CS A000012348a", 0, false},
        {"not hexadecimal", "A0000000G97\r", "'0000000G' is not a valid integer value", 0, false},
        {"empty payload", "A\r", "'' is not a valid integer value", 0, false},
        {"empty answer", "", "Wrong answer ", 0, false},
        {"power breakdown", "N00\r", "Power breakdown detected", 0, false},
        {"unknown command", "N01\r", "Unknown command >01W1E9", 0, false},
        {"bad checksum of the command", "N02\r", "Bad CS >01W1E9", 0, false},
        {"parameter count", "N21\r", "Number of parameters wrong >01W1E9", 0, false},
        {"other code", "N99\r", "Unknown error N99", 0, false},
        {"N0: code is 0 and CR", "N0\r", "Unknown error N0", 0, false},
        {"N alone", "N\r", "Wrong answer N", 0, false},
        // The silent refusal: no error text, and no value either.
        {"silent refusal", "N22\r", "", 0, false},
    };
    // A fresh request per row, so no state from an earlier row can leak into the next check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TZivEnterRequest req(0, 1);
        req.Value = 77;
        req.ProcessAnswer(c.answer);
        EXPECT_EQ(req.ErrorText, c.error);
        EXPECT_EQ(req.Value, c.value);
        EXPECT_EQ(req.Answered, c.answered);
        // RawAnswer keeps the answer exactly as given, CR included, whether or not it was
        // accepted.
        EXPECT_EQ(req.RawAnswer, c.answer);
    }
}

TEST(ZivAnswer, AnswerTextDropsEveryCR)
{
    TZivEnterRequest req(0, 1);
    // AnswerText drops every CR, not only the last one.
    req.ProcessAnswer("A0\r0\r");
    EXPECT_EQ(req.AnswerText, "A00");
    EXPECT_EQ(req.RawAnswer, "A0\r0\r");
}

TEST(ZivAnswer, ResetAnswers)
{
    TZivResetRequest reset;
    reset.ProcessAnswer("A\r");
    EXPECT_EQ(reset.ErrorText, "");
    EXPECT_TRUE(reset.Answered);

    // A payload is wrong for a reset; the text carries the raw answer as read.
    reset.ProcessAnswer("A12\r");
    // Unlike a counter answer, this error text keeps the trailing CR.
    EXPECT_EQ(reset.ErrorText, "Wrong answer A12\r");
    EXPECT_FALSE(reset.Answered);

    reset.ProcessAnswer("N01\r");
    EXPECT_EQ(reset.ErrorText, "Unknown command >01YBA");
}

TEST(ZivAnswer, AlarmDataKeptAcrossFailures)
{
    TZivAlarmRequest alarm;
    // "0010": 48*3 + 49 = 193 = 0xC1
    alarm.ProcessAnswer("A0010C1\r");
    EXPECT_EQ(alarm.ErrorText, "");
    EXPECT_EQ(alarm.Data, "0010");
    // The Bad CS answer and the N22 refusal both leave Data holding the last good payload.
    alarm.ProcessAnswer("A0011C1\r");
    EXPECT_EQ(alarm.ErrorText, "Bad CS A0011C1");
    EXPECT_EQ(alarm.Data, "0010");
    alarm.ProcessAnswer("N22\r");
    EXPECT_EQ(alarm.ErrorText, "");
    EXPECT_FALSE(alarm.Answered);
    EXPECT_EQ(alarm.Data, "0010");
}

TEST(ZivAnswer, TakeAnswerStopsAtTheFirstCR)
{
    std::string pending = "A000012";
    // With no CR yet, nothing is taken and the partial answer stays pending.
    EXPECT_FALSE(TakeAnswer(pending).has_value());
    pending += "348A\rXY";
    // The answer is cut after the first CR, and whatever followed it stays pending for the next
    // call.
    auto answer = TakeAnswer(pending);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "A000012348A\r");
    EXPECT_EQ(pending, "XY");
    EXPECT_FALSE(TakeAnswer(pending).has_value());
}

// A request that counts its own destruction through freed, so the test can see when the list
// deletes what it owns.
class TrackedRequest : public TZivRequest {
public:
    // BuildCommand is called here because a virtual call made while the TZivRequest base is being
    // built would not reach this override.
    TrackedRequest(int index, int* freed) : TZivRequest(index), freed_(freed) { BuildCommand(); }
    ~TrackedRequest() override { ++*freed_; }
    void BuildCommand() override { SetCommand("01S", 8); }
    void ParseAnswer(const std::string&) override {}

private:
    int* freed_;
};

TEST(RequestList, CyclesAndOwns)
{
    int freed = 0;
    TRequestList list;
    EXPECT_EQ(list.Next(), nullptr);

    // Add takes ownership and returns the stored pointer, which the test then compares with what
    // Next hands out.
    TRequest* a = list.Add(std::make_unique<TrackedRequest>(0, &freed));
    TRequest* b = list.Add(std::make_unique<TrackedRequest>(1, &freed));
    TRequest* c = list.Add(std::make_unique<TrackedRequest>(2, &freed));
    // Next starts from the first request after ResetCursor and wraps to it after the last.
    list.ResetCursor();
    EXPECT_EQ(list.Next(), a);
    EXPECT_EQ(list.Next(), b);
    EXPECT_EQ(list.Next(), c);
    EXPECT_EQ(list.Next(), a);

    // A one-shot request appended at the end is handed out when the turn reaches it;
    // removing it frees it and the turn goes on with the first request, skipping none.
    TRequest* once = list.Add(std::make_unique<TrackedRequest>(0, &freed));
    EXPECT_EQ(list.Next(), b);
    EXPECT_EQ(list.Next(), c);
    EXPECT_EQ(list.Next(), once);
    list.Remove(once);
    // Only the removed one-shot request has been deleted so far; the other three still live in the
    // list.
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Next(), a);

    // Removing one in the middle keeps the order of the rest.
    EXPECT_EQ(list.Next(), b);
    // b was the last request handed out; the turn goes on to c.
    list.Remove(b);
    EXPECT_EQ(list.Next(), c);
    EXPECT_EQ(list.Next(), a);

    TrackedRequest stranger(5, &freed);
    list.Remove(&stranger); // not ours: left alone
    EXPECT_EQ(list.Count(), 2);
    // freed counts once and b; stranger is only deleted at the end of the test, after these
    // checks.
    EXPECT_EQ(freed, 2);

    list.Clear();
    // Clear deletes the remaining a and c, bringing freed from 2 to 4.
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Next(), nullptr);
}

} // namespace
