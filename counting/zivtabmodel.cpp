/*
 * Implements the editor's model and the picture geometry it uses. Fixed pixel tables place door
 * rows and channels in the commutation pictures and previews; the hit test, row bands and preview
 * wires all read them, and a panel's door count bounds every lookup. The model keeps two copies:
 * Original_, exactly as given to SetConfig, and Edit_, which the user actions change, with ZIV08
 * columns held in display order. Actions that accept their arguments call Touch before changing
 * Edit_, so that GetConfig returns the edited copy, put back into stored order, instead of the
 * original.
 */
#include "zivtabmodel.h"

#include "serialports.h"
#include "strutil.h"

namespace {

// Rows of the commutation pictures: Y ranges (inclusive) of the entries and exits rows of
// doors 1-8. The VM4 picture has only the first four doors.
struct TRowBand {
    int EntriesTop, EntriesBottom, ExitsTop, ExitsBottom;
};
// One entry per door; the VM4 reads only the first four.
constexpr std::array<TRowBand, 8> kRowBands{{
    {4, 11, 18, 25},
    {32, 39, 46, 53},
    {60, 67, 74, 81},
    {88, 95, 102, 109},
    {114, 121, 128, 135},
    {142, 149, 156, 163},
    {170, 177, 184, 191},
    {200, 207, 212, 219},
}};

// Preview rows: Y of the exits row of doors 1-8; the entries row lies 14 pixels higher.
constexpr std::array<int, 8> kExitsRowY{22, 50, 78, 106, 132, 160, 188, 216};
// Door 1's entries row in a preview lies at 22 - 14 = 8.
constexpr int kEntriesAbove = 14;
// Preview channels: Y of channels 1-8.
constexpr std::array<int, 8> kChannelY{15, 42, 70, 98, 125, 153, 181, 209};

// The ZIV01 has 0 here, so hit tests, row bands, preview rows and preview wires all come back
// empty for it.
int PanelDoorCount(TZivPanel Panel)
{
    switch (Panel) {
    case TZivPanel::Vm4:
        return 4;
    case TZivPanel::Ziv08:
        return 8;
    default:
        return 0;
    }
}

bool IsZiv08(const TZivConfig& Config) { return Config.GetDeviceType() == "ZIV08"; }

} // namespace

std::optional<TZivDoorRow> CommutHitTest(TZivPanel Panel, int X, int Y)
{
    // Only the narrow terminal strip counts: X = 177 or 186 misses every row.
    if (X < ZivTerminalLeft || X > ZivTerminalRight)
        return std::nullopt;
    // The first band that holds Y wins. Y = 20 falls in door 1's exits band (18..25) and gives {1,
    // exits}; Y = 14 lies between bands and gives nothing.
    for (int d = 0; d < PanelDoorCount(Panel); ++d) {
        const auto& b = kRowBands[d];
        if (Y >= b.EntriesTop && Y <= b.EntriesBottom)
            return TZivDoorRow{d + 1, false};
        if (Y >= b.ExitsTop && Y <= b.ExitsBottom)
            return TZivDoorRow{d + 1, true};
    }
    return std::nullopt;
}

std::optional<TZivRowBand> CommutRowBand(TZivPanel Panel, int Door, bool Exits)
{
    if (Door < 1 || Door > PanelDoorCount(Panel))
        return std::nullopt;
    const auto& b = kRowBands[Door - 1];
    return Exits ? TZivRowBand{b.ExitsTop, b.ExitsBottom} : TZivRowBand{b.EntriesTop, b.EntriesBottom};
}

int PanelChannelCount(TZivPanel Panel) { return PanelDoorCount(Panel); }

std::optional<int> PreviewChannelY(TZivPanel Panel, int Channel)
{
    if (Channel < 1 || Channel > PanelChannelCount(Panel))
        return std::nullopt;
    return kChannelY[Channel - 1];
}

std::optional<int> PreviewRowY(TZivPanel Panel, int Door, bool Exits)
{
    if (Door < 1 || Door > PanelDoorCount(Panel))
        return std::nullopt;
    // Door 2's entries row: 50 - 14 = 36.
    return kExitsRowY[Door - 1] - (Exits ? 0 : kEntriesAbove);
}

std::vector<TPreviewLine> PreviewLines(TZivPanel Panel, const std::array<TZivColumn, ZivMaxColumns>& Columns)
{
    std::vector<TPreviewLine> lines;
    for (int c = 1; c <= PanelChannelCount(Panel); ++c) {
        const auto& col = Columns[c - 1];
        // Columns that are not imported draw no wire, as do columns whose DoorRef is outside the
        // panel's doors.
        if (!col.Import)
            continue;
        auto row = PreviewRowY(Panel, col.DoorRef, col.Exits);
        if (!row)
            continue;
        // Cannot be empty, because c stays within the panel's channel count.
        lines.push_back({*PreviewChannelY(Panel, c), *row, col.Exits});
    }
    return lines;
}

std::uint32_t ModeButtonBits(TZivPanel Panel, int Button)
{
    // Every panel except the ZIV08 has four mode buttons, the ZIV01 included.
    const int channels = Panel == TZivPanel::Ziv08 ? 8 : 4;
    if (Button < 1 || Button > channels)
        return 0;
    // Button 1 gives bit 12 (0x1000); on the ZIV01 bit 16 is added as well, giving 0x11000.
    std::uint32_t bits = 1u << (11 + Button);
    // Halving a ZIV01 door halves both its channels: entries n and exits n + 4.
    if (Panel == TZivPanel::Ziv01)
        bits |= 1u << (15 + Button);
    return bits;
}

TZivConfigTabModel::TZivConfigTabModel(TZivPortLister Lister) : Lister_(std::move(Lister))
{
    if (!Lister_) {
        Lister_ = [] {
            std::vector<std::string> ports;
            ListSerialPorts(ports);
            return ports;
        };
    }
}

void TZivConfigTabModel::SetConfig(const TZivConfig& Config)
{
    // Kept so that GetConfig can return it unchanged when nothing has been edited.
    Original_.Assign(Config);
    Edited_ = false;
    Load(Config);
}

void TZivConfigTabModel::Load(const TZivConfig& Config)
{
    // SelectDeviceType passes Edit_ itself, so the copy is skipped in that case.
    if (&Config != &Edit_)
        Edit_.Assign(Config);
    const std::string& t = Edit_.GetDeviceType();
    // Only Edit_ is changed to ZIV01; Original_ keeps the unknown type.
    if (t != "VM4" && t != "ZIV08" && t != "ZIV01")
        Edit_.SetDeviceType("ZIV01");
    PermuteZiv08Columns(Edit_, 0);
}

TZivConfig TZivConfigTabModel::GetConfig() const
{
    TZivConfig result;
    if (!Edited_) {
        result.Assign(Original_);
        return result;
    }
    result.Assign(Edit_);
    PermuteZiv08Columns(result, 1);
    return result;
}

void TZivConfigTabModel::PermuteZiv08Columns(TZivConfig& Config, int Direction) const
{
    if (!IsZiv08(Edit_))
        return;
    auto& cols = Config.GetColumns();
    std::array<TZivColumn, 8> moved;
    for (int p = 0; p < 8; ++p) {
        // For p = 1, Ziv08DisplayOrder gives 5, so stored index 4. Direction 0 sets moved[1] =
        // cols[4], putting stored column 5 at display position 2; Direction 1 sets moved[4] =
        // cols[1], which undoes it.
        const int stored = Ziv08DisplayOrder[p] - 1;
        if (Direction == 0)
            moved[p] = cols[stored];
        else
            moved[stored] = cols[p];
    }
    // Columns from index 8 on are replaced by default records in both directions.
    for (int i = 0; i < ZivMaxColumns; ++i)
        cols[i] = i < 8 ? moved[i] : TZivColumn{};
}

TZivPanel TZivConfigTabModel::Panel() const
{
    const std::string& t = Edit_.GetDeviceType();
    if (t == "VM4")
        return TZivPanel::Vm4;
    if (t == "ZIV08")
        return TZivPanel::Ziv08;
    return TZivPanel::Ziv01;
}

std::vector<std::string> TZivConfigTabModel::PortItems() const
{
    std::vector<std::string> items;
    for (const auto& p : Lister_())
        items.push_back(UpperCase(p));
    return items;
}

int TZivConfigTabModel::PortIndex(const std::vector<std::string>& Items) const
{
    // Both sides are upper case, so the match ignores case.
    const std::string port = UpperCase(Edit_.GetPort());
    for (std::size_t i = 0; i < Items.size(); ++i)
        if (Items[i] == port)
            return static_cast<int>(i);
    return -1;
}

void TZivConfigTabModel::SelectDeviceType(int Index)
{
    Touch();
    // Back to the stored order first: the new type's rules and a fresh display order must
    // both start from the wiring as stored, or a second ZIV08 choice would permute twice.
    PermuteZiv08Columns(Edit_, 1);
    Edit_.SyncDoorsAndColumns();
    // Any index other than 1 or 2 selects ZIV01.
    Edit_.SetDeviceType(Index == 1 ? "VM4" : Index == 2 ? "ZIV08" : "ZIV01");
    // Load rechecks the type and reorders the columns into display order when the new type is
    // ZIV08.
    Load(Edit_);
}

void TZivConfigTabModel::SelectPort(std::string_view Port)
{
    Touch();
    Edit_.SetPort(Port);
}

void TZivConfigTabModel::SetDoorName(int Door, std::string_view Name)
{
    Touch();
    Edit_.SetDoorName(Door, Name);
}

bool TZivConfigTabModel::TogglePlug(int Door)
{
    Touch();
    const bool on = !Edit_.GetDoorEnabled(Door);
    Edit_.SetDoorEnabled(Door, on);
    return on;
}

bool TZivConfigTabModel::ToggleLed(int Door)
{
    Touch();
    const bool on = !Edit_.GetDoorExits(Door);
    Edit_.SetDoorExits(Door, on);
    return on;
}

void TZivConfigTabModel::SetDoorKind(int Door, char Kind)
{
    Touch();
    Edit_.SetDoorType(Door, Kind);
}

bool TZivConfigTabModel::ModeHalved(TZivPanel Panel, int Button) const
{
    // Every panel shows channel n's own bit; the ZIV01's second bit follows it.
    const std::uint32_t bits = ModeButtonBits(Panel, Button);
    // Only channel n's own bit is read; bits == 0 rejects buttons outside the panel's range.
    return bits != 0 && (Edit_.Mode & (1u << (11 + Button))) != 0;
}

bool TZivConfigTabModel::ToggleMode(TZivPanel Panel, int Button)
{
    const std::uint32_t bits = ModeButtonBits(Panel, Button);
    if (bits == 0)
        return false;
    Touch();
    // Read before Mode changes, so halved is the new state that ToggleMode returns.
    const bool halved = !ModeHalved(Panel, Button);
    if (halved)
        Edit_.Mode |= bits;
    else
        Edit_.Mode &= ~bits;
    return halved;
}

void TZivConfigTabModel::WireChannel(int Channel, int Door, bool Exits)
{
    // Door is checked against the channel count, which equals the panel's door count.
    if (Channel < 1 || Channel > PanelChannelCount(Panel()) || Door < 1 || Door > PanelChannelCount(Panel()))
        return;
    Touch();
    // On the ZIV08 Channel is a display position, because Edit_ holds the columns in display
    // order.
    auto& col = Edit_.Column(Channel);
    col.Import = true;
    col.Exits = Exits;
    col.DoorRef = Door;
    Edit_.SyncDoorsAndColumns();
}

void TZivConfigTabModel::DetachChannel(int Channel)
{
    if (Channel < 1 || Channel > PanelChannelCount(Panel()))
        return;
    Touch();
    auto& col = Edit_.Column(Channel);
    col.Import = false;
    col.Exits = false;
    // A detached column ends with DoorRef 1 and Exits false.
    col.DoorRef = 1;
    Edit_.SyncDoorsAndColumns();
}
