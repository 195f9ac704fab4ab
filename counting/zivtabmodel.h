// What the box configuration editor does, without its widgets: the configuration being
// edited (ZIV08 columns in display order), the effect of every user action on it, the
// hit test of the commutation pictures and the wiring lines the previews draw.
#pragma once

#include "zivcfg.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The three device pictures; the value is the index in the device-type drop-down list.
enum class TZivPanel { Ziv01 = 0, Vm4 = 1, Ziv08 = 2 };

// Display position p (1..8) of the ZIV08 shows stored column Ziv08DisplayOrder[p - 1]:
// the entries and exits channels of a door side by side.
inline constexpr std::array<int, 8> Ziv08DisplayOrder{1, 5, 2, 6, 3, 7, 4, 8};

// A door row of a commutation picture.
struct TZivDoorRow {
    int Door = 0; // 1..8
    bool Exits = false;
    bool operator==(const TZivDoorRow&) const = default;
};

// Door rows of a commutation picture: terminals at X ZivTerminalLeft..ZivTerminalRight,
// each row a band of Y (bounds inclusive).
constexpr int ZivTerminalLeft = 178;
constexpr int ZivTerminalRight = 185;
struct TZivRowBand {
    int Top = 0;
    int Bottom = 0;
};
// Band of a door's entries or exits row; nothing when the panel has no such door.
std::optional<TZivRowBand> CommutRowBand(TZivPanel Panel, int Door, bool Exits);

// Door row under the point (X, Y) of the VM4 or ZIV08 commutation picture; nothing for the
// ZIV01 or outside the rows.
std::optional<TZivDoorRow> CommutHitTest(TZivPanel Panel, int X, int Y);

// Number of channels the panel wires (VM4 4, ZIV08 8, ZIV01 none).
int PanelChannelCount(TZivPanel Panel);
// Y of channel c (1-based) in a preview; nothing when the panel has no such channel.
std::optional<int> PreviewChannelY(TZivPanel Panel, int Channel);
// Y of a door row in a preview; nothing when the panel has no such door.
std::optional<int> PreviewRowY(TZivPanel Panel, int Door, bool Exits);

// One wire a preview draws, from (0, ChannelY) to (its width, RowY).
struct TPreviewLine {
    int ChannelY = 0;
    int RowY = 0;
    bool Exits = false;
    bool operator==(const TPreviewLine&) const = default;
};
// Wires of the imported columns whose channel and door both have a place in the picture.
std::vector<TPreviewLine> PreviewLines(TZivPanel Panel, const std::array<TZivColumn, ZivMaxColumns>& Columns);

// Mode bits that mode button n (1-based) of a panel sets and clears: one channel, or on the
// ZIV01 a door's entries and exits channels together.
std::uint32_t ModeButtonBits(TZivPanel Panel, int Button);

// Ports offered by the editor, as the machine lists them.
using TZivPortLister = std::function<std::vector<std::string>()>;

class TZivConfigTabModel {
public:
    // Lister defaults to the machine's serial and FTDI ports.
    explicit TZivConfigTabModel(TZivPortLister Lister = {});

    // Loads a configuration to edit; forgets earlier edits.
    void SetConfig(const TZivConfig& Config);
    // A copy of the configuration with ZIV08 columns in stored order. When nothing was
    // edited since SetConfig, the configuration given there, unchanged (also one of a type
    // the editor cannot show).
    TZivConfig GetConfig() const;
    // Only when the edited configuration is a ZIV08: Direction 0 rearranges Config's
    // columns 1-8 from stored into display order, Direction 1 back; columns 9-64 become
    // all-zero records either way.
    void PermuteZiv08Columns(TZivConfig& Config, int Direction) const;

    const TZivConfig& EditConfig() const { return Edit_; }
    TZivPanel Panel() const;
    bool Edited() const { return Edited_; }
    bool NoDoors() const { return Edit_.EnabledDoorCount() == 0; }

    // Port names offered, in upper case.
    std::vector<std::string> PortItems() const;
    // Item of Items to select for the configuration's port; -1 when the list lacks it.
    int PortIndex(const std::vector<std::string>& Items) const;

    // ---- User actions, each on the edited configuration ----

    // Device-type list index 0 ZIV01, 1 VM4, 2 ZIV08.
    void SelectDeviceType(int Index);
    // The selected port, or empty when nothing is selected.
    void SelectPort(std::string_view Port);
    void SetDoorName(int Door, std::string_view Name);
    // ZIV01 plug n: switches door n on or off; returns whether it is now enabled.
    bool TogglePlug(int Door);
    // ZIV01 LED n: switches the counting of exits of door n; returns the new state.
    bool ToggleLed(int Door);
    // Door or shop window ('D' or 'C').
    void SetDoorKind(int Door, char Kind);
    // Halved ("1/2") state of mode button n of a panel.
    bool ModeHalved(TZivPanel Panel, int Button) const;
    // Toggles mode button n; returns whether it is now halved.
    bool ToggleMode(TZivPanel Panel, int Button);
    // Channel c (display position on the ZIV08) counts the entries or exits of a door.
    void WireChannel(int Channel, int Door, bool Exits);
    // Channel c is no longer imported.
    void DetachChannel(int Channel);

private:
    void Load(const TZivConfig& Config);
    void Touch() { Edited_ = true; }

    TZivPortLister Lister_;
    TZivConfig Original_;
    TZivConfig Edit_;
    bool Edited_ = false;
};
