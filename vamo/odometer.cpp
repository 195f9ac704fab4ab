/*
 * Lays out a five-digit odometer without drawing: for each place, starting with the ones digit, it
 * picks the digit's slot in the strip and the point where it goes, centred in the cell.
 */
#include "odometer.h"

std::array<TOdometerPlace, kOdometerPlaces> OdometerPlaces(int CellLeft, int CellTop, int CellWidth,
                                                            int CellHeight, int StripWidth,
                                                            int StripHeight, std::int64_t Value)
{
    const int digitWidth = StripWidth / 10;
    const int left = CellLeft + (CellWidth - kOdometerPlaces * digitWidth) / 2;
    const int top = CellTop + (CellHeight - StripHeight) / 2;
    std::int64_t value = Value < 0 ? 0 : Value;

    std::array<TOdometerPlace, kOdometerPlaces> places{};
    // The ones digit takes the rightmost slot: with left 10 and digitWidth 16, x starts at 10 + 4
    // * 16 = 74 and steps left.
    int x = left + (kOdometerPlaces - 1) * digitWidth;
    for (TOdometerPlace& place : places) {
        place.Digit = static_cast<int>(value % 10);
        place.SourceLeft = place.Digit * digitWidth;
        place.Left = x;
        place.Top = top;
        value /= 10;
        x -= digitWidth;
    }
    return places;
}
