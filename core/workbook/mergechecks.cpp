// Export into an existing workbook, step 1: what makes a file unsafe to change, found
// before anything is written; and the texts of every refusal of the export.
#include "core/workbook/xlsxmerge.h"

#include "core/system/plainfile.h"
#include "core/workbook/xmlpart.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace platform::detail {

namespace refusal {

namespace {

QString withUnchanged(const QString& what)
{
    return what + QStringLiteral(" 파일은 바뀌지 않았습니다.");
}

} // namespace

QString oldFormat()
{
    return withUnchanged(QStringLiteral("예전 엑셀 형식(.xls)의 파일이라 결과를 넣을 수 없습니다."))
        + QStringLiteral("\n다른 이름(.xlsx)으로 저장하세요.");
}

QString encrypted()
{
    return withUnchanged(QStringLiteral("암호가 걸린 통합 문서라 결과를 넣을 수 없습니다."))
        + QStringLiteral("\n다른 이름으로 저장하세요.");
}

QString damaged()
{
    return withUnchanged(QStringLiteral("파일이 손상되었거나 엑셀 통합 문서(.xlsx)가 아니라 결과를 넣을 수 없습니다."));
}

QString tooLarge()
{
    return withUnchanged(QStringLiteral("파일이 너무 커서 결과를 넣을 수 없습니다."));
}

QString unreadableSheet(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트를 읽을 수 없어 결과를 넣을 수 없습니다.").arg(sheet));
}

QString notWorksheet(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트가 일반 워크시트가 아니라 결과를 넣을 수 없습니다.").arg(sheet));
}

QString objects(const QString& sheet)
{
    return withUnchanged(
        QStringLiteral("%1 시트에 표, 피벗 테이블, 그림이나 메모가 있어 행을 끼워 넣을 수 없습니다.").arg(sheet));
}

QString protectedSheet(const QString& sheet)
{
    return withUnchanged(QStringLiteral("%1 시트가 보호되어 있어 행을 끼워 넣을 수 없습니다.").arg(sheet));
}

QString lockedStructure(const QString& sheet)
{
    return withUnchanged(
        QStringLiteral("통합 문서의 구조가 보호되어 있어 %1 시트를 추가할 수 없습니다.").arg(sheet));
}

QString noRoom(const QString& sheet)
{
    return withUnchanged(
        QStringLiteral("%1 시트에 결과를 넣을 자리가 없습니다(한 시트는 최대 1,048,576행, 16,384열).").arg(sheet));
}

QString badName(const QString& sheet)
{
    return withUnchanged(QStringLiteral("시트 이름 \"%1\"을(를) 쓸 수 없습니다.").arg(sheet));
}

QString readOnly()
{
    return withUnchanged(QStringLiteral("읽기 전용 파일이라 결과를 넣을 수 없습니다."));
}

QString notAFile()
{
    return QStringLiteral("같은 이름의 폴더나 특수 파일이 있어 저장할 수 없습니다.");
}

QString cannotRead()
{
    return withUnchanged(QStringLiteral("파일을 열 수 없어 결과를 넣을 수 없습니다."));
}

QString cannotWrite()
{
    return withUnchanged(QStringLiteral("파일을 저장할 수 없습니다(폴더에 쓸 수 없거나 디스크가 가득 찼습니다)."));
}

QString cannotWrite(const QString& reason)
{
    return withUnchanged(QStringLiteral("파일을 저장할 수 없습니다(%1).").arg(reason));
}

QString placeTaken(const QString& reason)
{
    return QStringLiteral("파일을 저장할 수 없습니다(%1). ").arg(reason) + placeTakenNote();
}

QString fileSizeLimit()
{
    return withUnchanged(QStringLiteral("파일 크기 제한에 걸려 저장할 수 없습니다."));
}

QString checkFailed()
{
    return withUnchanged(QStringLiteral("결과를 넣은 통합 문서를 다시 읽어 확인하지 못해 저장하지 않았습니다."));
}

QString changedMeanwhile()
{
    return QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바꾸어 결과를 넣지 않았습니다. 다시 저장하세요.");
}

} // namespace refusal

bool isXmlTrue(std::string_view value)
{
    return value == "1" || value == "true";
}

void checkSheetToWrite(const SheetOut& sheet)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    const QString& name = sheet.name;
    const bool bad = name.isEmpty() || name.size() > 31 || name.startsWith(QLatin1Char('\''))
        || name.endsWith(QLatin1Char('\''))
        || std::any_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
    if (bad)
        throw ExportRefusal(refusal::badName(name), "sheet name not allowed");
    if (sheet.rows.size() > kMaxRows)
        throw ExportRefusal(refusal::noRoom(name), "too many rows to write");
    for (const QVector<CellOut>& row : sheet.rows) {
        if (row.size() > kMaxColumns)
            throw ExportRefusal(refusal::noRoom(name), "too many columns to write");
    }
}

OriginalFile readOriginalFile(const QString& path)
{
    OriginalFile original;
    const QFileInfo given(path);
    original.path = given.canonicalFilePath().isEmpty() ? given.absoluteFilePath() : given.canonicalFilePath();
    const QFileInfo info(original.path);
    if (!info.isFile())
        throw ExportRefusal(refusal::notAFile(), "not a regular file");
    if (!info.isWritable())
        throw ExportRefusal(refusal::readOnly(), "the file is read-only");
    // Opened as a plain file only: a pipe put in its place since the look above is refused,
    // not waited on.
    QFile file;
    int error = 0;
    if (!openPlainFile(file, original.path, &error))
        throw ExportRefusal(error == kNotAPlainFile ? refusal::notAFile() : refusal::cannotRead(),
                            plainFileErrorText(error).toStdString());
    if (file.size() > kMaxFileBytes)
        throw ExportRefusal(refusal::tooLarge(), "file of " + std::to_string(file.size()) + " bytes");
    original.bytes = file.read(kMaxFileBytes + 1);
    if (original.bytes.size() > kMaxFileBytes)
        throw ExportRefusal(refusal::tooLarge(), "file grew beyond the limit");
    if (file.error() != QFileDevice::NoError)
        throw ExportRefusal(refusal::cannotRead(), file.errorString().toStdString());
    original.size = original.bytes.size();
    original.digest = QCryptographicHash::hash(original.bytes, QCryptographicHash::Sha256);

    const QByteArray& bytes = original.bytes;
    if (bytes.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))) {
        // An encrypted .xlsx travels in the same compound file as an .xls, with these streams.
        const QByteArray info16 = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
        const QByteArray package16 = QByteArray::fromRawData("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0", 26);
        if (bytes.contains(info16) || bytes.contains(package16))
            throw ExportRefusal(refusal::encrypted(), "encrypted workbook (compound file)");
        throw ExportRefusal(refusal::oldFormat(), "compound file (.xls)");
    }
    if (!bytes.startsWith(QByteArrayLiteral("PK\x03\x04")))
        throw ExportRefusal(refusal::damaged(), "neither a zip package nor a compound file");
    return original;
}

void checkPackageEntries(const PackageReader& package)
{
    for (zip_int64_t i = 0; i < package.entryCount(); ++i) {
        if (package.encrypted(i))
            throw ExportRefusal(refusal::encrypted(), "encrypted zip entry " + package.nameAt(i));
    }
}

namespace {

using Inside = XmlPartContent::Inside;

// Whether the sheet is protected: its <sheetProtection> says sheet="1". Only the elements
// around the cells are looked at.
class ProtectionContent : public XmlPartContent {
public:
    bool protectedSheet = false;

    Inside startElement(int depth, std::string_view name, const XmlAttributes& attributes) override
    {
        if (depth == 1)
            return Inside::Elements;
        if (name == "sheetProtection") {
            const char* sheet = attributes.find("sheet");
            protectedSheet = protectedSheet || (sheet && isXmlTrue(sheet));
        }
        return Inside::Nothing;
    }
};

// Whether a drawing part anchors anything: an element inside its root.
class DrawingContent : public XmlPartContent {
public:
    bool anchorsSomething = false;

    Inside startElement(int depth, std::string_view, const XmlAttributes&) override
    {
        if (depth == 1)
            return Inside::Elements;
        anchorsSomething = true;
        return Inside::Nothing;
    }
};

// Whether a pivot cache reads the sheet.
class PivotCacheContent : public XmlPartContent {
public:
    explicit PivotCacheContent(const RowShift& sheet) : sheet_(sheet) {}
    bool readsSheet = false;

    Inside startElement(int, std::string_view name, const XmlAttributes& attributes) override
    {
        if (name == "worksheetSource") {
            const char* sheet = attributes.find("sheet");
            readsSheet = readsSheet || (sheet && sheet_.isSheet(sheet));
            return Inside::Nothing;
        }
        return Inside::Elements;
    }

private:
    const RowShift& sheet_;
};

} // namespace

SheetDigest checkTargetSheet(PackageReader& package, const WorkbookDocuments& workbook, const SheetEntry& target,
                             const ReadProgress& progress, MemoryBudget& budget)
{
    const QString& name = target.name;
    if (!target.worksheet)
        throw ExportRefusal(refusal::notWorksheet(name), "the sheet is not a worksheet");

    // The sheet as the program's own reader sees it, under its limits; what it reads is kept
    // as a digest to compare with the sheet written. A protected sheet takes no rows,
    // whatever is on it.
    SheetDigest digest;
    ProtectionContent protection;
    try {
        digest = digestSheet(package, target.relId, 0, progress, budget);
        streamPart(package, target.part, protection, budget);
    } catch (const PartsTooLarge&) {
        throw;
    } catch (const MemoryBudgetExceeded&) {
        throw;
    } catch (const WorkbookCancelled&) {
        throw;
    } catch (const WorkbookError& e) {
        throw ExportRefusal(refusal::unreadableSheet(name), e.what());
    } catch (const std::bad_alloc&) {
        throw ExportRefusal(refusal::unreadableSheet(name), "out of memory");
    }
    if (protection.protectedSheet)
        throw ExportRefusal(refusal::protectedSheet(name), "the sheet is protected");

    // What hangs on the sheet: links and printer settings stay as they are, and a drawing
    // with nothing on it (one is written for a sheet with a filter) moves nothing.
    const std::string relsPart = relsPartOf(target.part);
    std::vector<Relationship> rels;
    if (package.find(relsPart) >= 0) {
        pugi::xml_document doc;
        loadDocument(package, relsPart, doc, budget);
        rels = relationshipsOf(doc, target.part);
    }
    for (const Relationship& rel : rels) {
        if (rel.type.ends_with("/hyperlink") || rel.type.ends_with("/printerSettings"))
            continue;
        if (rel.type.ends_with("/drawing") && !rel.external && package.find(rel.target) >= 0) {
            DrawingContent drawing;
            streamPart(package, rel.target, drawing, budget);
            if (!drawing.anchorsSomething)
                continue;
        }
        throw ExportRefusal(refusal::objects(name), "the sheet has a part of type " + rel.type);
    }

    // A pivot table elsewhere that reads the sheet.
    const RowShift sheet(name, 0, false);
    for (const std::string& part :
         workbook.partsOfType("application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml")) {
        if (package.find(part) < 0)
            continue;
        PivotCacheContent cache(sheet);
        streamPart(package, part, cache, budget);
        if (cache.readsSheet)
            throw ExportRefusal(refusal::objects(name), "a pivot cache reads the sheet (" + part + ")");
    }
    return digest;
}

void checkSheetCanBeAdded(const WorkbookDocuments& workbook, const QString& name)
{
    if (workbook.structureLocked())
        throw ExportRefusal(refusal::lockedStructure(name), "the workbook's structure is locked");
}

SheetDigest digestSheet(PackageReader& package, const std::string& relId, int from, const ReadProgress& progress,
                        MemoryBudget& budget)
{
    SheetDigest result;
    CellDigest head;
    CellDigest below;
    readXlsx(
        package,
        [&](std::vector<SheetCell>& batch) {
            for (const SheetCell& c : batch) {
                result.rows = std::max<long long>(result.rows, c.row + 1);
                if (c.row < from)
                    head.add(c.row, c.column, c.text);
                else
                    below.add(c.row - from, c.column, c.text);
            }
        },
        progress, budget, relId);
    result.rows = std::max<long long>(result.rows - from, 0);
    result.digest = below.result();
    result.cells = below.cells();
    result.head = head.result();
    result.headCells = head.cells();
    return result;
}

} // namespace platform::detail
