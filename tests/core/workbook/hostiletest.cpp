// Files made to break a reader: each one ends in WorkbookError with its reason while this
// process goes on. The .xls reader program is replaced by small scripts to show how a
// crash, a hang, garbage and the limits come back.
#include "packagebuilder.h"
#include "core/workbook/sheetlimits.h"
#include "core/workbook/workbook.h"
#include "core/workbook/xlsreader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using platform::readFirstSheet;
using platform::WorkbookError;
using wbtest::fixture;

namespace {

// The reason a read fails with; empty (and a test failure) when it does not fail.
std::string failureOf(const QString& path)
{
    try {
        readFirstSheet(path);
    } catch (const WorkbookError& e) {
        return e.what();
    }
    ADD_FAILURE() << path.toStdString() << " was read";
    return {};
}

// Points the workbook layer at a stand-in for the .xls reader for one test.
class FakeXlsReader {
public:
    FakeXlsReader(const QByteArray& script, int timeoutMs = platform::detail::kXlsReadTimeoutMs)
    {
        const QString path = m_dir.filePath(QStringLiteral("fake-xlsread"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\n" + script + "\n") < 0)
            ADD_FAILURE() << "cannot write the fake reader";
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        platform::detail::setXlsReaderProgram(path, timeoutMs);
    }
    ~FakeXlsReader() { platform::detail::setXlsReaderProgram({}); }
    FakeXlsReader(const FakeXlsReader&) = delete;
    FakeXlsReader& operator=(const FakeXlsReader&) = delete;

private:
    QTemporaryDir m_dir;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The reason a one-sheet package with this worksheet XML fails with.
std::string sheetFailure(const std::string& sheetXml)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.xlsx"));
    wbtest::Parts parts = wbtest::simpleWorkbook("");
    parts["xl/worksheets/sheet1.xml"] = sheetXml;
    wbtest::writeZip(path, parts);
    return failureOf(path);
}

std::string repeated(const std::string& unit, std::size_t count)
{
    std::string s;
    s.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        s += unit;
    return s;
}

} // namespace

TEST(HostileWorkbooks, XlsFilesThatCrashTheLibraryGiveTheReadErrorWithItsReason)
{
    for (const char* name : {"xls-crash-open.xls", "xls-overread-open.xls"}) {
        SCOPED_TRACE(name);
        const std::string reason = failureOf(fixture(name));
        EXPECT_FALSE(reason.empty());
    }
    // This process and the reader are fine afterwards.
    EXPECT_EQ(readFirstSheet(fixture("basic.xls")).cell(1, 1), QStringLiteral("연번"));
}

TEST(HostileWorkbooks, XlsxCellBombIsRefusedForItsCells)
{
    const std::string reason = failureOf(fixture("xlsx-cell-bomb.xlsx"));
    EXPECT_TRUE(contains(reason, "too many cells")) << reason;
}

TEST(HostileWorkbooks, XlsReaderCrashHangGarbageAndAbsenceBecomeReasons)
{
    const QString xls = fixture("basic.xls");
    {
        FakeXlsReader crash("kill -SEGV $$");
        const std::string reason = failureOf(xls);
        EXPECT_TRUE(contains(reason, "crashed (signal 11, SIGSEGV)")) << reason;
    }
    {
        FakeXlsReader garbage("echo '<html>not an answer</html>'");
        const std::string reason = failureOf(xls);
        EXPECT_TRUE(contains(reason, "garbled answer")) << reason;
    }
    {
        // The header, then a cell frame that claims a text of 4 GB.
        FakeXlsReader liar(R"(printf 'CPXLS01\nC\0\0\0\0\0\0\0\0\003\377\377\377\377')");
        const std::string reason = failureOf(xls);
        EXPECT_TRUE(contains(reason, "garbled answer")) << reason;
    }
    {
        FakeXlsReader silent("printf 'CPXLS01\\n'");
        const std::string reason = failureOf(xls);
        EXPECT_TRUE(contains(reason, "ended without an answer (exit status 0)")) << reason;
    }
    {
        FakeXlsReader hang("exec sleep 30", 300);
        const auto start = std::chrono::steady_clock::now();
        const std::string reason = failureOf(xls);
        EXPECT_TRUE(contains(reason, "took longer")) << reason;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)); // not the 30 s of the script
    }
    platform::detail::setXlsReaderProgram(QStringLiteral("/nonexistent/copyprobe-xlsread"));
    EXPECT_TRUE(contains(failureOf(xls), "program is missing"));
    platform::detail::setXlsReaderProgram({});
}

TEST(HostileWorkbooks, XlsReaderRunsUnderMemoryCpuAndCoreLimits)
{
    // The stand-in reports the limits it runs under as its failure reason.
    FakeXlsReader limits(R"sh(r="$(ulimit -v) $(ulimit -t) $(ulimit -c)"
printf 'CPXLS01\nE'
printf "\\$(printf %03o ${#r})\\000\\000\\000"
printf %s "$r"
exit 2)sh",
                         5000);
    const std::string reason = failureOf(fixture("basic.xls"));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(contains(reason, " 6 0")) << reason; // sanitizer builds keep their address space
#else
    // The memory a read of an .xlsx may keep, and no more.
    EXPECT_EQ(reason, std::to_string(platform::detail::kMaxSheetMemory / 1024) + " 6 0");
#endif
}

// An .xls whose sheet claims the largest size an .xls can have: the library takes memory for
// every cell of it at once. Past the reader's limit it gives up, and the read says why.
TEST(HostileWorkbooks, XlsClaimingAHugeSheetIsRefusedForMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds run the reader without its memory limit";
#endif
    QByteArray xls;
    {
        QFile f(fixture("basic.xls"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        xls = f.readAll();
    }
    // The first DIMENSIONS record (id 0x0200, 14 bytes): rows 0 .. 65536, columns 0 .. 256.
    const qsizetype at = xls.indexOf(QByteArray("\x00\x02\x0e\x00", 4));
    ASSERT_GT(at, 0);
    const QByteArray huge("\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00", 14);
    xls.replace(at + 4, 14, huge);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.xls"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xls);
    out.close();

    const std::string reason = failureOf(path);
    EXPECT_TRUE(contains(reason, "out of memory")) << reason;
    EXPECT_EQ(readFirstSheet(fixture("basic.xls")).cell(1, 1), QStringLiteral("연번"));
}

// Markup that an XML parser holds whole before it reports any of it: the attributes of
// one element, one comment. Each is refused once it passes its bound instead of being
// gathered to the end.
TEST(HostileWorkbooks, XlsxAttributeFloodsAreRefused)
{
    const std::string head = "<worksheet><sheetData><row r=\"1\"";
    const std::string tail = "><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData></worksheet>";
    std::string distinct;
    for (int i = 0; i <= platform::detail::kMaxAttributes; ++i)
        distinct += " a" + std::to_string(i) + "=\"\"";
    struct Case {
        const char* name;
        std::string xml;
        const char* reason;
    } cases[] = {
        // The shape of the flood that once took gigabytes: the same empty attribute, over and over.
        {"two million attributes", head + repeated(" a=\"\"", 2'000'000) + tail, "longer than"},
        {"one attribute too many", head + distinct + tail, "attributes"},
        {"a comment twice as long as a tag may be",
         "<worksheet><!--" + std::string(2 * platform::detail::kMaxMarkupBytes, 'x') + "-->"
             "<sheetData/></worksheet>",
         "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = sheetFailure(c.xml);
        EXPECT_TRUE(contains(reason, c.reason)) << reason;
    }
}

// Every distinct element or attribute name stays in the parser's tables until the part
// ends, so a part of a million names would take gigabytes; the parser's memory counts
// against the read's and is bounded.
TEST(HostileWorkbooks, XlsxNameFloodIsRefusedForTheParsersMemory)
{
    std::string xml = "<worksheet><sheetData/><extLst>";
    for (int i = 0; i < 1'000'000; ++i)
        xml += "<n" + std::to_string(i) + "/>";
    xml += "</extLst></worksheet>";
    const std::string reason = sheetFailure(xml);
    EXPECT_TRUE(contains(reason, "memory")) << reason;
}

// A document type declaration could define entities that expand a few bytes into
// gigabytes; spreadsheet parts never carry one.
TEST(HostileWorkbooks, XlsxDocumentTypeDeclarationsAreRefused)
{
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
                               "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&c;</t></is></c></row></sheetData>"
                               "</worksheet>";
    const std::string external = "<!DOCTYPE worksheet SYSTEM \"file:///etc/passwd\"><worksheet><sheetData/></worksheet>";
    for (const std::string& xml : {laughs, external}) {
        SCOPED_TRACE(xml);
        const std::string reason = sheetFailure(xml);
        EXPECT_TRUE(contains(reason, "document type")) << reason;
    }
}
