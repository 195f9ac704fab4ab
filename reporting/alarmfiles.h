// The reporting program's message and alarm files and the texts of its alarm mail: the lines
// written for the detector's reports, the alarm quarter hours of a VM4 buffer, the reading
// back of alarm files for the mail, and the comma text that the mail body travels in.
#pragma once

#include "datetime.h"
#include "formatsettings.h"
#include "zivbuffers.h"

#include <stdexcept>
#include <string>
#include <vector>

// Texts of the string table used by the alarms.
inline constexpr const char* SZephAlarmDetectedAt = "Alarm detected at:";
inline constexpr const char* SZephAlarmSubject = "ZEPH alarm message";
inline constexpr const char* SZephMailSentTo = "E-mail: was sent to ";
inline constexpr const char* SZephMailSentOk = " successfully.";
inline constexpr const char* SZephMailFailedTo = "E-mail: failed to send to ";

// A mail holds at most this many alarm lines (the newest).
constexpr int ZephMaxMailedAlarms = 1000;

// A message or alarm file that could not be written; the message names the file and the
// system's reason.
class EAlarmFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "yymmdd.msg" and "yymmdd.alr" for the day of Day.
std::string MessageFileName(TDateTime Day);
std::string AlarmFileName(TDateTime Day);

// "now" in message lines: the user's short date, two blanks, the user's short time.
std::string MessageTimeText(TDateTime Now, const FormatSettings& Settings);
// Positions (from 1) of the '1' characters of the detector's channel-alarm text, ", "
// between them.
std::string ChannelListText(const std::string& ChannelAlarms);

std::string PowerBreakdownLine(TDateTime Now, const FormatSettings& Settings);
std::string ChannelAlarmsLine(const std::string& ChannelAlarms, TDateTime Now, const FormatSettings& Settings);
std::string NoResponseLine(TDateTime Now, const FormatSettings& Settings);

// "dd/mm/yyyy hh:nn" of the quarter hour of a record.
std::string AlarmSlotLine(const TVm4CountRecord& Record);
// The lines of the records whose channel-4 count is above 0, in buffer order (at most the
// records the buffer can hold).
std::vector<std::string> AlarmSlotLines(const TVm4DownloadBuffer& Buffer);
// The date-time of an alarm-file line (day, month, year, hour, minute at their character
// positions); false when it does not read as one.
bool ParseAlarmLine(const std::string& Line, TDateTime& When);

// Appends each line with CR LF to the file, creating it when missing. The path is
// Windows-shaped (mapped where the file is touched). Throws EAlarmFileError.
void AppendFileLines(const std::string& FileName, const std::vector<std::string>& Lines);

// Whole minutes between two date-times, whichever comes first.
std::int64_t WholeMinutesBetween(TDateTime A, TDateTime B);

// The lines of Lines that the alarm files in AlarmsFolder do not hold yet, each once, in
// order. The files of the days from the oldest line's day up to Today are read.
std::vector<std::string> UnrecordedAlarmLines(const std::string& AlarmsFolder, const std::vector<std::string>& Lines,
                                              TDateTime Today);

// Puts before Lines the lines of the alarm files in AlarmsFolder dated after SentAt, reading
// the files of the days from SentAt's date up to Today in order; unreadable lines, missing
// files and lines already listed (in Lines or in an earlier file) are skipped. Then keeps
// only the last ZephMaxMailedAlarms lines.
void CollectAlarmLines(const std::string& AlarmsFolder, TDateTime SentAt, TDateTime Today,
                       std::vector<std::string>& Lines);

// How far the alarm files went into a mail that was sent: the day of the newest file then
// and its size then, in bytes. Lines are only ever appended, so what a file holds beyond
// that size was recorded after the mail. Day 0: no mail marked yet.
struct TAlarmMailMark {
    TDateTime Day = 0;
    int Size = 0;
};

// Puts before Lines the alarm lines recorded since Mark: those the file of Mark's day got
// after its first Mark.Size bytes (the whole file when it is now smaller) and every line of
// the files of the later days up to Today; lines already listed are skipped, and only the
// last ZephMaxMailedAlarms lines are kept. A quarter hour recorded after a mail is thus
// mailed even when it is older than the mail, and nothing is lost to a mail that failed.
// Without a mark (Day 0) the lines dated after SentAt are taken, as CollectAlarmLines does;
// a mark after Today (the clock was set back) counts as the start of Today's file. Returns the mark of what the files hold now: Today and the size of
// its file.
TAlarmMailMark CollectAlarmLinesSince(const std::string& AlarmsFolder, const TAlarmMailMark& Mark, TDateTime SentAt,
                                      TDateTime Today, std::vector<std::string>& Lines);

// Comma text as a string list reads and writes it: items separated by commas, blanks before
// an item skipped, an item in double quotes may hold commas and doubled quotes.
std::vector<std::string> ReadCommaText(const std::string& Text);
// Items joined by commas; an item holding a character at or below the blank, a double quote
// or a comma is put in double quotes with its quotes doubled.
std::string CommaText(const std::vector<std::string>& Items);

// The body of the alarm mail: the configured body lines, an empty line, "Alarm detected at:",
// the alarm lines, all as comma text.
std::string AlarmMailBodyText(const std::string& ConfiguredBody, const std::vector<std::string>& AlarmLines);
