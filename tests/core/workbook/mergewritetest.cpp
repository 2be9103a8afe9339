// The export's package write and read-back check: entries replaced, streamed, removed and
// added while the others are copied as they are stored, through the new file's descriptor
// alone; a write that fails or is called off leaves nothing behind; the written package is
// read back; the file is compared by content.
#include "packagebuilder.h"
#include "core/workbook/xlsxmerge.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace platform::detail;
using platform::CellOut;
using platform::FileReplacement;
using platform::ReplacementSteps;
using platform::SheetOut;
using platform::WorkbookCancelled;
using platform::WorkbookError;
using namespace wbtest;

namespace {

QStringList folderEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A new file to write the package into, open for reading and writing as FileReplacement's.
int newFile(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

qint64 sizeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// A workbook of two sheets and a picture.
Parts twoSheets()
{
    Parts parts = workbookOf({{"ResultSheet", worksheet("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>")},
                              {"Other", worksheet("<row r=\"1\"><c r=\"A1\"><v>6</v></c></row>")}});
    parts["xl/media/image1.png"] = std::string(20000, 'p') + "end";
    return parts;
}

// An edit that marks every row.
EditSetup markRows(const std::string& mark)
{
    return [mark](XmlPartEditor& editor) {
        editor.onStart = [mark](XmlTag& tag) {
            if (tag.localName() == "row")
                tag.setAttribute("mark", mark);
        };
    };
}

struct Written {
    QTemporaryDir dir;
    QByteArray original;
    std::unique_ptr<PackageReader> package;
    QString temp;
    int fd = -1;

    explicit Written(const Parts& parts) : original(zipBytes(parts)), package(std::make_unique<PackageReader>(original))
    {
        temp = dir.filePath(QStringLiteral(".book.xlsx.tmp"));
        fd = newFile(temp);
    }
    ~Written()
    {
        if (fd >= 0)
            ::close(fd);
    }
    zip_int64_t index(const std::string& name) const { return package->find(name); }
    StreamedPart streamed(const std::string& name, const EditSetup& setup) const
    {
        const zip_int64_t i = index(name);
        return {i, name, scanPart(*package, i, setup).size, setup};
    }
};

} // namespace

TEST(MergeWrite, EntriesChangeAsToldAndTheRestIsCopiedAsStored)
{
    Written w(twoSheets());
    PackageEdits edits;
    edits.replaced[w.index("xl/workbook.xml")] = {"xl/workbook.xml", "<workbook/>"};
    edits.streamed.push_back(w.streamed("xl/worksheets/sheet2.xml", markRows("x")));
    edits.removed.push_back(w.index("xl/worksheets/sheet1.xml"));
    edits.added.emplace_back("xl/worksheets/sheet3.xml", "<worksheet/>");
    writePackage(w.fd, w.original, *w.package, edits);

    EXPECT_EQ(readZipEntry(w.temp, "xl/workbook.xml"), "<workbook/>");
    EXPECT_NE(readZipEntry(w.temp, "xl/worksheets/sheet2.xml").find("<row r=\"1\" mark=\"x\">"), std::string::npos);
    EXPECT_EQ(readZipEntry(w.temp, "xl/worksheets/sheet1.xml"), "");
    EXPECT_EQ(readZipEntry(w.temp, "xl/worksheets/sheet3.xml"), "<worksheet/>");
    // The picture and the relationships are copied compressed, as they were stored.
    QTemporaryDir scratch;
    const QString originalPath = scratch.filePath(QStringLiteral("original.xlsx"));
    writeFile(originalPath, w.original);
    for (const char* kept : {"xl/media/image1.png", "_rels/.rels", "[Content_Types].xml"}) {
        EXPECT_EQ(readZipEntry(w.temp, kept, true), readZipEntry(originalPath, kept, true)) << kept;
        EXPECT_FALSE(readZipEntry(w.temp, kept, true).empty()) << kept;
    }
    EXPECT_EQ(folderEntries(w.dir.path()), QStringList({".book.xlsx.tmp"}));
}

TEST(MergeWrite, AStreamedEditThatFailsWhileWritingComesOutAndLeavesOnlyTheNewFile)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        Parts parts = twoSheets();
        std::string rows;
        for (int r = 1; r <= 20000; ++r)
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
        parts["xl/worksheets/sheet2.xml"] = worksheet(rows);
        Written w(parts);
        auto calls = std::make_shared<int>(0);
        // Planned in one pass; in the second (while writing) it stops halfway.
        const EditSetup setup = [calls, cancel](XmlPartEditor& editor) {
            const bool writing = ++*calls > 1;
            auto rowsSeen = std::make_shared<int>(0);
            editor.onStart = [writing, rowsSeen, cancel](XmlTag& tag) {
                if (tag.localName() != "row")
                    return;
                tag.setAttribute("mark", "y");
                if (writing && ++*rowsSeen == 10000) {
                    if (cancel)
                        throw WorkbookCancelled();
                    throw WorkbookError("broken halfway");
                }
            };
        };
        PackageEdits edits;
        edits.streamed.push_back(w.streamed("xl/worksheets/sheet2.xml", setup));
        if (cancel)
            EXPECT_THROW(writePackage(w.fd, w.original, *w.package, edits), WorkbookCancelled);
        else
            EXPECT_THROW(writePackage(w.fd, w.original, *w.package, edits), WorkbookError);
        // No file of libzip's own, and nothing of what was written left in the new one.
        EXPECT_EQ(folderEntries(w.dir.path()), QStringList({".book.xlsx.tmp"}));
        EXPECT_EQ(sizeOf(w.fd), 0);
    }
}

// A part whose rest stays as it is is counted without the rest being read: the count is
// what the part comes out as.
TEST(MergeWrite, ThePlannedSizeOfAPartCopiedToItsEnd)
{
    Parts parts = twoSheets();
    std::string rows;
    for (int r = 1; r <= 5000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>1</v></c></row>";
    std::string sheet = worksheet(rows, "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>");
    sheet.insert(sheet.find("</sheetData>"), "<row r=\"x\"><c r=\"!\"/></row>"); // not read
    parts["xl/worksheets/sheet2.xml"] = sheet;
    Written w(parts);
    const EditSetup setup = otherSheetEdit(std::nullopt, false);
    const PartScan scan = scanPart(*w.package, w.index("xl/worksheets/sheet2.xml"), setup);
    EXPECT_TRUE(scan.changed);
    PackageEdits edits;
    edits.streamed.push_back({w.index("xl/worksheets/sheet2.xml"), "xl/worksheets/sheet2.xml", scan.size, setup});
    writePackage(w.fd, w.original, *w.package, edits);
    const std::string written = readZipEntry(w.temp, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(written.size(), scan.size);
    std::string expected = sheet;
    expected.replace(expected.find(" tabSelected=\"1\""), 16, "");
    EXPECT_EQ(written, expected);
}

TEST(MergeWrite, AStreamedPartMustComeOutAsPlanned)
{
    Written w(twoSheets());
    PackageEdits edits;
    StreamedPart part = w.streamed("xl/worksheets/sheet1.xml", markRows("long"));
    part.size -= 1;
    edits.streamed.push_back(part);
    EXPECT_THROW(writePackage(w.fd, w.original, *w.package, edits), WorkbookError);
    EXPECT_EQ(sizeOf(w.fd), 0);
    edits.streamed.back().size += 2;
    EXPECT_THROW(writePackage(w.fd, w.original, *w.package, edits), WorkbookError);
}

// Under a file-size limit or on a full disk a write fails with its reason (the first
// instead of ending the program), told by the write into the new file's descriptor, and
// nothing of what was written is left in the new file.
TEST(MergeWrite, AWriteThatFailsIsRefusedForItsReasonAndLeavesTheNewFileEmpty)
{
    const QByteArray original = zipBytes(twoSheets());
    enum class Bound { FileSize, Disk };
    const struct {
        const char* what;
        Bound bound;
        std::uint64_t bytes;
        const char* reason;
    } cases[] = {
        {"a file-size limit below the workbook's size", Bound::FileSize, std::uint64_t(original.size() / 2), "파일 크기 제한"},
        {"a file-size limit below what the edits add", Bound::FileSize, std::uint64_t(original.size() + 4096), "파일 크기 제한"},
        {"a full disk", Bound::Disk, 64 * 1024, "디스크 공간이 부족합니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString temp = dir.filePath(QStringLiteral(".book.xlsx.tmp"));
        const auto work = [&] {
            const int fd = newFile(temp);
            if (fd < 0)
                return 4;
            PackageReader package(original);
            PackageEdits edits;
            edits.added.emplace_back("xl/media/noise.bin", noise(200000));
            int outcome = 0;
            try {
                writePackage(fd, original, package, edits);
                outcome = 1;
            } catch (const ExportRefusal& r) {
                outcome = r.text().contains(QString::fromUtf8(c.reason)) ? 0 : 2;
            }
            if (outcome == 0 && sizeOf(fd) != 0)
                outcome = 3;
            if (outcome == 0 && folderEntries(dir.path()) != QStringList({".book.xlsx.tmp"}))
                outcome = 5;
            return outcome;
        };
        const int outcome = c.bound == Bound::FileSize ? underFileSizeLimit(c.bytes, work)
                                                       : onASmallDisk(dir.path(), c.bytes, work);
        if (c.bound == Bound::Disk && outcome == kNoSmallDisk)
            GTEST_SKIP() << "no mount namespace here for a small disk";
        EXPECT_EQ(outcome, 0) << "1 written, 2 another reason, 3 bytes left in the new file, 4 no new file, "
                                 "5 another file beside it; negative: ended by that signal";
    }
}

// On a drive open to everybody, anybody may put links in the private folder of a save while
// the package is written: in place of the new file's name, or under any name. The package
// goes into the new file through its descriptor alone, so no link leads a write elsewhere
// and none is replaced by a file of libzip's.
TEST(MergeWrite, LinksPutInThePrivateFolderLeadNoWriteElsewhere)
{
    QTemporaryDir dir, elsewhere;
    const QString book = dir.filePath(QStringLiteral("book.xlsx"));
    const QByteArray original = zipBytes(twoSheets());
    writeFile(book, original);
    const QString secret = elsewhere.filePath(QStringLiteral("secret"));
    const QByteArray secretBytes("the saver's own file");
    writeFile(secret, secretBytes);

    QString folder;
    ReplacementSteps steps;
    steps.made = [&](const QString& privateFolder) {
        folder = privateFolder;
        for (const QString& name : folderEntries(privateFolder)) {
            QFile::remove(privateFolder + u'/' + name);
            QFile::link(secret, privateFolder + u'/' + name);
        }
        // And where a library writing the name would put its own file beside it.
        QFile::link(secret, privateFolder + QStringLiteral("/contents.XXXXXX"));
    };
    struct Restore {
        ReplacementSteps before;
        ~Restore() { platform::setReplacementSteps(std::move(before)); }
    } restore{platform::setReplacementSteps(steps)};

    {
        FileReplacement temp(book);
        ASSERT_TRUE(QFileInfo(folder + QStringLiteral("/contents")).isSymLink());
        PackageReader package(original);
        PackageEdits edits;
        edits.replaced[package.find("xl/workbook.xml")] = {"xl/workbook.xml", "<workbook/>"};
        const zip_int64_t sheet = package.find("xl/worksheets/sheet2.xml");
        const EditSetup setup = markRows("x");
        edits.streamed.push_back({sheet, "xl/worksheets/sheet2.xml", scanPart(package, sheet, setup).size, setup});
        edits.added.emplace_back("xl/worksheets/sheet3.xml", "<worksheet/>");
        writePackage(temp.descriptor(), original, package, edits);

        EXPECT_EQ(readFile(secret), secretBytes);
        EXPECT_EQ(folderEntries(folder), QStringList({"contents", "contents.XXXXXX"}));
        for (const QString& name : folderEntries(folder))
            EXPECT_EQ(QFileInfo(folder + u'/' + name).symLinkTarget(), secret) << name.toStdString();
        // What was written is in the file held.
        const QString held = QStringLiteral("/proc/self/fd/%1").arg(temp.descriptor());
        EXPECT_EQ(readZipEntry(held, "xl/worksheets/sheet3.xml"), "<worksheet/>");
        EXPECT_NE(readZipEntry(held, "xl/worksheets/sheet2.xml").find("mark=\"x\""), std::string::npos);
    }
    EXPECT_EQ(readFile(secret), secretBytes);
    EXPECT_EQ(readFile(book), original);
}

namespace {

// A package as the export writes it: the new rows (sheet) on top of "ResultSheet", whose
// one old row holds 5 in A1.
struct ReadBack {
    SheetOut sheet;
    SheetDigest old;
    PackageEdits edits;
    QTemporaryDir dir;
    QString path;
    int fd = -1; // the written package, open as the export holds it

    explicit ReadBack(QVector<QVector<CellOut>> rows = {{CellOut::text(QStringLiteral("머리")),
                                                         CellOut::number(QStringLiteral("12.50"))}})
    {
        sheet.name = QStringLiteral("ResultSheet");
        sheet.rows = std::move(rows);
        const QByteArray before = zipBytes(workbookOf({{"ResultSheet", worksheet("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>")}}));
        PackageReader package(before);
        MemoryBudget budget(false);
        old = digestSheet(package, "rId1", 0, {}, budget);
        path = dir.filePath(QStringLiteral("written.xlsx"));
    }
    ~ReadBack()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void write(const std::string& sheetData)
    {
        Parts parts = workbookOf({{"ResultSheet", worksheet(sheetData)}});
        writeZip(path, parts);
        if (fd >= 0)
            ::close(fd);
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        edits.replaced.clear();
        edits.replaced[0] = {"xl/worksheets/sheet1.xml", parts["xl/worksheets/sheet1.xml"]};
    }
};

} // namespace

TEST(MergeWrite, TheWrittenPackageIsReadBackBeforeItIsUsed)
{
    ReadBack b;
    const std::string head = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>머리</t></is></c><c r=\"B1\"><v>12.5</v></c></row>";
    const struct {
        const char* what;
        std::string sheetData;
        bool ok;
    } cases[] = {
        {"the rows on top of the old ones", head + "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>", true},
        {"the new rows missing", "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>", false},
        {"a new cell read differently", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>머리</t></is></c><c r=\"B1\"><v>12</v></c></row>"
                                        "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>", false},
        {"an old row changed", head + "<row r=\"2\"><c r=\"A2\"><v>6</v></c></row>", false},
        {"an old row lost", head, false},
        {"an old row not moved", "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>" + head.substr(head.find("<c r=\"B1\">")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        b.write(c.sheetData);
        try {
            checkWrittenPackage(b.fd, b.edits, "rId1", b.sheet, b.old, {});
            EXPECT_TRUE(c.ok) << "accepted";
        } catch (const ExportRefusal& r) {
            EXPECT_FALSE(c.ok) << r.what();
            EXPECT_TRUE(r.text().contains(QStringLiteral("다시 읽어 확인하지 못해")));
        }
    }
    // A part the export wrote that is not well-formed.
    b.write(head + "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>");
    b.edits.added.emplace_back("docProps/app.xml", "");
    EXPECT_THROW(checkWrittenPackage(b.fd, b.edits, "rId1", b.sheet, b.old, {}), ExportRefusal);
}

// The new rows are compared on read-back with a digest made from the rows handed over, of
// each cell as the reader should read it: the writer's own bytes pass, texts it escapes or
// keeps blanks around included, and a cell that reads back otherwise in any way is caught.
TEST(MergeWrite, TheDigestOfTheRowsHandedOverCatchesACellThatReadsBackOtherwise)
{
    ReadBack b({{CellOut::text(QStringLiteral(" 앞뒤 공백 ")), CellOut::text(QStringLiteral("_x0041_ 그대로")),
                 CellOut::number(QStringLiteral(" 12.50 ")), CellOut::text(QStringLiteral("줄\r바꿈\t탭"))},
                {CellOut{}, CellOut::text(QStringLiteral("𝄞 음표 ") + QChar(0xD800)), CellOut::number(QStringLiteral("1e3")),
                 CellOut::text(QStringLiteral("<&\">"))}});
    CellDigest expected;
    digestAsReadBack(b.sheet, expected);
    EXPECT_EQ(expected.cells(), 7);
    std::string rows;
    RowWriter writer(b.sheet, -1, {});
    while (writer.next(rows)) {
    }
    const std::string oldRow = "<row r=\"3\"><c r=\"A3\"><v>5</v></c></row>";
    ASSERT_NE(rows.find("<c r=\"C2\"><v>1000</v></c>"), std::string::npos) << rows;
    const struct {
        const char* what;
        std::string from, to;
    } changes[] = {
        {"blanks around a text lost", " 앞뒤 공백 ", "앞뒤 공백"},
        {"an escape look-alike read as the character", "_x005F_x0041_", "_x0041_"},
        {"a number read otherwise", "<v>12.5</v>", "<v>12.50001</v>"},
        {"a cell in another column", "r=\"D1\"", "r=\"E1\""},
        {"a cell in another row", "<row r=\"2\"><c r=\"B2\"", "<row r=\"2\"></row><row r=\"3\"><c r=\"B3\""},
        {"a cell lost", "<c r=\"C2\"><v>1000</v></c>", ""},
        {"a cell more", "<c r=\"C2\">", "<c r=\"E2\"><v>0</v></c><c r=\"C2\">"},
    };
    b.write(rows + oldRow);
    EXPECT_NO_THROW(checkWrittenPackage(b.fd, b.edits, "rId1", b.sheet, b.old, {}));
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        std::string changed = rows;
        const std::size_t at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, c.from.size(), c.to);
        b.write(changed + oldRow);
        try {
            checkWrittenPackage(b.fd, b.edits, "rId1", b.sheet, b.old, {});
            ADD_FAILURE() << "accepted";
        } catch (const ExportRefusal& r) {
            EXPECT_TRUE(r.text().contains(QStringLiteral("다시 읽어 확인하지 못해"))) << r.what();
            EXPECT_NE(std::string(r.what()).find("the new rows read back differently"), std::string::npos) << r.what();
        }
    }
}

// Each value the writer stores otherwise than it is given (escaped, typed as a number or as
// text, blanks kept, the header bold) reads back as the digest made from the rows expects,
// so that a correct write of it passes the check.
TEST(MergeWrite, EveryValueAsWrittenReadsBackAsTheRowsHandedOver)
{
    const CellOut cells[] = {
        CellOut::text(QStringLiteral(" ")),
        CellOut::text(QStringLiteral("제어\x01문자\x1F")),
        CellOut::text(QStringLiteral("비문자 ") + QChar(0xFFFE) + QChar(0xFFFF)),
        CellOut::text(QStringLiteral("_x0041_ _X0041_ _x005F_")),
        CellOut::text(QStringLiteral("_x0041__x0042_")),
        CellOut::text(QStringLiteral("_x 41A_")),         // the reader takes blanks around the digits
        CellOut::text(QStringLiteral("_x0x41_")),         // and a "0x" before them
        CellOut::text(QStringLiteral("_xABCD\x01")),      // the control character is stored as "_x0001_"
        CellOut::text(QStringLiteral("_xABC\x01_")),
        CellOut::text(QStringLiteral("\x01x0041_")),
        CellOut::number(QStringLiteral("12a")),           // not a number: a text
        CellOut::number(QStringLiteral("1e400")),         // not finite: a text
        CellOut::number(QStringLiteral("-0")),
        CellOut::number(QStringLiteral("0.1")),
        CellOut::number(QStringLiteral("123456789012345678")),
        CellOut::number(QStringLiteral("+7")),
    };
    for (const CellOut& cell : cells) {
        SCOPED_TRACE(cell.value.toStdString());
        for (const int boldXf : {-1, 0}) {
            ReadBack b({{cell}});
            std::string rows;
            RowWriter writer(b.sheet, boldXf, {});
            while (writer.next(rows)) {
            }
            b.write(rows + "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row>");
            try {
                checkWrittenPackage(b.fd, b.edits, "rId1", b.sheet, b.old, {});
            } catch (const ExportRefusal& r) {
                ADD_FAILURE() << r.what() << " from " << rows;
            }
        }
    }
}

// The file is put in place only while it holds what was read: by content, not by size and
// time, which a replacement can share.
TEST(MergeWrite, TheFileIsComparedByContentAndReplacedWithItsPermissions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
    writeFile(path, QByteArray("original bytes"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    OriginalFile original;
    original.path = path;
    original.bytes = readFile(path);
    original.size = original.bytes.size();
    original.digest = QCryptographicHash::hash(original.bytes, QCryptographicHash::Sha256);
    EXPECT_TRUE(holdsWhatWasRead(original));

    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    writeFile(path, QByteArray("replaced bytes"));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(QFileInfo(path).size(), original.size);
    EXPECT_FALSE(holdsWhatWasRead(original)) << "same size, same time, other content";
    writeFile(path, QByteArray("original bytes and more"));
    EXPECT_FALSE(holdsWhatWasRead(original));
    QFile::remove(path);
    EXPECT_FALSE(holdsWhatWasRead(original));

    writeFile(path, QByteArray("original bytes"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    FileReplacement temp = beginReplacing(original);
    writeFile(temp.path(), QByteArray("new workbook"));
    replaceOriginal(temp, original);
    EXPECT_EQ(readFile(path), QByteArray("new workbook"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(folderEntries(dir.path()), QStringList({"목록.xlsx"}));
}
