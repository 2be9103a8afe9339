#include "core/workbook/rowshift.h"

#include "core/workbook/sheetlimits.h"
#include "core/workbook/sheetxml.h"

#include <optional>

namespace platform::detail {

namespace {

// Characters of a name, a function, an unquoted sheet name or a reference in a stored
// formula; bytes of multi-byte UTF-8 characters count as letters (unquoted Korean sheet names).
bool isNameChar(char ch)
{
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == '\\' || c == '?' || c == '$' || c >= 0x80;
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A cell, an area, a column range ("A:C") or a row range ("1:3") at pos, ending where no
// name character or call follows.
struct Reference {
    ReferenceEnd first;
    std::optional<ReferenceEnd> second;
    std::size_t end = 0;
};

bool endsReference(std::string_view s, std::size_t at)
{
    return at >= s.size() || (!isNameChar(s[at]) && s[at] != '(' && s[at] != '[');
}

std::optional<Reference> parseReference(std::string_view s, std::size_t pos)
{
    const auto first = parseReferenceEnd(s, pos);
    if (!first)
        return std::nullopt;
    Reference ref{*first, std::nullopt, first->end};
    if (first->end < s.size() && s[first->end] == ':') {
        const auto second = parseReferenceEnd(s, first->end + 1);
        if (second && second->hasColumn == first->hasColumn && second->hasRow == first->hasRow
            && endsReference(s, second->end)) {
            ref.second = second;
            ref.end = second->end;
            return ref;
        }
    }
    // Alone, only a cell is a reference ("A" or "12" is a name or a number).
    if (!first->hasColumn || !first->hasRow || !endsReference(s, first->end))
        return std::nullopt;
    return ref;
}

std::size_t skipString(std::string_view s, std::size_t pos)
{
    std::size_t i = pos + 1;
    while (i < s.size()) {
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// A quoted sheet name from its opening quote: the name with doubled quotes made single;
// end is set past the closing quote. False when the quote is never closed.
bool readQuotedName(std::string_view s, std::size_t pos, std::string& name, std::size_t& end)
{
    name.clear();
    std::size_t i = pos + 1;
    while (i < s.size()) {
        if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                name += '\'';
                i += 2;
                continue;
            }
            end = i + 1;
            return true;
        }
        name += s[i++];
    }
    return false;
}

// From an opening bracket past its matching one; a quote escapes the next character
// (structured references write "'[" for a literal bracket).
std::size_t skipBrackets(std::string_view s, std::size_t pos)
{
    int depth = 0;
    for (std::size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '\'') {
            ++i;
        } else if (s[i] == '[') {
            ++depth;
        } else if (s[i] == ']' && --depth == 0) {
            return i + 1;
        }
    }
    return s.size();
}

std::size_t skipName(std::string_view s, std::size_t pos)
{
    while (pos < s.size() && isNameChar(s[pos]))
        ++pos;
    return pos;
}

// "#REF!", "#N/A", "#DIV/0!" and the like.
std::size_t skipErrorLiteral(std::string_view s, std::size_t pos)
{
    std::size_t i = pos + 1;
    while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]) || s[i] == '/' || s[i] == '_'))
        ++i;
    if (i < s.size() && (s[i] == '!' || s[i] == '?'))
        ++i;
    return i;
}

} // namespace

RowShift::RowShift(const QString& sheetName, int rows, bool unqualifiedMoves)
    : sheetName_(sheetName), rows_(rows), unqualifiedMoves_(unqualifiedMoves)
{
}

bool RowShift::isSheet(std::string_view name) const
{
    return QString::fromUtf8(name.data(), qsizetype(name.size())).compare(sheetName_, Qt::CaseInsensitive) == 0;
}

int RowShift::row(long long row) const
{
    if (row < 1 || row + rows_ > kMaxRows)
        throw RowShiftOverflow("row " + std::to_string(row) + " would move past the last row of the sheet");
    return static_cast<int>(row + rows_);
}

namespace {

// Writes ref moved down into out (the text before it already copied); an area or row
// range that reaches the last row keeps that end there, one spanning the whole height stays.
void appendShifted(std::string_view s, std::size_t begin, const Reference& ref, const RowShift& shift,
                   std::string& out)
{
    std::size_t copied = begin;
    auto put = [&](const ReferenceEnd& e, long long newRow) {
        out.append(s.substr(copied, e.rowBegin - copied));
        out += std::to_string(newRow);
        copied = e.rowEnd;
    };
    const ReferenceEnd& a = ref.first;
    if (!ref.second) {
        put(a, shift.row(a.row));
    } else {
        const ReferenceEnd& b = *ref.second;
        const long long low = std::min(a.row, b.row);
        const long long high = std::max(a.row, b.row);
        const bool toLastRow = high == kMaxRows && low < kMaxRows;
        if (low == 1 && high == kMaxRows) {
            // the whole height: unchanged
        } else {
            put(a, toLastRow && a.row == kMaxRows ? a.row : shift.row(a.row));
            put(b, toLastRow && b.row == kMaxRows ? b.row : shift.row(b.row));
        }
    }
    out.append(s.substr(copied, ref.end - copied));
}

} // namespace

bool RowShift::formula(std::string_view s, std::string& out) const
{
    out.clear();
    std::size_t copied = 0;
    bool changed = false;

    // A reference at pos: moved when it belongs to the sheet; returns where it ends. What
    // is not a reference (a sheet-level name, an error) is passed over.
    auto reference = [&](std::size_t pos, bool moves) -> std::size_t {
        if (pos < s.size() && s[pos] == '#')
            return skipErrorLiteral(s, pos);
        const auto ref = parseReference(s, pos);
        if (!ref)
            return skipName(s, pos);
        if (moves && !(ref->first.hasColumn && !ref->first.hasRow)) {
            out.append(s.substr(copied, pos - copied));
            appendShifted(s, pos, *ref, *this, out);
            copied = ref->end;
            changed = true;
        }
        return ref->end;
    };

    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = skipString(s, i);
        } else if (c == '\'') {
            std::string name;
            std::size_t end = 0;
            if (!readQuotedName(s, i, name, end))
                break;
            i = end;
            if (i < s.size() && s[i] == '!') {
                // A name with "[" is another workbook's sheet, one with ":" a 3-D span; neither moves.
                const bool plain = name.find('[') == std::string::npos && name.find(':') == std::string::npos;
                i = reference(i + 1, plain && isSheet(name));
            }
        } else if (c == '[') {
            i = skipBrackets(s, i);
            // [1]Sheet!A1: another workbook's sheet.
            const std::size_t nameEnd = skipName(s, i);
            if (nameEnd > i && nameEnd < s.size() && s[nameEnd] == '!')
                i = reference(nameEnd + 1, false);
        } else if (c == '#') {
            i = skipErrorLiteral(s, i);
            if (s[i - 1] == '!') // "#REF!A1": what follows a lost sheet stays
                i = reference(i, false);
        } else if (isNameChar(c)) {
            const std::size_t nameEnd = skipName(s, i);
            if (nameEnd < s.size() && s[nameEnd] == '!') {
                i = reference(nameEnd + 1, isSheet(s.substr(i, nameEnd - i)));
                continue;
            }
            if (nameEnd < s.size() && s[nameEnd] == ':') {
                // Sheet1:Sheet3!A1 spans sheets and stays.
                const std::size_t secondEnd = skipName(s, nameEnd + 1);
                if (secondEnd > nameEnd + 1 && secondEnd < s.size() && s[secondEnd] == '!') {
                    i = reference(secondEnd + 1, false);
                    continue;
                }
            }
            if (nameEnd < s.size() && (s[nameEnd] == '(' || s[nameEnd] == '[')) {
                i = nameEnd; // a function or a table
                continue;
            }
            if (parseReference(s, i)) {
                i = reference(i, unqualifiedMoves_);
                continue;
            }
            i = nameEnd; // a name, a number or a truth value
        } else {
            ++i;
        }
    }
    if (!changed)
        return false;
    out.append(s.substr(copied));
    return out != s;
}

bool RowShift::rangeList(std::string_view s, std::string& out) const
{
    out.clear();
    bool changed = false;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t itemEnd = s.find(' ', i);
        if (itemEnd == std::string_view::npos)
            itemEnd = s.size();
        const auto ref = parseReference(s, i);
        if (ref && ref->end == itemEnd && !(ref->first.hasColumn && !ref->first.hasRow)) {
            out.append(s.substr(copied, i - copied));
            appendShifted(s, i, *ref, *this, out);
            copied = itemEnd;
            changed = true;
        }
        i = itemEnd;
    }
    if (!changed)
        return false;
    out.append(s.substr(copied));
    return out != s;
}

} // namespace platform::detail
