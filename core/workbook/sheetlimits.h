// Limits that keep a hostile or broken workbook from exhausting the machine. Free of Qt
// so that the .xls reader program shares them.
#pragma once

#include <cstdint>

namespace platform::detail {

constexpr std::int64_t kMaxFileBytes = 64LL * 1024 * 1024;          // workbook file on disk
constexpr std::uint64_t kMaxPartBytes = 256ULL * 1024 * 1024; // one unpacked part of an .xlsx
constexpr std::uint64_t kMaxTotalBytes = 256ULL * 1024 * 1024; // all unpacked parts together
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
constexpr std::int64_t kMaxCells = 10'000'000; // rows x columns of the used range; cell elements of a sheet
// Memory one read may take for what it keeps (cell texts, shared strings and the sheet
// it builds, counted with their bookkeeping), and the longest single text a cell, string
// item or attribute may hold.
constexpr std::int64_t kMaxSheetMemory = 256LL * 1024 * 1024;
constexpr std::int64_t kMaxTextBytes = 1024 * 1024;
// The XML parts of an .xlsx: the longest piece of markup the parser holds whole before it
// reports it (a start tag with its attributes, a comment, a processing instruction), the
// attributes one element may carry, and the memory the parser of one part may take for
// its buffer and its tables of names (this also counts against kMaxSheetMemory while the
// part is read).
constexpr std::int64_t kMaxMarkupBytes = kMaxTextBytes;
constexpr int kMaxAttributes = 1000;
constexpr std::int64_t kMaxXmlParserMemory = 32LL * 1024 * 1024;

} // namespace platform::detail
