// The day navigator of the reporting program: previous and next day with data in a folder of
// day files named by date (yyyymmdd or yymmdd), using the days already loaded by the
// window's TZivFile where it can and the folder's file names otherwise.
#pragma once

#include "navpn.h"

class TZivFile;

inline constexpr const char* SNavNoNextFile = "Can't find file \"next\" to ";
inline constexpr const char* SNavNoPreviousFile = "Can't find file \"previous\" to ";

class TNavDayFiles : public TNavPrevNext {
public:
    using TNavPrevNext::TNavPrevNext;

    bool GetFourDigitYear() const { return FFourDigitYear; }
    void SetFourDigitYear(bool Value);
    // Not owned; may be null.
    TZivFile* GetZivFile() const { return FZivFile; }
    void SetZivFile(TZivFile* Value) { FZivFile = Value; }

    // The folder's day file with the latest date, or empty when it has none.
    void LatestFileName(std::string& FileName);
    // The date of a day-file name (its first 6 or 8 characters); -1 when they form no date.
    TDateTime DateFromName(const std::string& Name) const;
    // Folder + "\" + date + "." + extension, each part only when there is one.
    std::string MakeFileName(TDateTime Date) const;
    // The latest file date before Date (Previous) or the earliest after it; -1 when none,
    // when no folder is set or when Date <= 0.
    TDateTime ScanForDay(bool Previous, TDateTime Date) const;

    // Far beyond any real date: where the search for a later file starts.
    static constexpr TDateTime NoLaterDate = 3650000;

protected:
    void GetButtonStates(bool& PrevEnabled, bool& NextEnabled, TDateTime Date) override;
    TDateTime StepNext(TDateTime Date) override;
    TDateTime StepPrevious(TDateTime Date) override;
    void FormatDate(std::string& Text, TDateTime Date) override;

private:
    // The nearest day with data beyond the loaded days, sought from the file of a loaded
    // series; -1 when none.
    TDateTime SeekFrom(bool Backward, TDateTime Date);

    bool FFourDigitYear = false;
    TZivFile* FZivFile = nullptr;
};
