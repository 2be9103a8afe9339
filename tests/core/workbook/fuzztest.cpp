// Damaged workbooks: every truncated or corrupted variant of valid files either reads
// or fails with WorkbookError. Seeds are fixed so that a failure repeats.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using platform::readFirstSheet;
using platform::WorkbookError;
using namespace wbtest;

namespace {

// Covers shared strings (plain and in runs), a 13-digit number, a number under the custom format
// 164, built-in format 14, inline text, a boolean cell without a reference, an error cell and a
// skipped row 3, so that mutations reach many paths of cell reading.
Parts richWorkbook()
{
    const std::string styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    return simpleWorkbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><v>9788965700036</v></c><c r=\"B2\" s=\"1\"><v>45021.5</v></c>"
                          "<c r=\"C2\" t=\"inlineStr\"><is><t>인라인</t></is></c><c t=\"b\"><v>1</v></c></row>"
                          "<row r=\"4\"><c r=\"D4\" t=\"e\"><v>#REF!</v></c><c r=\"E4\" s=\"2\"><v>1</v></c></row>",
                          "<si><t>연번</t></si><si><r><t>도서</t></r><r><t>명</t></r></si>", styles);
}

// One mutation of the input: truncation, flipped bytes, a zeroed run or a copied run.
QByteArray mutate(const QByteArray& in, std::mt19937& rng)
{
    QByteArray out = in;
    // pick(n) returns an index in [0, n); for n of 0 the divisor is clamped to 1, so pick returns
    // 0 instead of dividing by zero.
    auto pick = [&](qsizetype n) { return static_cast<qsizetype>(rng() % static_cast<unsigned>(std::max<qsizetype>(n, 1))); };
    switch (rng() % 4) {
    case 0:
        // Keeps a random prefix, which may be empty.
        out.truncate(pick(out.size()));
        break;
    case 1:
        // Overwrites 1 to 8 random positions; the isEmpty test stops the loop on empty input,
        // where pick(0) would return an index past the end.
        for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n && !out.isEmpty(); ++i)
            out[pick(out.size())] = static_cast<char>(rng() & 0xFF);
        break;
    case 2: {
        const qsizetype at = pick(out.size());
        // The run is clamped to the bytes left after at: with size 100, at 90 and pick(64) = 20,
        // len is min(21, 10) = 10. Empty input gives at 0 and len 0, so nothing is written.
        const qsizetype len = std::min<qsizetype>(1 + pick(64), out.size() - at);
        for (qsizetype i = 0; i < len; ++i)
            out[at + i] = (rng() % 2) ? '\0' : '\xFF';
        break;
    }
    default: {
        const qsizetype from = pick(out.size());
        const qsizetype to = pick(out.size());
        // Copies a run from one place over another; len is bounded by the bytes after both from
        // and to, so replace keeps the size unchanged. For empty input len is 0 and the copy is
        // skipped.
        const qsizetype len = std::min<qsizetype>({1 + pick(32), out.size() - from, out.size() - to});
        if (len > 0)
            out.replace(to, len, out.mid(from, len));
        break;
    }
    }
    return out;
}

// Reads the bytes as a workbook; anything but success or WorkbookError fails the test.
void expectReadsOrThrows(const QString& path, const QByteArray& bytes, const std::string& label)
{
    writeFile(path, bytes);
    try {
        const platform::SheetData s = readFirstSheet(path);
        // A damaged file that still reads must give rows that are all exactly columnCount long.
        for (const QStringList& row : s.rows)
            ASSERT_EQ(row.size(), s.columnCount()) << label;
    } catch (const WorkbookError&) {
    } catch (const std::exception& e) {
        FAIL() << label << ": unexpected " << e.what();
    }
}

} // namespace

TEST(Fuzz, DamagedFilesReadOrThrow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged");
    const struct {
        const char* name;
        QByteArray bytes;
        int rounds;
    } inputs[] = {
        {"xlsx deflated", zipBytes(richWorkbook()), 150},
        {"xlsx stored", zipBytes(richWorkbook(), true), 150},
        {"calc.xlsx", readFile(QStringLiteral(WORKBOOK_FIXTURES "/calc.xlsx")), 100},
        {"basic.xls", readFile(QStringLiteral(WORKBOOK_FIXTURES "/basic.xls")), 150},
        {"late1904.xls", readFile(QStringLiteral(WORKBOOK_FIXTURES "/late1904.xls")), 100},
    };
    for (const auto& input : inputs) {
        ASSERT_FALSE(input.bytes.isEmpty()) << input.name;
        // Reseeding for each input makes the mutations of any input depend only on the round
        // number, so a failure label like "basic.xls #42" repeats.
        std::mt19937 rng(20240611u);
        for (int i = 0; i < input.rounds; ++i)
            expectReadsOrThrows(path, mutate(input.bytes, rng), std::string(input.name) + " #" + std::to_string(i));
    }
}

// The same for damaged XML inside an intact package, which reaches the XML and cell parsing.
TEST(Fuzz, DamagedPartsReadOrThrow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.xlsx");
    const Parts good = richWorkbook();
    std::mt19937 rng(7u);
    const std::vector<std::string> names = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                                            "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "_rels/.rels"};
    // i % names.size() cycles through the six parts, 40 rounds each.
    for (int i = 0; i < 240; ++i) {
        // Each round starts again from the good parts, so damage never piles up across rounds and
        // each label names exactly one mutation.
        Parts parts = good;
        std::string& part = parts[names[i % names.size()]];
        const QByteArray damaged = mutate(QByteArray::fromStdString(part), rng);
        part = damaged.toStdString();
        expectReadsOrThrows(path, zipBytes(parts, true), names[i % names.size()] + " #" + std::to_string(i));
    }
}
