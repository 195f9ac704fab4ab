// Where the five digits of a counter cell come from and go to: the layout of the odometer
// the monitor draws for raw counts and passages, without any drawing, so it can be checked
// on its own.
#pragma once

#include <array>
#include <cstdint>

// Digits shown by an odometer; larger values show their last five digits.
inline constexpr int kOdometerPlaces = 5;

// One digit place: the digit, the left edge of its slot in the digit strip, and where its
// top-left corner goes.
struct TOdometerPlace {
    int Digit = 0;
    int SourceLeft = 0;
    int Left = 0;
    int Top = 0;
};

// The places of value in a cell, rightmost first. The strip holds the digits 0 to 9 side by
// side in equal widths (digit width = StripWidth div 10, height = StripHeight); the five
// places are centred in the cell; a negative value shows as 00000.
std::array<TOdometerPlace, kOdometerPlaces> OdometerPlaces(int CellLeft, int CellTop, int CellWidth,
                                                            int CellHeight, int StripWidth,
                                                            int StripHeight, std::int64_t Value);
