// Version information of the running program: numbers, flags and texts compiled into each
// program and registered at its start (SetProgramVersion), read back through TVersionInfo.
#pragma once

#include "dynlib.h" // ProgramFile

#include <cstdint>
#include <string>

// What a program declares about itself.
struct TVersionData {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
    bool Debug = false;
    bool PreRelease = false;
    // Language and code page of the texts, eight lower-case hexadecimal digits.
    std::string Translation = "040c04e4";
    std::string FileDescription;
    std::string LegalCopyright;
    std::string Comments;
};

// Registers the running program's version; call once at start, before any TVersionInfo.
void SetProgramVersion(const TVersionData& Data);

class TVersionInfo {
public:
    // An empty FileName means the running program; an empty Translation means the one the
    // version data gives. Reads at once.
    explicit TVersionInfo(std::string FileName = {}, std::string Translation = {});

    // Fills the fields. Only the running program carries version data here: any other file
    // reads as one without (numbers 0, texts empty). Texts are read only for the translation
    // the data has. Never fails.
    void ReadVersionInfo();

    // Major, then "." + Minor when Parts > 0, "." + Release when Parts > 1, "." + Build when
    // Parts > 2; a negative Parts counts as 0.
    std::string GetVersionText(int Parts) const;

    std::string FileName;
    std::string Translation;
    std::string Comments;
    std::string LegalCopyright;
    bool Debug = false;
    std::string FileDescription;
    bool PreRelease = false;
    std::uint16_t Build = 0;
    std::uint16_t Release = 0;
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
};
