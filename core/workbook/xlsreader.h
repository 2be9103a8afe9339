// Internal: reader of legacy .xls workbooks (BIFF in a compound file) on top of FreeXL.
#pragma once

#include "core/workbook/xlsxreader.h"

namespace platform::detail {

// First worksheet of the .xls file at path; throws WorkbookError.
SheetData readXls(const QString& path);

} // namespace platform::detail
