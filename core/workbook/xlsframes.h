// The answer of the .xls reader program (copyprobe-xlsread) on its standard output.
// Both sides run on the same machine, so numbers are in the machine's own byte order.
//
//   magic      kXlsFramesMagic (8 bytes)
//   frames     one after another, each starting with its tag byte:
//     'C'  a cell:  u32 row, u32 column (0-based), u8 kind, then by kind
//                   Int: i32 | Double: 8-byte double | Text, Date, DateTime, Time: u32 length, UTF-8 bytes
//     'E'  failure: u32 length, UTF-8 reason; the program then exits with kXlsExitFailure
//     'Z'  end:     u32 rows, u32 columns of the sheet; the program then exits with 0
// Nothing follows 'E' or 'Z'.
#pragma once

#include <cstdint>

namespace platform::xlsframes {

inline constexpr char kMagic[8] = {'C', 'P', 'X', 'L', 'S', '0', '1', '\n'};
inline constexpr char kCell = 'C';
inline constexpr char kFailure = 'E';
inline constexpr char kEnd = 'Z';
inline constexpr int kExitFailure = 2;

enum Kind : std::uint8_t { Int = 1, Double = 2, Text = 3, Date = 4, DateTime = 5, Time = 6 };

} // namespace platform::xlsframes
