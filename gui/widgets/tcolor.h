// Colours of the grids are kept in the $00BBGGRR form the program's tables use.
#pragma once

#include <QColor>
#include <cstdint>

namespace holdings {

inline QColor fromTColor(std::uint32_t bbggrr)
{
    return QColor(int(bbggrr & 0xFF), int((bbggrr >> 8) & 0xFF), int((bbggrr >> 16) & 0xFF));
}

inline std::uint32_t toTColor(const QColor& c)
{
    return std::uint32_t(c.red()) | (std::uint32_t(c.green()) << 8) | (std::uint32_t(c.blue()) << 16);
}

namespace tcolor {
constexpr std::uint32_t Red = 0x0000FF;     // "소장"
constexpr std::uint32_t Blue = 0xFF0000;    // "미소장"
constexpr std::uint32_t Black = 0x000000;   // every other result text
constexpr std::uint32_t Lime = 0x00FF00;    // row being searched
constexpr std::uint32_t Cream = 0xF0FBFF;   // row finished
constexpr std::uint32_t White = 0xFFFFFF;   // row cleared
constexpr std::uint32_t Yellow = 0x00FFFF;  // the active row
} // namespace tcolor

} // namespace holdings
