// Test helpers: .xlsx packages put together from hand-written XML parts.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <string>

namespace wbtest {

using Parts = std::map<std::string, std::string>;

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Zips the parts into path (deflated unless store is set).
void writeZip(const QString& path, const Parts& parts, bool store = false);
// The zip as bytes (written through a temporary file).
QByteArray zipBytes(const Parts& parts, bool store = false);
// One part of an existing zip file; empty when missing.
std::string readZipEntry(const QString& path, const std::string& name);

// A worksheet part with the given <sheetData> content.
std::string worksheet(const std::string& sheetData, const std::string& beforeSheetData = {});
// A shared string table from <si> items.
std::string sharedStrings(const std::string& items);

// A complete one-sheet package: content types, package and workbook relationships,
// workbook, the sheet at xl/worksheets/sheet1.xml, and optionally shared strings and styles.
Parts simpleWorkbook(const std::string& sheetData, const std::string& sharedStringItems = {},
                     const std::string& stylesXml = {}, bool date1904 = false);

void writeFile(const QString& path, const QByteArray& content);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace wbtest
