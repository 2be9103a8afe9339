// Internal: reader of legacy .xls workbooks (BIFF in a compound file). The file is parsed
// by the program copyprobe-xlsread in a child process under memory, CPU and time limits,
// so that a file that trips up the .xls library ends that process and not the caller.
#pragma once

#include "core/workbook/xlsxreader.h"

namespace platform::detail {

// Wall-clock limit for one .xls read.
inline constexpr int kXlsReadTimeoutMs = 30000;
// Address space the reader program may take: the memory a read of an .xlsx may keep.
inline constexpr std::uint64_t kXlsReadMemoryBytes = kMaxSheetMemory;

// The cells of the first worksheet of the .xls file at path, handed to sink; returns the
// number of rows down to the last one with a cell. fd is a handle on that file, held by
// the caller: the reader program reads the file it holds, and opens path only where /proc
// does not show this process's handles. Throws WorkbookError with the reason, also when
// the reader program crashes, passes a limit or answers garbage.
int readXls(const QString& path, int fd, const SheetCellSink& sink, MemoryBudget& budget);

// The reader program: copyprobe-xlsread beside the running program, unless set here
// (tests point it elsewhere; an empty program restores the default).
void setXlsReaderProgram(const QString& program, int timeoutMs = kXlsReadTimeoutMs);
QString xlsReaderProgram();

} // namespace platform::detail
