// Internal: the export into an existing workbook (exportIntoWorkbook), step by step. The
// .xlsx package is edited, not rewritten: every part that does not change is copied as it
// is stored, compressed, without being unpacked.
//
//   1. Refusal checks (mergechecks.cpp): the sheet to write, the file (a regular, writable
//      .xlsx within the reader's limits, not encrypted), and what would make the change
//      unsafe: a protected sheet, tables, pictures, notes or a pivot table on the sheet
//      that takes the rows, a workbook whose structure is locked when a sheet is added.
//   2. The row-shift plan (mergeplan.cpp): which sheet takes the rows or where the new one
//      goes, the sheet selected afterwards, the used range after the insert.
//   3. Sheet edits (mergesheets.cpp): worksheet and chart parts streamed through expat,
//      the new rows put on top and the old rows and every reference to them moved down; a
//      sheet added is made the same way, its rows a few at a time.
//   4. Edits of the other parts (mergeparts.cpp): the workbook part, its relationships, the
//      content types and the styles as small pugixml documents.
//   5. Package write and read-back check (mergewrite.cpp): the edits written into a copy of
//      the file beside it through that copy's descriptor (no name is opened), the copy read
//      back through it (the new rows compared with a digest made from the rows handed over,
//      not by the writer), the file compared by content with what was read, then replaced.
//
// Besides the rows it is given, the export holds what a read of the same file would: the
// file it reads (the workbook, then the written copy) within kMaxFileBytes, everything a
// step unpacks counted once against the reader's limits (kMaxPartBytes, kMaxTotalBytes) and
// what it keeps against one MemoryBudget. The rows it writes are never held whole: they are
// made a few at a time (RowWriter) while the sheet part is streamed, in both passes over it
// (the one that counts its size and the one that writes it), and are read back against a
// digest of the rows handed over (CellDigest, digestAsReadBack), not a copy of the cells. A step refuses by
// throwing ExportRefusal; the run turns it into WorkbookExportError.
#pragma once

#include "core/system/filereplace.h"
#include "core/workbook/rowshift.h"
#include "core/workbook/sheetxml.h"
#include "core/workbook/workbook.h"
#include "core/workbook/xlsxpackage.h"
#include "core/workbook/xlsxreader.h"
#include "core/workbook/xmlpartedit.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <pugixml.hpp>
#include <zip.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::detail {

// ---------------------------------------------------------------- refusals

// Why the export does not go on: the Korean text a window shows (what is wrong and, when
// the file was left as it was, that it was) and the reason for the log.
class ExportRefusal : public std::runtime_error {
public:
    ExportRefusal(const QString& text, const std::string& reason) : std::runtime_error(reason), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// The texts of the refusals.
namespace refusal {
QString oldFormat();
QString encrypted();
QString damaged();
QString tooLarge();
QString unreadableSheet(const QString& sheet);
QString notWorksheet(const QString& sheet);
QString objects(const QString& sheet);
QString protectedSheet(const QString& sheet);
QString lockedStructure(const QString& sheet);
QString noRoom(const QString& sheet);
QString badName(const QString& sheet);
QString readOnly();
QString notAFile();
QString cannotRead();
QString cannotWrite();
QString cannotWrite(const QString& reason);
// A save whose rename put another file in the workbook's place (FileReplaceError::placeTaken()).
QString placeTaken(const QString& reason);
QString fileSizeLimit();
QString checkFailed();
QString changedMeanwhile();
} // namespace refusal

// "1" or "true", as the spreadsheet's booleans are written.
bool isXmlTrue(std::string_view value);

// ---------------------------------------------------------------- the workbook's parts

// One sheet of the workbook part's list.
struct SheetEntry {
    QString name;
    std::string relId;
    long long sheetId = 0;
    std::string part;  // as the relationship names it
    std::string entry; // as the package stores it
    zip_int64_t index = -1;
    bool worksheet = false;
    bool hidden = false;
};

// The small parts the export reads and edits as documents: the workbook part, its
// relationships and the content types (and the styles when the header is to be bold).
// Each is read within the budget: streamed through the bounded reader of parts first, the
// memory its document takes counted before it is built.
class WorkbookDocuments {
public:
    // Throws WorkbookError for a package without a consistent workbook part.
    WorkbookDocuments(PackageReader& package, MemoryBudget& budget);

    const std::vector<SheetEntry>& sheets() const { return sheets_; }
    // The sheet of that name without regard to case; -1 when there is none.
    int sheetNamed(const QString& name) const;
    // The parts of a content type, as the content types list them.
    std::vector<std::string> partsOfType(std::string_view type) const;
    // Whether the workbook's structure is locked (no sheet may be added).
    bool structureLocked() const;
    // The namespaces of the workbook part, for a sheet part written into it.
    const std::string& mainNamespace() const { return mainNs_; }
    const std::string& relationshipNamespace() const { return relNs_; }

    // Edits. References to the moved sheet in defined names move with it.
    void shiftDefinedNames(const RowShift& shift);
    // Formulas are calculated afresh when the workbook is opened.
    void setFullCalcOnLoad();
    // The calculation chain goes (it lists formula cells by place); its entry is removed.
    void dropCalcChain(std::vector<zip_int64_t>& removed);
    // The sheet is listed last, with its relationship and content type, under a part name
    // the package does not hold, a relationship id and a sheet id not yet used.
    struct AddedSheet {
        std::string part;
        std::string relId;
    };
    AddedSheet addSheet(const QString& name);
    // The sheet at index is the one the workbook opens at.
    void selectSheet(int index);
    // A cell format whose font is the workbook's default font in bold, found or added; -1
    // when the workbook has no styles to add it to.
    int boldFormat();

    // The changed parts' new bytes, by entry index.
    void collectChanged(std::map<zip_int64_t, std::pair<std::string, std::string>>& replaced) const;

private:
    void load(const std::string& part, pugi::xml_document& doc);
    void readSheets();

    PackageReader& package_;
    MemoryBudget& budget_;
    std::string workbookPart_;
    std::string relsPart_;
    std::string stylesPart_;
    std::optional<Relationship> calcChain_;
    std::string mainNs_;
    std::string relNs_;
    std::string relPrefix_;
    pugi::xml_document workbook_;
    pugi::xml_document rels_;
    pugi::xml_document contentTypes_;
    pugi::xml_document styles_;
    std::vector<SheetEntry> sheets_;
    bool relsChanged_ = false;
    bool contentTypesChanged_ = false;
    bool stylesChanged_ = false;
};

// A small part as a document, kept as written as far as a document can be. Read within the
// budget: the part is streamed through the bounded reader of parts, which counts its
// elements and attributes, and what its document will take is charged before it is built.
// Throws WorkbookError when the package has no such part.
void loadDocument(PackageReader& package, const std::string& part, pugi::xml_document& doc, MemoryBudget& budget);

// ---------------------------------------------------------------- refusal checks

// The file the export reads and may replace, as it was read.
struct OriginalFile {
    QString path; // the file itself, links resolved
    QByteArray bytes;  // let go once the package is written
    qint64 size = 0;
    QByteArray digest; // SHA-256 of the bytes
};

// What the reader sees of a sheet: the cells from row `from` on, counted from there, and
// the cells above it, each as a digest (CellDigest), counted.
struct SheetDigest {
    QByteArray digest;
    long long cells = 0;
    long long rows = 0; // 1 + the last row that had a cell, counted from `from`
    QByteArray head;
    long long headCells = 0;
};

// A name a sheet can have, rows and columns that fit in one.
void checkSheetToWrite(const SheetOut& sheet);
// A regular, writable file of an .xlsx package within the reader's file limit.
OriginalFile readOriginalFile(const QString& path);
// No entry of the package is encrypted.
void checkPackageEntries(const PackageReader& package);
// The sheet that takes the rows: a worksheet that the program's reader reads under its
// limits, not protected, with nothing on it that a row insert would leave behind (tables,
// pictures, notes, other objects; a drawing part with no object anchored is no picture),
// read by no pivot table. Returns what the reader sees of it, to compare the sheet written
// with; progress hears the rows read.
SheetDigest checkTargetSheet(PackageReader& package, const WorkbookDocuments& workbook, const SheetEntry& target,
                             const ReadProgress& progress, MemoryBudget& budget);
// A sheet may be added: the workbook's structure is not locked.
void checkSheetCanBeAdded(const WorkbookDocuments& workbook, const QString& name);

// The sheet of relId as the program's reader reads it, under its limits.
SheetDigest digestSheet(PackageReader& package, const std::string& relId, int from, const ReadProgress& progress,
                        MemoryBudget& budget);

// ---------------------------------------------------------------- the row-shift plan

struct MergePlan {
    QString sheetName;      // the sheet that takes the rows, or the one added
    int rows = 0;           // rows written
    int target = -1;        // the sheet that takes them; -1 when the sheet is added
    int selected = 0;       // the first visible sheet, the one selected; sheets().size() for the added one
    bool boldHeader = false;
    Extent newCells;        // where the written cells lie

    // References on the sheet itself, and elsewhere (other sheets, names, charts).
    RowShift ownShift() const { return RowShift(sheetName, rows, true); }
    RowShift shiftElsewhere() const { return RowShift(sheetName, rows, false); }
};

MergePlan planMerge(const SheetOut& sheet, const std::vector<SheetEntry>& sheets, int target);

// The index of the first visible sheet; sheets.size() when none is (only the added one).
int firstVisibleSheet(const std::vector<SheetEntry>& sheets);

// The used range after the insert: the written cells and the old range (old, a "dimension"
// ref, when the sheet had cells) moved down by the rows written.
std::string movedDimension(const std::string* old, bool hadCells, const MergePlan& plan);

// ---------------------------------------------------------------- sheet edits

// Sets an editor up for one pass over a part; each pass starts afresh, so that a part can
// be read once to see what changes and again while it is written.
using EditSetup = std::function<void(XmlPartEditor& editor)>;

// The sheet that takes the rows: the new rows as the first rows of its data (header row in
// format boldXf when >= 0), the old rows and every reference to them moved down by
// plan.rows, its used range updated, the tab selected or not. rowsDone hears the old rows
// passed now and then. The new rows are made a few at a time as the part is read
// (RowWriter). sheet is kept by reference: it must outlive the setup.
EditSetup resultSheetEdit(const SheetOut& sheet, const MergePlan& plan, int boldXf, bool selected, bool hadCells,
                          std::function<void(long long rows)> rowsDone = {});

// Bytes made a piece at a time: each call appends the next piece to its argument and
// returns whether more follows.
using PieceMaker = std::function<bool(std::string& piece)>;
// Starts making a part afresh.
using PartMaker = std::function<PieceMaker()>;

// The worksheet part of an added sheet holding sheet (header row in format boldXf when >=
// 0), in the workbook's namespaces, its tab selected or not; its rows are made a few at a
// time. sheet must outlive the maker.
PartMaker addedSheetPart(const SheetOut& sheet, int boldXf, bool selected, const std::string& mainNs,
                         const std::string& relNs);
// Another sheet: its tab selected or not; with shift, its formulas and links into the moved
// sheet moved.
EditSetup otherSheetEdit(const std::optional<RowShift>& shift, bool selected);
// A chart: its series' references into the moved sheet moved.
EditSetup chartEdit(const RowShift& shift);

// ---------------------------------------------------------------- package write and read-back check

// A part whose new bytes are made while the package is written, by running the editor over
// the old part once more; size is what the pass that planned it counted.
struct StreamedPart {
    zip_int64_t index = -1;
    std::string entry;
    std::uint64_t size = 0;
    EditSetup setup;
};

// A part added whose bytes are made while the package is written; size is what a pass
// that planned it counted (madeSize).
struct MadePart {
    std::string entry;
    std::uint64_t size = 0;
    PartMaker make;
};

struct PackageEdits {
    std::map<zip_int64_t, std::pair<std::string, std::string>> replaced; // entry index -> name, bytes
    std::vector<StreamedPart> streamed;
    std::vector<zip_int64_t> removed;
    std::vector<std::pair<std::string, std::string>> added; // name, bytes
    std::vector<MadePart> made;
};

// One pass of an editor over a part: whether the part changes, and the size of its new bytes.
struct PartScan {
    bool changed = false;
    std::uint64_t size = 0;
};
PartScan scanPart(PackageReader& package, zip_int64_t index, const EditSetup& setup);
// The size of a made part, made once and let go a piece at a time.
std::uint64_t madeSize(const PartMaker& make);

// Writes the package (its bytes original, read through package) with the edits into the
// new file open as fd (FileReplacement::descriptor(), read and write), from its start:
// unchanged entries copied compressed, streamed parts edited and made parts made as they
// are written, a piece at a time. Only that descriptor is written: no file is opened by
// name. Refuses when it cannot be written (the reason of the write that failed: a full
// disk, the file-size limit ...), leaving the file empty; what a streamed edit throws comes
// out as it is.
void writePackage(int fd, const QByteArray& original, PackageReader& package, const PackageEdits& edits);

// Reads the written package back through fd: it opens, every part the export wrote is
// well-formed, and the sheet of relId reads in its first rows as the rows of sheet should
// (digestAsReadBack) and below them as the rows that `old` digested. Refuses otherwise.
void checkWrittenPackage(int fd, const PackageEdits& edits, const std::string& relId,
                         const SheetOut& sheet, const SheetDigest& old, const ReadProgress& progress);

// Whether the file at path holds what was read (by content).
bool holdsWhatWasRead(const OriginalFile& original);

// The file the package is written to: beside the original, with its permissions from the
// start (FileReplacement); refused when it cannot be made.
FileReplacement beginReplacing(const OriginalFile& original);

// The written file takes the place of the original, on the disk before it counts as done,
// while the original still holds what was read (no other save into its folder may rename
// in between).
void replaceOriginal(FileReplacement& temp, const OriginalFile& original);

// The refusal for a file that could not be replaced.
ExportRefusal refusalFor(const FileReplaceError& error);

} // namespace platform::detail
