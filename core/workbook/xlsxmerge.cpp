// Export into an existing workbook: the .xlsx package is edited, not rewritten. Every part
// that does not change is copied as it is stored; the changed ones are the result sheet
// (rows moved down, the new rows on top) or, for a new sheet, its part and the entries
// that list it, plus what a row insert changes elsewhere (references to the sheet in other
// sheets, charts and defined names) and the tab selection.
#include "core/workbook/workbook.h"

#include "core/system/logging.h"
#include "core/workbook/rowshift.h"
#include "core/workbook/sheetxml.h"
#include "core/workbook/xlsxpackage.h"
#include "core/workbook/xlsxreader.h"
#include "core/workbook/xmlpartedit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace platform {

namespace {

using detail::cellReference;
using detail::childNamed;
using detail::localName;
using detail::PackageReader;
using detail::prefixOf;
using detail::Relationship;
using detail::RowShift;
using detail::RowShiftOverflow;
using detail::XmlPartEditor;
using detail::XmlTag;

// ---------------------------------------------------------------- messages

const char* const kUnchanged = "파일은 바뀌지 않았습니다.";

QString withUnchanged(const QString& what)
{
    return what + QLatin1Char(' ') + QString::fromUtf8(kUnchanged);
}

QString oldFormatMessage()
{
    return withUnchanged(QStringLiteral("예전 엑셀 형식(.xls)의 파일이라 결과를 넣을 수 없습니다."))
        + QStringLiteral("\n다른 이름(.xlsx)으로 저장하세요.");
}

QString encryptedMessage()
{
    return withUnchanged(QStringLiteral("암호가 걸린 통합 문서라 결과를 넣을 수 없습니다."))
        + QStringLiteral("\n다른 이름으로 저장하세요.");
}

QString damagedMessage()
{
    return withUnchanged(QStringLiteral("파일이 손상되었거나 엑셀 통합 문서(.xlsx)가 아니라 결과를 넣을 수 없습니다."));
}

QString tooLargeMessage()
{
    return withUnchanged(QStringLiteral("파일이 너무 커서 결과를 넣을 수 없습니다."));
}

QString unreadableSheetMessage(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트를 읽을 수 없어 결과를 넣을 수 없습니다.").arg(sheet));
}

QString notWorksheetMessage(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트가 일반 워크시트가 아니라 결과를 넣을 수 없습니다.").arg(sheet));
}

QString objectsMessage(const QString& sheet)
{
    return withUnchanged(
        QStringLiteral("%1 시트에 표, 피벗 테이블, 그림이나 메모가 있어 행을 끼워 넣을 수 없습니다.").arg(sheet));
}

QString protectedMessage(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트가 보호되어 있어 행을 끼워 넣을 수 없습니다.").arg(sheet));
}

QString noRoomMessage(const QString& sheet)
{
    return withUnchanged(
        QStringLiteral("%1 시트에 결과를 넣을 자리가 없습니다(한 시트는 최대 1,048,576행, 16,384열).").arg(sheet));
}

QString badNameMessage(const QString& sheet)
{
    return withUnchanged(QStringLiteral("시트 이름 \"%1\"을(를) 쓸 수 없습니다.").arg(sheet));
}

QString readOnlyMessage()
{
    return withUnchanged(QStringLiteral("읽기 전용 파일이라 결과를 넣을 수 없습니다."));
}

QString notAFileMessage()
{
    return QStringLiteral("같은 이름의 폴더나 특수 파일이 있어 저장할 수 없습니다.");
}

QString cannotReadMessage()
{
    return withUnchanged(QStringLiteral("파일을 열 수 없어 결과를 넣을 수 없습니다."));
}

QString cannotWriteMessage()
{
    return withUnchanged(QStringLiteral("파일을 저장할 수 없습니다(폴더에 쓸 수 없거나 디스크가 가득 찼습니다)."));
}

QString checkFailedMessage()
{
    return withUnchanged(QStringLiteral("결과를 넣은 통합 문서를 다시 읽어 확인하지 못해 저장하지 않았습니다."));
}

QString changedMeanwhileMessage()
{
    return QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바꾸어 결과를 넣지 않았습니다. 다시 저장하세요.");
}

[[noreturn]] void refuse(const QString& path, const QString& message, const std::string& detail)
{
    qCWarning(lcCore).noquote() << "export into" << path << "not done:" << QString::fromStdString(detail);
    throw WorkbookExportError(message.toStdString());
}

bool isTrue(const char* value)
{
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}


// ---------------------------------------------------------------- editing sheet parts

// The selected tab is the one sheet whose views say so.
void selectTab(XmlTag& tag, bool selected)
{
    if (tag.depth() != 3 || tag.localName() != "sheetView")
        return;
    const std::string* value = tag.attribute("tabSelected");
    const bool isSelected = value && isTrue(value->c_str());
    if (selected && !isSelected)
        tag.setAttribute("tabSelected", "1");
    else if (!selected && isSelected)
        tag.removeAttribute("tabSelected");
}

bool isFormulaElement(std::string_view local)
{
    return local == "f" || local == "formula" || local == "formula1" || local == "formula2";
}

// Moves a start tag's attribute holding cells or areas; true when it had one.
void shiftRangeAttribute(XmlTag& tag, std::string_view name, const RowShift& shift)
{
    const std::string* value = tag.attribute(name);
    std::string moved;
    if (value && shift.rangeList(*value, moved))
        tag.setAttribute(name, moved);
}

void shiftFormulaAttribute(XmlTag& tag, std::string_view name, const RowShift& shift)
{
    const std::string* value = tag.attribute(name);
    std::string moved;
    if (value && shift.formula(*value, moved))
        tag.setAttribute(name, moved);
}

// ---------------------------------------------------------------- the run

class ExportRun {
public:
    ExportRun(const QString& path, const SheetOut& sheet, const ReadProgress& progress)
        : path_(QFileInfo(path).canonicalFilePath().isEmpty() ? QFileInfo(path).absoluteFilePath()
                                                               : QFileInfo(path).canonicalFilePath()),
          sheet_(sheet), progress_(progress)
    {
    }

    void run()
    {
        checkSheet();
        readOriginal();
        try {
            PackageReader package(original_);
            for (zip_int64_t i = 0; i < package.entryCount(); ++i) {
                if (package.encrypted(i))
                    refuse(path_, encryptedMessage(), "encrypted zip entry " + package.nameAt(i));
            }
            readStructure(package);
            if (target_)
                checkTarget(package);
            planEdits(package);
        } catch (const WorkbookExportError&) {
            throw;
        } catch (const WorkbookCancelled&) {
            throw;
        } catch (const detail::PartsTooLarge& e) {
            refuse(path_, tooLargeMessage(), e.what());
        } catch (const RowShiftOverflow& e) {
            refuse(path_, noRoomMessage(targetName()), e.what());
        } catch (const WorkbookError& e) {
            refuse(path_, damagedMessage(), e.what());
        } catch (const std::bad_alloc&) {
            refuse(path_, tooLargeMessage(), "out of memory");
        }
        writeAndReplace();
    }

private:
    struct Sheet {
        QString name;
        std::string relId;
        long long sheetId = 0;
        std::string part;      // as the relationship names it
        std::string entry;     // as the package stores it
        zip_int64_t index = -1;
        bool worksheet = false;
        bool hidden = false;
    };

    QString targetName() const { return target_ ? target_->name : sheet_.name; }

    void report(long long done) const
    {
        if (progress_ && !progress_(int(std::min<long long>(done, INT_MAX)), int(std::min<long long>(total_, INT_MAX))))
            throw WorkbookCancelled();
    }

    void checkSheet()
    {
        static const QString forbidden = QStringLiteral("[]:*?/\\");
        const QString& name = sheet_.name;
        const bool bad = name.isEmpty() || name.size() > 31 || name.startsWith(QLatin1Char('\''))
            || name.endsWith(QLatin1Char('\'')) || std::any_of(name.begin(), name.end(), [](QChar c) {
                   return forbidden.contains(c);
               });
        if (bad)
            refuse(path_, badNameMessage(name), "sheet name not allowed");
        if (sheet_.rows.size() > detail::kMaxRows)
            refuse(path_, noRoomMessage(name), "too many rows to write");
        for (const QVector<CellOut>& row : sheet_.rows) {
            if (row.size() > detail::kMaxColumns)
                refuse(path_, noRoomMessage(name), "too many columns to write");
        }
    }

    void readOriginal()
    {
        const QFileInfo info(path_);
        if (!info.isFile())
            refuse(path_, notAFileMessage(), "not a regular file");
        if (!info.isWritable())
            refuse(path_, readOnlyMessage(), "the file is read-only");
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            refuse(path_, cannotReadMessage(), file.errorString().toStdString());
        if (file.size() > detail::kMaxFileBytes)
            refuse(path_, tooLargeMessage(), "file of " + std::to_string(file.size()) + " bytes");
        original_ = file.read(detail::kMaxFileBytes + 1);
        if (original_.size() > detail::kMaxFileBytes)
            refuse(path_, tooLargeMessage(), "file grew beyond the limit");
        if (file.error() != QFileDevice::NoError)
            refuse(path_, cannotReadMessage(), file.errorString().toStdString());
        originalSize_ = info.size();
        originalModified_ = info.lastModified();
        originalPermissions_ = info.permissions();

        if (original_.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
            // An encrypted .xlsx travels in the same compound file as an .xls, with these streams.
            const QByteArray info16 = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
            const QByteArray package16 = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0", 26);
            if (original_.contains(info16) || original_.contains(package16))
                refuse(path_, encryptedMessage(), "encrypted workbook (compound file)");
            refuse(path_, oldFormatMessage(), "compound file (.xls)");
        }
        if (!original_.startsWith(QByteArrayLiteral("PK\x03\x04")))
            refuse(path_, damagedMessage(), "neither a zip package nor a compound file");
    }

    pugi::xml_document& loadPart(PackageReader& package, const std::string& part, pugi::xml_document& doc)
    {
        const zip_int64_t index = package.find(part);
        if (index < 0)
            throw WorkbookError("missing part " + part);
        detail::parseXml(doc, package.read(index), part);
        return doc;
    }

    void readStructure(PackageReader& package)
    {
        // The main part through the package relationships.
        pugi::xml_document rootRels;
        loadPart(package, "_rels/.rels", rootRels);
        for (const Relationship& rel : detail::relationshipsOf(rootRels, "")) {
            if (rel.type.ends_with("/officeDocument") && !rel.external) {
                workbookPart_ = rel.target;
                break;
            }
        }
        if (workbookPart_.empty())
            throw WorkbookError("no workbook part");
        workbookIndex_ = package.find(workbookPart_);
        loadPart(package, workbookPart_, workbook_);
        const pugi::xml_node root = workbook_.document_element();
        if (localName(root.name()) != "workbook")
            throw WorkbookError("main part is not a workbook");
        const std::string rootPrefix = prefixOf(root);
        const std::string mainNsAttribute =
            rootPrefix.empty() ? "xmlns" : "xmlns:" + rootPrefix.substr(0, rootPrefix.size() - 1);
        mainNs_ = root.attribute(mainNsAttribute.c_str()).value();
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
            const std::string_view name = a.name();
            if (name.substr(0, 6) == "xmlns:" && std::string_view(a.value()).ends_with("relationships")) {
                relNs_ = a.value();
                relPrefix_ = std::string(name.substr(6));
            }
        }
        if (mainNs_.empty())
            mainNs_ = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
        if (relNs_.empty())
            relNs_ = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

        workbookRelsPart_ = detail::relsPartOf(workbookPart_);
        loadPart(package, workbookRelsPart_, workbookRels_);
        const std::vector<Relationship> rels = detail::relationshipsOf(workbookRels_, workbookPart_);
        auto relation = [&](const std::string& id) -> const Relationship* {
            for (const Relationship& r : rels) {
                if (r.id == id)
                    return &r;
            }
            return nullptr;
        };
        for (const Relationship& r : rels) {
            if (r.type.ends_with("/styles") && !r.external)
                stylesPart_ = r.target;
            if (r.type.ends_with("/calcChain") && !r.external)
                calcChain_ = r;
        }

        const pugi::xml_node sheets = childNamed(root, "sheets");
        for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || localName(s.name()) != "sheet")
                continue;
            Sheet sheet;
            sheet.name = QString::fromUtf8(s.attribute("name").value());
            sheet.sheetId = s.attribute("sheetId").as_llong();
            // The first prefixed id, as the reader takes it: the sheet is read back by this id.
            for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                if (localName(a.name()) == "id" && std::string_view(a.name()).find(':') != std::string_view::npos) {
                    sheet.relId = a.value();
                    break;
                }
            }
            const std::string_view state = s.attribute("state").value();
            sheet.hidden = state == "hidden" || state == "veryHidden";
            const Relationship* rel = relation(sheet.relId);
            if (!rel || rel->external || rel->target.empty())
                throw WorkbookError("sheet without a valid relationship: " + sheet.name.toStdString());
            sheet.part = rel->target;
            sheet.worksheet = rel->type.ends_with("/worksheet");
            sheet.index = package.find(sheet.part);
            if (sheet.index < 0)
                throw WorkbookError("missing sheet part " + sheet.part);
            sheet.entry = package.nameAt(sheet.index);
            sheets_.push_back(std::move(sheet));
        }
        if (sheets_.empty())
            throw WorkbookError("workbook without sheets");
        for (Sheet& s : sheets_) {
            if (s.name.compare(sheet_.name, Qt::CaseInsensitive) == 0) {
                target_ = &s;
                break;
            }
        }

        loadPart(package, "[Content_Types].xml", contentTypes_);
    }

    // The parts of a content type, as the package lists them.
    std::vector<std::string> partsOfType(std::string_view type) const
    {
        std::vector<std::string> parts;
        for (pugi::xml_node o = contentTypes_.document_element().first_child(); o; o = o.next_sibling()) {
            if (localName(o.name()) != "Override" || std::string_view(o.attribute("ContentType").value()) != type)
                continue;
            const std::string part = detail::resolveTarget("", o.attribute("PartName").value());
            if (!part.empty())
                parts.push_back(part);
        }
        return parts;
    }

    void checkTarget(PackageReader& package)
    {
        const QString name = target_->name;
        if (!target_->worksheet)
            refuse(path_, notWorksheetMessage(name), "the sheet is not a worksheet");

        // What hangs on the sheet: only links and printer settings are safe to keep as they are.
        const std::string relsPart = detail::relsPartOf(target_->part);
        if (package.find(relsPart) >= 0) {
            pugi::xml_document rels;
            loadPart(package, relsPart, rels);
            for (const Relationship& r : detail::relationshipsOf(rels, target_->part)) {
                if (!r.type.ends_with("/hyperlink") && !r.type.ends_with("/printerSettings"))
                    refuse(path_, objectsMessage(name), "the sheet has a part of type " + r.type);
            }
        }
        // A pivot table elsewhere that reads the sheet.
        const RowShift shift(name, 0, false);
        for (const std::string& part :
             partsOfType("application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml")) {
            const zip_int64_t index = package.find(part);
            if (index < 0)
                continue;
            bool readsSheet = false;
            XmlPartEditor scan;
            scan.onStart = [&](XmlTag& tag) {
                const std::string* sheet = tag.attribute("sheet");
                if (tag.localName() == "worksheetSource" && sheet && shift.isSheet(*sheet))
                    readsSheet = true;
            };
            std::string ignored;
            scan.run(package.open(index), part, ignored);
            if (readsSheet)
                refuse(path_, objectsMessage(name), "a pivot cache reads the sheet (" + part + ")");
        }

        // The sheet as the program's own reader sees it, under its limits; what it reads is
        // kept as a digest to compare with the sheet written.
        try {
            oldCells_ = digestSheet(original_, target_->relId, 0, nullptr, [this](int rows, int rowsTotal) {
                total_ = 3LL * rowsTotal + sheet_.rows.size();
                report(rows);
                return true;
            });
        } catch (const WorkbookCancelled&) {
            throw;
        } catch (const WorkbookError& e) {
            refuse(path_, unreadableSheetMessage(name), e.what());
        } catch (const std::bad_alloc&) {
            refuse(path_, unreadableSheetMessage(name), "out of memory");
        }
        total_ = 3LL * oldCells_.rows + sheet_.rows.size();
    }

    struct SheetDigest {
        QByteArray digest; // of the cells from row `from` on, rows counted from there
        long long cells = 0;
        long long rows = 0; // 1 + the last row that had a cell
        bool headMatches = true;
        std::string mismatch;
    };

    // Reads the sheet of relId in a package with the program's reader. Cells above row
    // `from` are compared with expected (in the reader's order); the rest go into a digest.
    SheetDigest digestSheet(const QByteArray& packageBytes, const std::string& relId, int from,
                            const std::vector<SheetCell>* expected, const ReadProgress& progress)
    {
        SheetDigest result;
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::size_t nextExpected = 0;
        detail::MemoryBudget budget(false);
        detail::readXlsx(
            packageBytes,
            [&](std::vector<SheetCell>& batch) {
                for (const SheetCell& c : batch) {
                    result.rows = std::max<long long>(result.rows, c.row + 1);
                    if (c.row < from) {
                        const bool same = expected && nextExpected < expected->size()
                            && (*expected)[nextExpected].row == c.row && (*expected)[nextExpected].column == c.column
                            && (*expected)[nextExpected].text == c.text;
                        if (!same && result.headMatches) {
                            result.headMatches = false;
                            result.mismatch = "cell " + cellReference(c.row, c.column) + " reads back differently";
                        }
                        ++nextExpected;
                        continue;
                    }
                    const qint32 place[2] = {c.row - from, c.column};
                    hash.addData(QByteArrayView(reinterpret_cast<const char*>(place), sizeof place));
                    hash.addData(QByteArrayView(reinterpret_cast<const char*>(c.text.constData()),
                                                c.text.size() * qsizetype(sizeof(QChar))));
                    hash.addData(QByteArrayView("\0", 1));
                    ++result.cells;
                }
            },
            progress, budget, relId);
        if (expected && nextExpected != expected->size() && result.headMatches) {
            result.headMatches = false;
            result.mismatch = "the new rows read back with " + std::to_string(nextExpected) + " cells instead of "
                + std::to_string(expected->size());
        }
        result.rows = std::max<long long>(result.rows - from, 0);
        result.digest = hash.result();
        return result;
    }

    // ------------------------------------------------------------ planning the edits

    int selectedSheet() const
    {
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            if (!sheets_[i].hidden)
                return int(i);
        }
        return int(sheets_.size()); // only the new sheet is visible
    }

    void planEdits(PackageReader& package)
    {
        const int rows = int(sheet_.rows.size());
        const int selected = selectedSheet();
        const bool boldWanted =
            sheet_.boldFirstRow && !sheet_.rows.isEmpty()
            && std::any_of(sheet_.rows.front().begin(), sheet_.rows.front().end(),
                           [](const CellOut& c) { return c.kind != CellOut::Empty && !c.value.isEmpty(); });
        boldXf_ = boldWanted ? boldStyle(package) : -1;
        newExtent_ = detail::extentOf(sheet_);

        const RowShift shift(targetName(), rows, true);
        const RowShift elsewhere = shift.forOtherParts();
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
            const Sheet& s = sheets_[i];
            std::string out;
            bool changed = false;
            if (&s == target_)
                changed = rewriteResultSheet(package, s, shift, int(i) == selected, out);
            else
                changed = rewriteOtherSheet(package, s, target_ ? &elsewhere : nullptr, int(i) == selected, out);
            if (changed)
                replace(s.index, s.entry, std::move(out));
        }

        pugi::xml_node root = workbook_.document_element();
        if (target_) {
            shiftCharts(package, elsewhere);
            shiftDefinedNames(root, elsewhere);
            setFullCalcOnLoad(root);
            dropCalcChain(package);
        } else {
            addSheet(package, root, selected == int(sheets_.size()));
        }
        selectInViews(root, selected);
        replace(workbookIndex_, package.nameAt(workbookIndex_), detail::savedXml(workbook_));
    }

    void replace(zip_int64_t index, const std::string& entry, std::string bytes)
    {
        edits_.replaced[index] = {entry, std::move(bytes)};
    }

    bool rewriteResultSheet(PackageReader& package, const Sheet& s, const RowShift& shift, bool selected, std::string& out)
    {
        const int inserted = shift.rows();
        std::vector<std::string> open;  // local names of the elements around
        long long row = 0;              // the old number of the row being read
        long long rowsDone = 0;
        bool sheetDataSeen = false;
        XmlPartEditor editor;
        editor.onStart = [&](XmlTag& tag) {
            const std::string_view local = tag.localName();
            const int depth = tag.depth();
            const std::string parent = open.empty() ? std::string() : open.back();
            if (!tag.isEmpty())
                open.emplace_back(local);
            selectTab(tag, selected);
            if (depth == 1 && local != "worksheet")
                throw WorkbookError("the sheet part is not a worksheet");
            if (depth == 2 && local == "sheetProtection" && tag.attribute("sheet")
                && isTrue(tag.attribute("sheet")->c_str()))
                refuse(path_, protectedMessage(s.name), "the sheet is protected");
            if (depth == 2 && local == "dimension") {
                tag.setAttribute("ref", dimension(tag.attribute("ref"), inserted));
            } else if (depth == 2 && local == "sheetData") {
                sheetDataSeen = true;
                const std::string_view name = tag.name();
                tag.firstContent = detail::rowsXml(sheet_, boldXf_, std::string(name.substr(0, name.size() - local.size())));
            } else if (depth == 3 && local == "row" && parent == "sheetData") {
                const std::string* r = tag.attribute("r");
                long long number = 0;
                if (r) {
                    const auto res = std::from_chars(r->data(), r->data() + r->size(), number);
                    if (res.ec != std::errc() || res.ptr != r->data() + r->size() || number < 1)
                        throw WorkbookError("bad row number in the sheet");
                    row = number;
                } else {
                    ++row; // rows without a number follow the one before; they get one now
                }
                tag.setAttribute("r", std::to_string(shift.row(row)));
                if (++rowsDone % 1024 == 0)
                    report(oldCells_.rows + rowsDone);
            } else if (depth == 4 && local == "c" && parent == "row") {
                if (const std::string* r = tag.attribute("r")) {
                    int column = 0;
                    long long cellRow = 0;
                    if (!detail::parseCellReference(*r, column, cellRow))
                        throw WorkbookError("bad cell reference in the sheet");
                    tag.setAttribute("r", cellReference(int(shift.row(cellRow) - 1), column));
                }
            } else if (local == "brk" && parent == "rowBreaks") {
                long long at = 0;
                if (const std::string* id = tag.attribute("id");
                    id && std::from_chars(id->data(), id->data() + id->size(), at).ec == std::errc())
                    tag.setAttribute("id", std::to_string(shift.row(at + 1) - 1));
            }
            if (local == "f" && parent == "c") {
                shiftRangeAttribute(tag, "ref", shift);
                shiftRangeAttribute(tag, "r1", shift);
                shiftRangeAttribute(tag, "r2", shift);
            }
            if (local == "mergeCell" || local == "hyperlink" || local == "autoFilter" || local == "sortState"
                || local == "sortCondition")
                shiftRangeAttribute(tag, "ref", shift);
            if (local == "cellWatch")
                shiftRangeAttribute(tag, "r", shift);
            if (local != "selection")
                shiftRangeAttribute(tag, "sqref", shift);
            if (local == "hyperlink")
                shiftFormulaAttribute(tag, "location", shift);
            if (isFormulaElement(local) || local == "sqref")
                tag.captureText = true;
        };
        editor.onText = [&](std::string_view local, const std::string& text, std::string& replacement) {
            return local == "sqref" ? shift.rangeList(text, replacement) : shift.formula(text, replacement);
        };
        editor.onEnd = [&](std::string_view, int, std::string&) { open.pop_back(); };
        editor.run(package.open(s.index), s.entry, out);
        if (!sheetDataSeen)
            throw WorkbookError("the sheet has no cell data");
        return true;
    }

    // The used range after the insert: the new rows' cells and the old range moved down.
    std::string dimension(const std::string* old, int inserted) const
    {
        detail::Extent e = newExtent_;
        if (old && oldCells_.cells > 0) {
            const std::size_t colon = old->find(':');
            int c1 = 0, c2 = 0;
            long long r1 = 0, r2 = 0;
            const std::string first = old->substr(0, colon);
            const std::string last = colon == std::string::npos ? first : old->substr(colon + 1);
            if (detail::parseCellReference(first, c1, r1) && detail::parseCellReference(last, c2, r2)) {
                e.add(int(std::min<long long>(r1 + inserted, detail::kMaxRows) - 1), c1);
                e.add(int(std::min<long long>(r2 + inserted, detail::kMaxRows) - 1), c2);
            }
        }
        return detail::rangeText(e);
    }

    bool rewriteOtherSheet(PackageReader& package, const Sheet& s, const RowShift* shift, bool selected, std::string& out)
    {
        XmlPartEditor editor;
        editor.onStart = [&](XmlTag& tag) {
            selectTab(tag, selected);
            if (!shift)
                return;
            if (isFormulaElement(tag.localName()))
                tag.captureText = true;
            if (tag.localName() == "hyperlink")
                shiftFormulaAttribute(tag, "location", *shift);
        };
        editor.onText = [&](std::string_view, const std::string& text, std::string& replacement) {
            return shift->formula(text, replacement);
        };
        return editor.run(package.open(s.index), s.entry, out);
    }

    void shiftCharts(PackageReader& package, const RowShift& shift)
    {
        for (const char* type :
             {"application/vnd.openxmlformats-officedocument.drawingml.chart+xml", "application/vnd.ms-office.chartex+xml"}) {
            for (const std::string& part : partsOfType(type)) {
                const zip_int64_t index = package.find(part);
                if (index < 0)
                    continue;
                XmlPartEditor editor;
                editor.onStart = [](XmlTag& tag) { tag.captureText = tag.localName() == "f"; };
                editor.onText = [&](std::string_view, const std::string& text, std::string& replacement) {
                    return shift.formula(text, replacement);
                };
                std::string out;
                if (editor.run(package.open(index), part, out))
                    replace(index, package.nameAt(index), std::move(out));
            }
        }
    }

    void shiftDefinedNames(pugi::xml_node root, const RowShift& shift)
    {
        for (pugi::xml_node n = childNamed(root, "definedNames").first_child(); n; n = n.next_sibling()) {
            if (localName(n.name()) != "definedName")
                continue;
            std::string moved;
            if (shift.formula(n.text().get(), moved))
                n.text().set(moved.c_str());
        }
    }

    // Values of formulas that read the sheet are recalculated when the workbook opens.
    void setFullCalcOnLoad(pugi::xml_node root)
    {
        pugi::xml_node calc = childNamed(root, "calcPr");
        if (!calc) {
            pugi::xml_node before;
            for (pugi::xml_node c = root.first_child(); c && !before; c = c.next_sibling()) {
                static const std::vector<std::string_view> later = {
                    "oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes",
                    "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};
                if (c.type() == pugi::node_element
                    && std::find(later.begin(), later.end(), localName(c.name())) != later.end())
                    before = c;
            }
            const std::string name = prefixOf(root) + "calcPr";
            calc = before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
        }
        if (!calc.attribute("fullCalcOnLoad"))
            calc.append_attribute("fullCalcOnLoad");
        calc.attribute("fullCalcOnLoad").set_value("1");
    }

    // The calculation chain lists formula cells by place; it is left for the program to rebuild.
    void dropCalcChain(PackageReader& package)
    {
        if (!calcChain_)
            return;
        const zip_int64_t index = package.find(calcChain_->target);
        if (index >= 0)
            edits_.removed.push_back(index);
        pugi::xml_node rels = workbookRels_.document_element();
        for (pugi::xml_node r = rels.first_child(); r; r = r.next_sibling()) {
            if (std::string_view(r.attribute("Id").value()) == calcChain_->id) {
                rels.remove_child(r);
                break;
            }
        }
        removeOverride(calcChain_->target);
        replaceSmallPart(package, workbookRelsPart_, workbookRels_);
        replaceSmallPart(package, "[Content_Types].xml", contentTypes_);
    }

    void removeOverride(const std::string& part)
    {
        pugi::xml_node types = contentTypes_.document_element();
        for (pugi::xml_node o = types.first_child(); o; o = o.next_sibling()) {
            if (localName(o.name()) == "Override"
                && QString::fromStdString(detail::resolveTarget("", o.attribute("PartName").value()))
                        .compare(QString::fromStdString(part), Qt::CaseInsensitive)
                    == 0) {
                types.remove_child(o);
                return;
            }
        }
    }

    void replaceSmallPart(PackageReader& package, const std::string& part, const pugi::xml_document& doc)
    {
        const zip_int64_t index = package.find(part);
        replace(index, package.nameAt(index), detail::savedXml(doc));
    }

    void addSheet(PackageReader& package, pugi::xml_node root, bool selected)
    {
        // A free part name beside the workbook, a free relationship id and sheet id.
        std::string part;
        for (int n = 1; part.empty(); ++n) {
            const std::string candidate = detail::directoryOf(workbookPart_) + "worksheets/sheet" + std::to_string(n) + ".xml";
            if (package.find(candidate) < 0 && package.find(detail::relsPartOf(candidate)) < 0)
                part = candidate;
        }
        std::string relId;
        pugi::xml_node rels = workbookRels_.document_element();
        for (int n = 1; relId.empty(); ++n) {
            const std::string candidate = "rId" + std::to_string(n);
            bool used = false;
            for (pugi::xml_node r = rels.first_child(); r && !used; r = r.next_sibling())
                used = std::string_view(r.attribute("Id").value()) == candidate;
            if (!used)
                relId = candidate;
        }
        long long sheetId = 0;
        for (const Sheet& s : sheets_)
            sheetId = std::max(sheetId, s.sheetId);
        ++sheetId;

        pugi::xml_node sheets = childNamed(root, "sheets");
        pugi::xml_node entry = sheets.append_child((prefixOf(sheets) + "sheet").c_str());
        entry.append_attribute("name").set_value(sheet_.name.toUtf8().constData());
        entry.append_attribute("sheetId").set_value(sheetId);
        if (relPrefix_.empty()) {
            entry.append_attribute("xmlns:r").set_value(relNs_.c_str());
            entry.append_attribute("r:id").set_value(relId.c_str());
        } else {
            entry.append_attribute((relPrefix_ + ":id").c_str()).set_value(relId.c_str());
        }

        pugi::xml_node rel = rels.append_child((prefixOf(rels) + "Relationship").c_str());
        rel.append_attribute("Id").set_value(relId.c_str());
        rel.append_attribute("Type").set_value((relNs_ + "/worksheet").c_str());
        const std::string relative = part.substr(detail::directoryOf(workbookPart_).size());
        rel.append_attribute("Target").set_value(relative.c_str());
        replaceSmallPart(package, workbookRelsPart_, workbookRels_);

        pugi::xml_node types = contentTypes_.document_element();
        pugi::xml_node type = types.append_child((prefixOf(types) + "Override").c_str());
        type.append_attribute("PartName").set_value(("/" + part).c_str());
        type.append_attribute("ContentType")
            .set_value("application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
        replaceSmallPart(package, "[Content_Types].xml", contentTypes_);

        const std::string xml = detail::worksheetXml(sheet_, boldXf_, selected, mainNs_, relNs_);
        edits_.added.emplace_back(part, xml);
        newSheetRelId_ = relId;
    }

    void selectInViews(pugi::xml_node root, int selected)
    {
        for (pugi::xml_node v = childNamed(root, "bookViews").first_child(); v; v = v.next_sibling()) {
            if (localName(v.name()) != "workbookView")
                continue;
            if (selected != 0 || v.attribute("activeTab")) {
                if (!v.attribute("activeTab"))
                    v.append_attribute("activeTab");
                v.attribute("activeTab").set_value(selected);
            }
            if (pugi::xml_attribute first = v.attribute("firstSheet"); first && first.as_int() > selected)
                first.set_value(selected);
        }
    }

    // The header's bold: a cell format whose font is the workbook's default font in bold,
    // found or added. -1 when the workbook has no styles to add it to.
    int boldStyle(PackageReader& package)
    {
        if (stylesPart_.empty() || package.find(stylesPart_) < 0)
            return -1;
        pugi::xml_document styles;
        loadPart(package, stylesPart_, styles);
        const pugi::xml_node root = styles.document_element();
        pugi::xml_node fonts = childNamed(root, "fonts");
        pugi::xml_node cellXfs = childNamed(root, "cellXfs");
        const pugi::xml_node defaultFont = childNamed(fonts, "font");
        if (!fonts || !cellXfs || !defaultFont)
            return -1;
        bool changed = false;

        pugi::xml_document scratch;
        pugi::xml_node bold = scratch.append_copy(defaultFont);
        if (!childNamed(bold, "b"))
            bold.prepend_child((prefixOf(bold) + "b").c_str());
        auto text = [](const pugi::xml_node& n) {
            std::ostringstream s;
            n.print(s, "", pugi::format_raw);
            return s.str();
        };
        const std::string boldText = text(bold);
        int fontId = -1;
        int count = 0;
        for (pugi::xml_node f = fonts.first_child(); f; f = f.next_sibling()) {
            if (localName(f.name()) != "font")
                continue;
            if (fontId < 0 && text(f) == boldText)
                fontId = count;
            ++count;
        }
        if (fontId < 0) {
            fonts.append_copy(bold);
            fontId = count++;
            if (fonts.attribute("count"))
                fonts.attribute("count").set_value(count);
            changed = true;
        }

        auto zeroOrAbsent = [](const pugi::xml_node& n, const char* name) {
            return !n.attribute(name) || std::string_view(n.attribute(name).value()) == "0";
        };
        int xfId = -1;
        count = 0;
        for (pugi::xml_node x = cellXfs.first_child(); x; x = x.next_sibling()) {
            if (localName(x.name()) != "xf")
                continue;
            if (xfId < 0 && x.attribute("fontId").as_int(-1) == fontId && zeroOrAbsent(x, "numFmtId")
                && zeroOrAbsent(x, "fillId") && zeroOrAbsent(x, "borderId") && zeroOrAbsent(x, "xfId")
                && !x.first_child())
                xfId = count;
            ++count;
        }
        if (xfId < 0) {
            pugi::xml_node x = cellXfs.append_child((prefixOf(cellXfs) + "xf").c_str());
            x.append_attribute("numFmtId").set_value(0);
            x.append_attribute("fontId").set_value(fontId);
            x.append_attribute("fillId").set_value(0);
            x.append_attribute("borderId").set_value(0);
            x.append_attribute("xfId").set_value(0);
            x.append_attribute("applyFont").set_value(1);
            xfId = count++;
            if (cellXfs.attribute("count"))
                cellXfs.attribute("count").set_value(count);
            changed = true;
        }
        if (changed)
            replaceSmallPart(package, stylesPart_, styles);
        return xfId;
    }

    // ------------------------------------------------------------ writing

    void writeAndReplace()
    {
        const QString temp = detail::temporaryPathBeside(path_);
        if (temp.isEmpty())
            refuse(path_, cannotWriteMessage(), "no free temporary name");
        // The temporary file goes whatever happens, unless it has become the workbook.
        struct Cleanup {
            QString path;
            ~Cleanup()
            {
                if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
                    qCWarning(lcCore).noquote() << "could not remove the temporary file" << path;
            }
        } cleanup{temp};

        writePackage(temp);
        verify(temp);

        const QFileInfo now(path_);
        if (!now.isFile() || now.size() != originalSize_ || now.lastModified() != originalModified_)
            refuse(path_, changedMeanwhileMessage(), "the file changed while the export ran");
        QFile::setPermissions(temp, originalPermissions_);
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path_).constData()) != 0)
            refuse(path_, cannotWriteMessage(), std::string("cannot replace the file: ") + std::strerror(errno));
        cleanup.path.clear();
    }

    // The original bytes in a new file, the edits applied there.
    void writePackage(const QString& temp)
    {
        {
            QFile out(temp);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(original_) != original_.size()
                || !out.flush())
                refuse(path_, cannotWriteMessage(), "cannot write the temporary file: " + out.errorString().toStdString());
        }
        int error = 0;
        zip_t* zip = zip_open(QFile::encodeName(temp).constData(), 0, &error);
        if (!zip)
            refuse(path_, cannotWriteMessage(), "cannot reopen the temporary file, libzip error " + std::to_string(error));
        auto fail = [&](const std::string& what) {
            const std::string reason = what + ": " + zip_strerror(zip);
            zip_discard(zip);
            refuse(path_, cannotWriteMessage(), reason);
        };
        for (const auto& [index, part] : edits_.replaced) {
            zip_source_t* source = zip_source_buffer(zip, part.second.data(), part.second.size(), 0);
            if (!source || zip_file_replace(zip, zip_uint64_t(index), source, 0) != 0) {
                if (source)
                    zip_source_free(source);
                fail("cannot replace " + part.first);
            }
        }
        for (const zip_int64_t index : edits_.removed) {
            if (zip_delete(zip, zip_uint64_t(index)) != 0)
                fail("cannot remove an entry");
        }
        for (const auto& [name, bytes] : edits_.added) {
            zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
            if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
                if (source)
                    zip_source_free(source);
                fail("cannot add " + name);
            }
        }
        if (zip_close(zip) != 0)
            fail("cannot write the package");
    }

    // The written file opens as a package, its changed parts are well-formed, and the
    // sheet reads back as the new rows above the old ones.
    void verify(const QString& temp)
    {
        QFile file(temp);
        if (!file.open(QIODevice::ReadOnly))
            refuse(path_, checkFailedMessage(), "cannot reopen the written file");
        if (file.size() > detail::kMaxFileBytes)
            refuse(path_, tooLargeMessage(), "the workbook would grow beyond the reader's limit");
        const QByteArray written = file.readAll();
        file.close();
        try {
            PackageReader package(written);
            auto wellFormed = [&](const std::string& part) {
                const zip_int64_t index = package.find(part);
                if (index < 0)
                    throw WorkbookError("part " + part + " missing after writing");
                XmlPartEditor check;
                std::string ignored;
                check.run(package.open(index), part, ignored);
            };
            for (const auto& [index, part] : edits_.replaced)
                wellFormed(part.first);
            for (const auto& [name, bytes] : edits_.added)
                wellFormed(name);

            std::vector<SheetCell> expected;
            for (int r = 0; r < sheet_.rows.size(); ++r) {
                for (int c = 0; c < sheet_.rows.at(r).size(); ++c) {
                    const CellOut& cell = sheet_.rows.at(r).at(c);
                    if (cell.kind == CellOut::Empty || cell.value.isEmpty())
                        continue;
                    const auto number = detail::cellNumber(cell);
                    expected.push_back({r, c,
                                        number ? detail::generalNumberText(*number)
                                               : QString::fromUtf8(cell.value.toUtf8())});
                }
            }
            const long long before = oldCells_.rows;
            const SheetDigest back = digestSheet(written, target_ ? target_->relId : newSheetRelId_,
                                                 int(sheet_.rows.size()), &expected, [&](int rows, int) {
                                                     report(2 * before + rows);
                                                     return true;
                                                 });
            if (!back.headMatches)
                throw WorkbookError(back.mismatch);
            if (back.cells != oldCells_.cells || (oldCells_.cells > 0 && back.digest != oldCells_.digest))
                throw WorkbookError("the earlier rows read back differently");
        } catch (const WorkbookCancelled&) {
            throw;
        } catch (const WorkbookError& e) {
            refuse(path_, checkFailedMessage(), e.what());
        } catch (const std::bad_alloc&) {
            refuse(path_, checkFailedMessage(), "out of memory");
        }
    }

    QString path_;
    const SheetOut& sheet_;
    ReadProgress progress_;
    long long total_ = 0;

    QByteArray original_;
    qint64 originalSize_ = 0;
    QDateTime originalModified_;
    QFileDevice::Permissions originalPermissions_;

    std::string workbookPart_;
    zip_int64_t workbookIndex_ = -1;
    std::string workbookRelsPart_;
    std::string stylesPart_;
    std::optional<Relationship> calcChain_;
    std::string mainNs_;
    std::string relNs_;
    std::string relPrefix_;
    pugi::xml_document workbook_;
    pugi::xml_document workbookRels_;
    pugi::xml_document contentTypes_;
    std::vector<Sheet> sheets_;
    Sheet* target_ = nullptr;

    SheetDigest oldCells_;
    detail::Extent newExtent_;
    int boldXf_ = -1;
    std::string newSheetRelId_;

    struct Edits {
        std::map<zip_int64_t, std::pair<std::string, std::string>> replaced; // entry index -> name, bytes
        std::vector<zip_int64_t> removed;
        std::vector<std::pair<std::string, std::string>> added;              // name, bytes
    } edits_;
};

} // namespace

void exportIntoWorkbook(const QString& path, const SheetOut& sheet, const ReadProgress& progress)
{
    // No workbook yet (an empty file holds none either): a new one.
    const QFileInfo existing(path);
    if ((!existing.exists() && !existing.isSymLink()) || (existing.isFile() && existing.size() == 0)) {
        try {
            writeXlsx(path, {sheet}, progress);
        } catch (const WorkbookCancelled&) {
            throw;
        } catch (const WorkbookError& e) {
            qCWarning(lcCore).noquote() << "export to" << path << "failed:" << e.what();
            throw WorkbookExportError(
                (QStringLiteral("파일을 저장할 수 없습니다.\n(") + QString::fromUtf8(e.what()) + QLatin1Char(')'))
                    .toStdString());
        }
        return;
    }
    ExportRun(path, sheet, progress).run();
}

} // namespace platform
