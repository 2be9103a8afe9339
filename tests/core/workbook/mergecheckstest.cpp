// The export's refusal checks, each against the workbooks it must refuse and those it must
// let through: the sheet to write, the file, the package, the sheet that takes the rows and
// the workbook a sheet is added to.
#include "packagebuilder.h"
#include "core/workbook/xlsxmerge.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <memory>

using namespace platform::detail;
using platform::CellOut;
using platform::SheetOut;
using namespace wbtest;

namespace {

// The text of the refusal that work ends in; empty (and a failure) when it goes through.
template<typename Work>
QString refusalOf(Work work, const std::string& what)
{
    // Only ExportRefusal is caught; any other exception leaves the test as an error rather than as
    // a refusal text.
    try {
        work();
    } catch (const ExportRefusal& r) {
        return r.text();
    }
    ADD_FAILURE() << what << ": not refused";
    return {};
}

// A refusal is recorded with both its text and what(); other exceptions are not caught here.
template<typename Work>
void expectAccepted(Work work, const std::string& what)
{
    try {
        work();
    } catch (const ExportRefusal& r) {
        ADD_FAILURE() << what << ": refused with " << r.text().toStdString() << " (" << r.what() << ")";
    }
}

// A package open with its workbook part read, as the export holds it.
struct OpenBook {
    // Members are built in declaration order (bytes, budget, package, workbook). package is built
    // from this->bytes, the member rather than the argument, and workbook is built from package
    // and budget, so these fields must keep that order.
    explicit OpenBook(const QByteArray& bytes)
        : bytes(bytes), package(this->bytes), workbook(package, budget)
    {
    }
    QByteArray bytes;
    MemoryBudget budget{false};
    PackageReader package;
    WorkbookDocuments workbook;

    // Throws runtime_error rather than ExportRefusal when the sheet is absent, so a lookup that
    // fails is never mistaken for a refusal. expectTargetChecks calls it with "resultsheet" for a
    // sheet stored as "ResultSheet", and "nothing on it" must be accepted.
    SheetDigest checkTarget(const QString& name)
    {
        const int target = workbook.sheetNamed(name);
        if (target < 0)
            throw std::runtime_error("no sheet " + name.toStdString());
        return checkTargetSheet(package, workbook, workbook.sheets()[std::size_t(target)], {}, budget);
    }
};

// Held through unique_ptr so the OpenBook stays at one address after its members were built from
// one another.
std::unique_ptr<OpenBook> open(const Parts& parts)
{
    return std::make_unique<OpenBook>(zipBytes(parts));
}

// Returns an empty array when the file cannot be opened.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A head row with one inline-text cell and a row of two numbers: 3 cells in 2 rows, the counts the
// digest checks below expect.
const std::string kCells = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>머리</t></is></c></row>"
                           "<row r=\"2\"><c r=\"A2\"><v>7</v></c><c r=\"B2\"><v>8</v></c></row>";

// For example, ("rId1", "table", "../tables/table1.xml") gives a relationship of type
// .../relationships/table; external adds TargetMode="External".
std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         bool external = false)
{
    return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type + "\" Target=\""
        + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

const std::string kDrawingRoot =
    "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">";

// "ResultSheet" with what the case puts on it, and a drawing part when one is given.
Parts resultSheetWith(const std::string& beforeData, const std::string& afterData, const std::string& rels,
                      const std::string& drawing = {})
{
    // beforeData goes in as worksheet's second argument, and afterData is inserted just before the
    // closing </worksheet>, which is where the cases put drawing and sheetProtection elements.
    std::string xml = worksheet(kCells, beforeData);
    xml.insert(xml.find("</worksheet>"), afterData);
    Parts parts = workbookOf({{"ResultSheet", xml, rels}, {"다른 시트", worksheet("")}});
    // The drawing is stored at xl/drawings/drawing1.xml, where the relationship target
    // "../drawings/drawing1.xml" points from the worksheets folder; with no drawing, the
    // relationship points at nothing, which is the "missing" case.
    if (!drawing.empty())
        parts["xl/drawings/drawing1.xml"] = drawing;
    return parts;
}

// Workbooks and what checking their sheet of that name says: the text of the refusal, or
// nullptr for none.
struct TargetCase {
    const char* what;
    Parts parts;
    const char* text;
};

// Each case opens its own package. A refusal case passes when the refusal text contains the
// expected text as a substring.
void expectTargetChecks(const std::vector<TargetCase>& cases, const QString& sheet)
{
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto book = open(c.parts);
        if (c.text)
            EXPECT_TRUE(refusalOf([&] { book->checkTarget(sheet); }, c.what).contains(QString::fromUtf8(c.text)));
        else
            expectAccepted([&] { book->checkTarget(sheet); }, c.what);
    }
}

} // namespace

TEST(MergeChecks, TheSheetToWriteNeedsANameAndRoomInASheet)
{
    const struct {
        QString name;
        bool ok;
    } names[] = {
        {QStringLiteral("ResultSheet"), true},
        {QStringLiteral("결과 목록 (2024)"), true},
        {QString(31, QLatin1Char('x')), true},
        {QString(), false},
        {QString(32, QLatin1Char('x')), false},
        {QStringLiteral("'앞"), false},
        {QStringLiteral("뒤'"), false},
        {QStringLiteral("a[1]"), false},
        {QStringLiteral("a:b"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a?"), false},
        {QStringLiteral("a*"), false},
    };
    for (const auto& n : names) {
        SheetOut sheet;
        sheet.name = n.name;
        sheet.rows = {{CellOut::text(QStringLiteral("x"))}};
        if (n.ok)
            expectAccepted([&] { checkSheetToWrite(sheet); }, n.name.toStdString());
        else
            EXPECT_TRUE(refusalOf([&] { checkSheetToWrite(sheet); }, n.name.toStdString()).contains(QStringLiteral("시트 이름")));
    }

    // The boundary on width: kMaxColumns + 1 cells in a row are refused, and after removing one
    // cell, exactly kMaxColumns pass.
    SheetOut wide;
    wide.name = QStringLiteral("ResultSheet");
    wide.rows = {QVector<CellOut>(kMaxColumns + 1, CellOut::text(QStringLiteral("x")))};
    EXPECT_TRUE(refusalOf([&] { checkSheetToWrite(wide); }, "too wide").contains(QStringLiteral("자리가 없습니다")));
    wide.rows.front().removeLast();
    expectAccepted([&] { checkSheetToWrite(wide); }, "as wide as a sheet");

    SheetOut tall;
    tall.name = QStringLiteral("ResultSheet");
    // The rows are empty, so the refusal comes from the row count alone: kMaxRows + 1 rows are
    // refused even with no cells.
    tall.rows.resize(kMaxRows + 1);
    EXPECT_TRUE(refusalOf([&] { checkSheetToWrite(tall); }, "too tall").contains(QStringLiteral("자리가 없습니다")));
}

TEST(MergeChecks, TheFileIsReadWholeWithItsDigestOrRefusedForWhatItIs)
{
    QTemporaryDir dir;
    const Parts parts = workbookOf({{"Sheet1", worksheet(kCells)}});
    const QString book = dir.filePath(QStringLiteral("목록.xlsx"));
    writeZip(book, parts);
    // Through a link, the file itself is read (and would be replaced).
    const QString link = dir.filePath(QStringLiteral("link.xlsx"));
    ASSERT_TRUE(QFile::link(book, link));
    // The link is resolved: path is the target's canonical path, bytes are the whole file, size
    // equals the byte count, and digest is SHA-256 over those bytes.
    const OriginalFile original = readOriginalFile(link);
    EXPECT_EQ(original.path, QFileInfo(book).canonicalFilePath());
    EXPECT_EQ(original.bytes, fileBytes(book));
    EXPECT_EQ(original.size, original.bytes.size());
    EXPECT_EQ(original.digest, QCryptographicHash::hash(fileBytes(book), QCryptographicHash::Sha256));

    // Eight signature bytes and 504 zeros make a 512-byte first block, followed by the given
    // stream names and a zero block; the cases tell the kinds apart only by the names they carry.
    auto compound = [](const QByteArray& streams) {
        return QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0') + streams + QByteArray(512, '\0');
    };
    // Turns Latin-1 text into raw UTF-16 code units in host byte order, two bytes per character;
    // "Workbook" gives 16 bytes.
    auto utf16 = [](const char* text) {
        const QString s = QString::fromLatin1(text);
        return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    // A directory named like a workbook, refused with the same text as a path where nothing
    // exists.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.xlsx")));
    const struct {
        const char* what;
        QString path;
        QByteArray bytes; // written to path first unless empty
        const char* text;
    } cases[] = {
        {"a folder", dir.filePath(QStringLiteral("folder.xlsx")), {}, "폴더나 특수 파일"},
        {"nothing there", dir.filePath(QStringLiteral("없음.xlsx")), {}, "폴더나 특수 파일"},
        {"an .xls", dir.filePath(QStringLiteral("old.xls")), compound(utf16("Workbook")), "(.xls)"},
        {"an encrypted workbook", dir.filePath(QStringLiteral("secret.xlsx")),
         compound(utf16("EncryptionInfo") + utf16("EncryptedPackage")), "암호"},
        {"text", dir.filePath(QStringLiteral("목록.txt")), QByteArray("ISBN\n9788965700036\n"), "손상"},
    };
    for (const auto& c : cases) {
        // Cases without bytes are not written: the folder already exists, and "nothing there"
        // stays absent.
        if (!c.bytes.isEmpty())
            writeFile(c.path, c.bytes);
        EXPECT_TRUE(refusalOf([&] { readOriginalFile(c.path); }, c.what).contains(QString::fromUtf8(c.text))) << c.what;
    }
}

TEST(MergeChecks, AnEncryptedEntryIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.xlsx"));
    writeZip(path, workbookOf({{"Sheet1", worksheet(kCells)}}));
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), 0, &error);
    ASSERT_NE(zip, nullptr);
    const zip_int64_t index = zip_name_locate(zip, "xl/worksheets/sheet1.xml", 0);
    // Encrypts the worksheet entry in place; if the linked libzip cannot, the changes are
    // discarded and the test is skipped rather than failed.
    if (zip_file_set_encryption(zip, zip_uint64_t(index), ZIP_EM_AES_256, "secret") != 0) {
        zip_discard(zip);
        GTEST_SKIP() << "this libzip cannot encrypt";
    }
    // zip_close writes the encrypted entry back to the file and frees the handle.
    ASSERT_EQ(zip_close(zip), 0);

    const QByteArray bytes = fileBytes(path);
    // The package is read from the bytes of the modified file; a plain package with the same parts
    // must pass the same check.
    PackageReader package(bytes);
    EXPECT_TRUE(refusalOf([&] { checkPackageEntries(package); }, "encrypted entry").contains(QStringLiteral("암호")));
    const QByteArray plain = zipBytes(workbookOf({{"Sheet1", worksheet(kCells)}}));
    PackageReader plainPackage(plain);
    expectAccepted([&] { checkPackageEntries(plainPackage); }, "no encrypted entry");
}

TEST(MergeChecks, WhatIsOnTheSheetThatTakesTheRows)
{
    // Three drawings: a one-cell anchor holding a picture at row 3, an anchor wrapped in
    // mc:AlternateContent, and a drawing root with no anchors at all.
    const std::string picture = kDrawingRoot
        + "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>3</xdr:row>"
          "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic/><xdr:clientData/>"
          "</xdr:oneCellAnchor></xdr:wsDr>";
    const std::string wrapped = kDrawingRoot
        + "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
          "<mc:Choice Requires=\"a14\"><xdr:twoCellAnchor/></mc:Choice></mc:AlternateContent></xdr:wsDr>";
    const std::string empty = kDrawingRoot + "</xdr:wsDr>";
    const std::string drawingRel = relationship("rId1", "drawing", "../drawings/drawing1.xml");
    const std::string drawingElement = "<drawing r:id=\"rId1\"/>";
    const std::string protection = "<sheetProtection sheet=\"1\" objects=\"1\"/>";

    // Hyperlink and printer-settings relationships pass. Table, comments, vmlDrawing and external
    // image relationships are refused. A drawing is judged by what it holds: an empty one passes,
    // while one with any anchor, even a wrapped one, or one whose part is absent is refused.
    // Protection counts when sheet is "1" or "true" and is ignored when "0".
    expectTargetChecks({
        {"nothing on it", resultSheetWith("", "", ""), nullptr},
        {"links and printer settings",
         resultSheetWith("", "", relationship("rId1", "hyperlink", "https://example.invalid/", true)
                                     + relationship("rId2", "printerSettings", "../printerSettings/printerSettings1.bin")),
         nullptr},
        {"a drawing with nothing anchored (a filter's)", resultSheetWith("", drawingElement, drawingRel, empty),
         nullptr},
        {"a drawing with a picture", resultSheetWith("", drawingElement, drawingRel, picture), "그림이나 메모"},
        {"a drawing with a wrapped anchor", resultSheetWith("", drawingElement, drawingRel, wrapped), "그림이나 메모"},
        {"a drawing part that is missing", resultSheetWith("", drawingElement, drawingRel), "그림이나 메모"},
        {"a table", resultSheetWith("", "", relationship("rId1", "table", "../tables/table1.xml")), "그림이나 메모"},
        {"notes", resultSheetWith("", "", relationship("rId1", "comments", "../comments1.xml")), "그림이나 메모"},
        {"a legacy drawing", resultSheetWith("", "", relationship("rId1", "vmlDrawing", "../drawings/vmlDrawing1.vml")),
         "그림이나 메모"},
        {"an external picture", resultSheetWith("", "", relationship("rId1", "image", "file:///x.png", true)), "그림이나 메모"},
        {"a protected sheet", resultSheetWith("", protection, ""), "보호되어"},
        {"a protected sheet (true)", resultSheetWith("", "<sheetProtection sheet=\"true\"/>", ""), "보호되어"},
        {"protection switched off", resultSheetWith("", "<sheetProtection sheet=\"0\"/>", ""), nullptr},
        // Protection is what counts first: no picture would be allowed either.
        {"a protected sheet with a picture", resultSheetWith("", drawingElement + protection, drawingRel, picture),
         "보호되어"},
    }, QStringLiteral("resultsheet"));

    // What the reader sees of the sheet is what the written one is compared with.
    const auto book = open(resultSheetWith("", "", ""));
    // An accepted check returns the digest of the sheet as read: kCells gives 3 cells in 2 rows.
    const SheetDigest digest = book->checkTarget(QStringLiteral("ResultSheet"));
    EXPECT_EQ(digest.cells, 3);
    EXPECT_EQ(digest.rows, 2);
    EXPECT_FALSE(digest.digest.isEmpty());
}

TEST(MergeChecks, SheetsThatCannotTakeRowsForWhatTheyAre)
{
    // A shared-string cell pointing at index 99 in a workbook the case expects the reader to
    // refuse.
    std::string unreadable = worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row>");
    std::string pivotCache =
        std::string("<pivotCacheDefinition xmlns=\"") + kMainNs
        + "\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:A1\" sheet=\"%s\"/></cacheSource></pivotCacheDefinition>";
    // Adds a pivot cache definition, registered by a content-type override, whose worksheet source
    // names the given sheet in place of "%s". "RESULTSHEET" is refused over a sheet named
    // "ResultSheet", while "Other" passes.
    auto withPivot = [&](const std::string& sheet) {
        Parts parts = workbookOf({{"ResultSheet", worksheet(kCells)}, {"Other", worksheet(kCells)}});
        std::string& types = parts["[Content_Types].xml"];
        types.insert(types.find("</Types>"),
                     "<Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" ContentType=\"application/"
                     "vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml\"/>");
        std::string cache = pivotCache;
        cache.replace(cache.find("%s"), 2, sheet);
        parts["xl/pivotCache/pivotCacheDefinition1.xml"] = cache;
        return parts;
    };
    // The fifth field set to true makes the sheet a chart sheet, which is refused as not being a
    // worksheet.
    expectTargetChecks({
        {"a chart sheet", workbookOf({{"ResultSheet", "<chartsheet/>", "", "", true}}), "일반 워크시트가 아니라"},
        {"a sheet the reader refuses", workbookOf({{"ResultSheet", unreadable}}), "읽을 수 없어"},
        {"a pivot table over it", withPivot("RESULTSHEET"), "피벗"},
        {"a pivot table over another sheet", withPivot("Other"), nullptr},
    }, QStringLiteral("ResultSheet"));
}

// Workbooks as LibreOffice writes them: a filter brings an empty drawing part with it, and a
// protected sheet is refused for its protection.
TEST(MergeChecks, LibreOfficeWorkbooksWithAFilter)
{
    // Fixture files written by LibreOffice: a filtered sheet must pass even though it carries a
    // drawing part, and a protected filtered sheet must be refused for its protection.
    OpenBook filtered(fileBytes(fixture("lo-filter.xlsx")));
    expectAccepted([&] { filtered.checkTarget(QStringLiteral("ResultSheet")); }, "a filter");
    OpenBook guarded(fileBytes(fixture("lo-protected-filter.xlsx")));
    const QString text = refusalOf([&] { guarded.checkTarget(QStringLiteral("ResultSheet")); }, "protected");
    EXPECT_TRUE(text.contains(QStringLiteral("보호되어"))) << text.toStdString();
}

TEST(MergeChecks, ASheetIsAddedOnlyWhereTheStructureIsNotLocked)
{
    const struct {
        const char* protection;
        bool locked;
    } cases[] = {
        {"", false},
        {"<workbookProtection/>", false}, // as LibreOffice writes it into every workbook
        {"<workbookProtection lockWindows=\"1\"/>", false},
        {"<workbookProtection lockStructure=\"0\"/>", false},
        {"<workbookProtection lockStructure=\"false\"/>", false},
        {"<workbookProtection lockStructure=\"1\"/>", true},
        {"<workbookProtection workbookPassword=\"CC3D\" lockStructure=\"true\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protection);
        const auto book = open(workbookOf({{"목록", worksheet(kCells)}}, c.protection));
        // structureLocked and checkSheetCanBeAdded must agree in each case.
        EXPECT_EQ(book->workbook.structureLocked(), c.locked);
        if (c.locked)
            EXPECT_TRUE(refusalOf([&] { checkSheetCanBeAdded(book->workbook, QStringLiteral("ResultSheet")); },
                                  c.protection)
                            .contains(QStringLiteral("구조가 보호되어 있어 ResultSheet 시트를 추가할 수 없습니다")));
        else
            expectAccepted([&] { checkSheetCanBeAdded(book->workbook, QStringLiteral("ResultSheet")); }, c.protection);
    }
}

// The digest stands for what the reader reads, not for how the file writes it; the rows
// above `from` have a digest of their own.
TEST(MergeChecks, TheDigestIsOfTheCellsAsRead)
{
    // Digests the sheet behind relationship "rId1", starting at row index from; 0 digests every
    // row, while 1 splits off row 1 as the head.
    auto digestOf = [](const Parts& parts, int from = 0) {
        const QByteArray bytes = zipBytes(parts);
        PackageReader package(bytes);
        MemoryBudget budget(false);
        return digestSheet(package, "rId1", from, {}, budget);
    };
    const SheetDigest inlineText = digestOf(workbookOf({{"S", worksheet(kCells)}}));
    // The same cells written another way: the head as a shared string, rows and cells without
    // references, and "8.0" for 8. Equal digests show the digest is over the values as read.
    Parts shared = simpleWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                  "<row><c><v>7</v></c><c><v>8.0</v></c></row>",
                                  "<si><t>머리</t></si>");
    const SheetDigest sharedText = digestOf(shared);
    EXPECT_EQ(inlineText.digest, sharedText.digest);
    EXPECT_EQ(inlineText.cells, 3);
    // With from 0 there is no head, so headCells is 0.
    EXPECT_EQ(inlineText.headCells, 0);

    // One extra cell in row 3 changes both the digest and the count (4).
    const SheetDigest other = digestOf(workbookOf({{"S", worksheet(kCells + "<row r=\"3\"><c r=\"A3\"><v>1</v></c></row>")}}));
    EXPECT_NE(other.digest, inlineText.digest);
    EXPECT_EQ(other.cells, 4);

    // From row 2 on: row 1 is the head, digested as the cells written there are.
    auto digestOfCells = [](const std::vector<platform::SheetCell>& cells) {
        CellDigest digest;
        for (const platform::SheetCell& c : cells)
            digest.add(c.row, c.column, c.text);
        return digest.result();
    };
    // From row index 1: the single cell of row 1 goes into the head, and the remaining 2 cells in
    // 1 row make up the body.
    const SheetDigest below = digestOf(workbookOf({{"S", worksheet(kCells)}}), 1);
    EXPECT_EQ(below.head, digestOfCells({{0, 0, QStringLiteral("머리")}}));
    EXPECT_EQ(below.headCells, 1);
    EXPECT_EQ(below.cells, 2);
    EXPECT_EQ(below.rows, 1);
    // Changing the head's text, its column, or adding a cell each gives a different head digest.
    EXPECT_NE(below.head, digestOfCells({{0, 0, QStringLiteral("다른 머리")}}));
    EXPECT_NE(below.head, digestOfCells({{0, 1, QStringLiteral("머리")}}));
    EXPECT_NE(below.head, digestOfCells({{0, 0, QStringLiteral("머리")}, {0, 1, QStringLiteral("둘째")}}));
    // The rows below are counted from `from`: old rows moved down by the rows above read the same.
    EXPECT_EQ(below.digest,
              digestOf(simpleWorkbook("<row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\"><v>8</v></c></row>")).digest);
}
