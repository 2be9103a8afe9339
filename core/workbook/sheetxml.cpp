/*
 * Turns SheetOut rows into SpreadsheetML text, and reads cell references and numbers back from
 * text. isWritten and cellNumber decide which cells exist and which are numbers for the row
 * writer, the extent and the digest alike, so all three agree on what a sheet holds. RowWriter
 * appends <row> elements a chunk at a time between the before and after halves that worksheetFrame
 * returns. digestAsReadBack builds, from the same rows, what reading that output back should give.
 * A test fault is read once per writer from one shared atomic slot.
 */
#include "core/workbook/sheetxml.h"

#include "core/workbook/sheetlimits.h"
#include "core/workbook/xlsxreader.h"
#include "core/workbook/xmlpartedit.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>

namespace platform::detail {

namespace {

// Bijective base 26 where c counts from 1: column 0 gives "A"; column 27 gives c=28, (27%26)=1 for
// "B", then c=1 for "A", making "AB".
std::string columnName(int column)
{
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters;
}

// std::to_chars without a format gives the shortest text that reads back as the same double, and
// 64 bytes hold any such text.
std::string numberText(double value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// Whether a character is stored as the spreadsheet's "_xHHHH_" escape: XML cannot carry it.
bool storedAsEscape(QChar c)
{
    // Tab and newline pass as they are; every other control character, carriage return among them,
    // and the two noncharacters are escaped.
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// A cell text as stored: a literal "_x" sequence that would read as an escape protected,
// the spreadsheet's "_xHHHH_" escapes for characters XML cannot carry, then XML escaping.
std::string storedText(const QString& cellText)
{
    // Look-alikes are protected first, so the escapes added below are not themselves protected
    // again.
    const QString text = protectEscapeLookalikes(cellText);
    QString s;
    s.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Four upper-case hex digits, so a carriage return (0x0D) becomes "_x000D_".
        if (storedAsEscape(c))
            s += QStringLiteral("_x") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                + QLatin1Char('_');
        else
            s += c;
    }
    return escapeXml(s.toStdString());
}

// A cell that is written at all: an empty value is no cell.
bool isWritten(const CellOut& cell)
{
    // A Text or Number cell with an empty value counts as no cell in the extent, the digest and
    // the written rows alike.
    return cell.kind != CellOut::Empty && !cell.value.isEmpty();
}

// A text as it comes through UTF-8: a lone surrogate, which UTF-8 cannot carry, comes
// through as Qt encodes it.
QString throughUtf8(const QString& text)
{
    // Only texts holding a surrogate take the round trip; well-formed pairs come back unchanged,
    // and lone ones come back as Qt's encoding and decoding leave them.
    const bool loneSurrogates = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
    return loneSurrogates ? QString::fromUtf8(text.toUtf8()) : text;
}

// What a spreadsheet program stores for a column width given in characters.
std::string storedWidth(double characters)
{
    // Widths are capped at 255 characters. For a width of 10: floor(70.5)=70, then (70+5)/7*256 =
    // 2742.86, floored to 2742, and /256 gives 10.7109375.
    const double w = std::min(characters, 255.0);
    const double stored = w < 1 ? std::floor(std::floor(w * 12 + 0.5) / 7.0 * 256) / 256
                                : std::floor((std::floor(w * 7 + 0.5) + 5) / 7.0 * 256) / 256;
    return numberText(stored);
}

} // namespace

std::string cellReference(int row, int column)
{
    return columnName(column) + std::to_string(row + 1);
}

std::optional<ReferenceEnd> parseReferenceEnd(std::string_view s, std::size_t pos)
{
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    ReferenceEnd e;
    std::size_t i = pos;
    if (i < s.size() && s[i] == '$')
        ++i;
    const std::size_t lettersBegin = i;
    int column = 0;
    while (i < s.size() && isLetter(s[i])) {
        // A fourth letter ends the attempt, because no column within kMaxColumns needs more than
        // three.
        if (i - lettersBegin == 3)
            return std::nullopt;
        // Case is folded by setting bit 0x20, so "b" and "B" both give 2.
        column = column * 26 + ((s[i] | 0x20) - 'a' + 1);
        ++i;
    }
    e.hasColumn = i > lettersBegin;
    // Letters past column 16384 make no reference: "XFD" is 16384, so "XFE1" is rejected.
    if (e.hasColumn && column > kMaxColumns)
        return std::nullopt;
    if (e.hasColumn) {
        // The column is stored 0-based; a "$" right after the letters marks an absolute row.
        e.column = column - 1;
        if (i < s.size() && s[i] == '$')
            ++i;
    }
    e.rowBegin = i;
    while (i < s.size() && isDigit(s[i])) {
        // Seven digits already hold the largest row, 1048576, so an eighth digit ends the attempt;
        // this also keeps e.row from overflowing.
        if (i - e.rowBegin == 7)
            return std::nullopt;
        e.row = e.row * 10 + (s[i] - '0');
        ++i;
    }
    e.rowEnd = i;
    e.hasRow = i > e.rowBegin;
    if (!e.hasColumn && !e.hasRow)
        return std::nullopt;
    if (e.hasRow && (e.row < 1 || e.row > kMaxRows))
        return std::nullopt;
    if (e.hasColumn && !e.hasRow && s[i - 1] == '$')
        return std::nullopt; // "A$" is no reference
    // What follows end is not checked here: "B7x" yields B7 with end 2, and the caller judges the
    // rest.
    e.end = i;
    return e;
}

bool parseCellReference(std::string_view ref, int& column, long long& row)
{
    const auto e = parseReferenceEnd(ref, 0);
    // The reference must take the whole text and have both parts, so "B", "7" or "B7 " give false.
    if (!e || !e->hasColumn || !e->hasRow || e->end != ref.size())
        return false;
    column = e->column;
    row = e->row;
    return true;
}

bool parseDecimal(std::string_view s, double& value)
{
    // Blanks and a leading "+" are stripped here because from_chars accepts neither.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    // A value too large for a double fails with an error code, and isfinite rejects the "inf" and
    // "nan" that from_chars would accept.
    return res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(value);
}

std::optional<double> cellNumber(const CellOut& cell)
{
    double value = 0;
    // Only Number cells are tried; a Number cell whose text is not a decimal, such as "12 kg", is
    // written and digested as text.
    if (cell.kind != CellOut::Number || !parseDecimal(cell.value.trimmed().toStdString(), value))
        return std::nullopt;
    return value;
}

QString protectEscapeLookalikes(const QString& text)
{
    // Without any "_x" the text is returned as it is.
    if (!text.contains(QLatin1String("_x"), Qt::CaseInsensitive))
        return text;
    // Any four characters: a reader may take blanks or a "0x" around hex digits as well.
    // What ends the look-alike may be a character that is itself stored as an escape, whose
    // stored form begins with "_".
    auto beginsLookalike = [&text](qsizetype i) {
        // i + 6 must lie inside the text, so "_x0041" at the very end stays as it is, while
        // "_x0041_" has its "_" replaced, giving "_x005F_x0041_".
        return text.at(i) == u'_' && i + 6 < text.size() && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')
            && (text.at(i + 6) == u'_' || storedAsEscape(text.at(i + 6)));
    };
    QString out;
    // This leaves room for one replacement; more replacements make the string grow.
    out.reserve(text.size() + 7);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (beginsLookalike(i))
            out += QLatin1String("_x005F_");
        else
            out += text.at(i);
    }
    return out;
}

void Extent::add(int row, int column)
{
    // -1 marks no cell yet, so the first call sets every bound and later calls only widen them.
    firstRow = firstRow < 0 ? row : std::min(firstRow, row);
    lastRow = std::max(lastRow, row);
    firstColumn = firstColumn < 0 ? column : std::min(firstColumn, column);
    lastColumn = std::max(lastColumn, column);
}

Extent extentOf(const SheetOut& sheet)
{
    Extent extent;
    for (int r = 0; r < sheet.rows.size(); ++r) {
        for (int c = 0; c < sheet.rows.at(r).size(); ++c) {
            if (isWritten(sheet.rows.at(r).at(c)))
                extent.add(r, c);
        }
    }
    return extent;
}

void digestAsReadBack(const SheetOut& sheet, CellDigest& digest)
{
    digest.reset();
    for (int r = 0; r < sheet.rows.size(); ++r) {
        const QVector<CellOut>& row = sheet.rows.at(r);
        for (int c = 0; c < row.size(); ++c) {
            const CellOut& cell = row.at(c);
            if (!isWritten(cell))
                continue;
            const auto number = cellNumber(cell);
            // Numbers go in as the reader shows them in the general format, not in numberText's
            // form as written.
            digest.add(r, c, number ? generalNumberText(*number) : throughUtf8(cell.value));
        }
    }
}

namespace {

// Shared by all writers; each writer reads it once, when it is made.
std::atomic<RowWriter::Fault> plantedFault{RowWriter::Fault{}};

} // namespace

void RowWriter::plantFault(Fault fault)
{
    plantedFault.store(fault);
}

// The style attribute is built once; when boldXf is negative it is empty and cells stay unstyled.
RowWriter::RowWriter(const SheetOut& sheet, int boldXf, std::string prefix)
    : sheet_(sheet), style_(boldXf >= 0 ? " s=\"" + std::to_string(boldXf) + "\"" : std::string()),
      prefix_(std::move(prefix)), fault_(plantedFault.load())
{
}

bool RowWriter::next(std::string& xml)
{
    // About 64 KiB of new text per call. The check runs before each row, so at least one row is
    // written while any remain, and the last row may pass the limit.
    const std::size_t until = xml.size() + 64 * 1024;
    for (; row_ < sheet_.rows.size() && xml.size() < until; ++row_) {
        const QVector<CellOut>& row = sheet_.rows.at(row_);
        // A DropRow fault matches none of the branches below, so its row is skipped.
        if (fault_.kind == Fault::None || fault_.row != row_) {
            writeRow(row_, row, xml);
        } else if (fault_.kind == Fault::RepeatRow) {
            writeRow(row_, row, xml);
            writeRow(row_, row, xml);
        } else if (fault_.kind == Fault::AlterCell) {
            QVector<CellOut> altered = row;
            for (CellOut& cell : altered) {
                // Only the first written cell is altered; a row without any written cell stays as
                // it is.
                if (isWritten(cell)) {
                    cell.value += QLatin1Char('!');
                    break;
                }
            }
            writeRow(row_, altered, xml);
        }
    }
    // True while rows remain, so a caller keeps calling until it gets false.
    return row_ < sheet_.rows.size();
}

void RowWriter::writeRow(int r, const QVector<CellOut>& row, std::string& xml) const
{
    const std::string c_ = "<" + prefix_ + "c r=\"";
    const std::string cEnd = "</" + prefix_ + "c>";
    std::string cells;
    // Only row 0 gets the bold style.
    const std::string style = r == 0 ? style_ : std::string();
    for (int c = 0; c < row.size(); ++c) {
        const CellOut& cell = row.at(c);
        if (!isWritten(cell))
            continue;
        const std::string ref = cellReference(r, c);
        // A Number cell that parses is written as a plain <v> with no t attribute.
        if (const auto number = cellNumber(cell)) {
            cells += c_ + ref + "\"" + style + "><" + prefix_ + "v>" + numberText(*number) + "</" + prefix_ + "v>" + cEnd;
        } else {
            // Leading or trailing blanks need xml:space="preserve" or a reader may drop them;
            // value is not empty, since isWritten checked it.
            const bool keepBlanks = cell.value.front().isSpace() || cell.value.back().isSpace();
            cells += c_ + ref + "\"" + style + " t=\"inlineStr\"><" + prefix_ + "is><" + prefix_ + "t"
                + (keepBlanks ? " xml:space=\"preserve\"" : "") + ">" + storedText(cell.value) + "</" + prefix_
                + "t></" + prefix_ + "is>" + cEnd;
        }
    }
    // A row with no written cells gets no <row> element, so row numbers in the output can skip.
    if (!cells.empty())
        xml += "<" + prefix_ + "row r=\"" + std::to_string(r + 1) + "\">" + cells + "</" + prefix_ + "row>";
}

std::string rangeText(const Extent& e)
{
    if (e.empty())
        return "A1";
    const std::string first = cellReference(e.firstRow, e.firstColumn);
    const std::string last = cellReference(e.lastRow, e.lastColumn);
    return first == last ? first : first + ":" + last;
}

WorksheetFrame worksheetFrame(const SheetOut& sheet, bool selected, const std::string& mainNs,
                              const std::string& relNs)
{
    std::string cols;
    // Each usable width gets its own <col> with min equal to max; NaN, infinite and negative
    // widths are left out, and columns past kMaxColumns are ignored.
    for (int c = 0; c < sheet.columnWidths.size() && c < kMaxColumns; ++c) {
        const double w = sheet.columnWidths.at(c);
        if (std::isfinite(w) && w >= 0)
            cols += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\""
                + storedWidth(w) + "\" customWidth=\"1\"/>";
    }
    // The dimension ref comes from extentOf, so it spans the cells that isWritten accepts.
    return {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + escapeXml(mainNs)
                + "\" xmlns:r=\"" + escapeXml(relNs) + "\"><dimension ref=\"" + rangeText(extentOf(sheet))
                + "\"/><sheetViews><sheetView " + (selected ? "tabSelected=\"1\" " : "")
                + "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
                + (cols.empty() ? std::string() : "<cols>" + cols + "</cols>") + "<sheetData>",
            "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
            "footer=\"0.3\"/></worksheet>"};
}

} // namespace platform::detail
