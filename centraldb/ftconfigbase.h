// Settings shared by the INI files of the maker's two database services: the general
// options and the 64 tracked directories. The reporting program reads these files to offer
// the services' databases; writing mirrors reading.
#pragma once

#include "timelist.h"

#include <array>
#include <stdexcept>
#include <string>

class TIniFile;

// A slot number outside 0..63.
class EFtConfigRangeError : public std::out_of_range {
public:
    EFtConfigRangeError() : std::out_of_range("Range check error") {}
};

// Assigning between configurations of different classes.
class EFtConfigConvertError : public std::runtime_error {
public:
    EFtConfigConvertError() : std::runtime_error("Attemp to assign wront object to TBaseFtConfig.") {}
};

constexpr int FtConfigSlots = 64;

class TBaseFtConfig {
public:
    TBaseFtConfig();
    virtual ~TBaseFtConfig() = default;
    TBaseFtConfig(const TBaseFtConfig&) = delete;
    TBaseFtConfig& operator=(const TBaseFtConfig&) = delete;

    bool LogDetailed = false;
    int TimeBetweenActions = 60;
    bool ExactTimeMode = false;
    TTimeList ExactTime;

    // Copies this configuration into Dest, which must be of this class (or derive from it);
    // otherwise EFtConfigConvertError and nothing is copied.
    virtual void AssignTo(TBaseFtConfig& Dest) const;
    // Copies Source into this configuration; Source must be of this class (or derive from
    // it); otherwise EFtConfigConvertError and nothing is copied.
    virtual void Assign(const TBaseFtConfig& Source);
    // Every setting of Source this class holds; ExactTime goes through its text form, so
    // seconds are dropped.
    virtual void CopyFrom(const TBaseFtConfig& Source);
    // Reads the settings of an open INI file; a missing key takes its default. The first
    // error (a bad ExactTime) ends the reading: what was read stays, the rest is unchanged.
    virtual void ReadIni(const TIniFile& Ini);
    // Writes the same keys, the file once at the end. Throws EIniFileException when the file
    // cannot be written or a text holds a line break; the file then stays as it was.
    virtual void WriteIni(TIniFile& Ini) const;

    // Reads FileName (a Windows-shaped or Linux path) through ReadIni. Never raises: an error
    // is written to the debug log as "Error reading data from <file> : <error>". A file that
    // cannot be read, or is no INI file (not empty, no section line), changes nothing.
    void LoadFromFile(const std::string& FileName);

    // Slot outside 0..63: EFtConfigRangeError.
    const std::string& GetTrackDirectory(int Slot) const;
    void SetTrackDirectory(int Slot, const std::string& Text);
    // True for a slot in 0..63 whose TrackDirectory is empty; false for a used slot and for
    // any number outside 0..63.
    bool IsDirectoryEmpty(int Slot) const;

protected:
    // Slot itself, or EFtConfigRangeError when it lies outside 0..63.
    static size_t CheckSlot(int Slot);
    static std::string DirectorySection(int Slot);
    // Refuses a text the INI file cannot hold (a line break) before anything is written, so a
    // refused write leaves the whole file as it was.
    static void CheckIniText(const TIniFile& Ini, const std::string& Text);

    // Holds the writes of a WriteIni back: the file is written once, when the outermost
    // update is done. Left without Done (an error), it ends the update writing nothing new.
    class TIniUpdate {
    public:
        explicit TIniUpdate(TIniFile& Ini);
        ~TIniUpdate();
        TIniUpdate(const TIniUpdate&) = delete;
        TIniUpdate& operator=(const TIniUpdate&) = delete;
        void Done();

    private:
        TIniFile& ini_;
        bool done_ = false;
    };

private:
    std::array<std::string, FtConfigSlots> trackDirectory_;
};
