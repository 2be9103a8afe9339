// Test helpers: .xlsx packages put together from hand-written XML parts.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace wbtest {

using Parts = std::map<std::string, std::string>;

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Zips the parts into path (deflated unless store is set).
void writeZip(const QString& path, const Parts& parts, bool store = false);
// The zip as bytes (written through a temporary file).
QByteArray zipBytes(const Parts& parts, bool store = false);
// One part of an existing zip file, unpacked or (stored) as it is stored; empty when missing.
std::string readZipEntry(const QString& path, const std::string& name, bool stored = false);

// A worksheet part with the given <sheetData> content.
std::string worksheet(const std::string& sheetData, const std::string& beforeSheetData = {});
// A shared string table from <si> items.
std::string sharedStrings(const std::string& items);

// A complete one-sheet package: content types, package and workbook relationships,
// workbook, the sheet at xl/worksheets/sheet1.xml, and optionally shared strings and styles.
Parts simpleWorkbook(const std::string& sheetData, const std::string& sharedStringItems = {},
                     const std::string& stylesXml = {}, bool date1904 = false);

// One sheet of a workbook built by workbookOf: its name, worksheet part (or chart sheet part)
// and the relationships of that part, as <Relationship> elements.
struct SheetToBuild {
    std::string name;
    std::string xml;
    std::string rels = {};
    std::string state = {};  // "hidden", "veryHidden" or empty
    bool chartsheet = false;
};

// A package with these sheets, each at xl/worksheets/sheetN.xml (N from 1, in order) with its
// content type, under relationship rIdN of the workbook part; workbookXml goes into the
// workbook part before <sheets>; with styles, xl/styles.xml as its styles.
Parts workbookOf(const std::vector<SheetToBuild>& sheets, const std::string& workbookXml = {},
                 const std::string& styles = {});

// Runs work in a child process of its own whose files may grow to limit bytes at most (so
// that the limit touches nothing else), and returns the child's exit code: work's answer,
// or -N when signal N ended it.
int underFileSizeLimit(std::uint64_t limit, const std::function<int()>& work);

// Runs work in a child process of its own in which dir is a file system of its own, a tmpfs
// of bytes (in a mount namespace of the child alone: the mount goes with it), and returns
// the child's exit code as underFileSizeLimit does; kNoSmallDisk where no mount namespace
// can be had here.
inline constexpr int kNoSmallDisk = 77;
int onASmallDisk(const QString& dir, std::uint64_t bytes, const std::function<int()>& work);

// Bytes that do not compress, made the same for every run.
std::string noise(std::size_t bytes);

// A test failure for each snippet that the text does not hold.
void expectContains(const std::string& text, const std::vector<std::string>& snippets);

// The path of a workbook among the tests' fixtures.
QString fixture(const char* name);

void writeFile(const QString& path, const QByteArray& content);
// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);

} // namespace wbtest
