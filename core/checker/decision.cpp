/*
 * Turns a fetched catalogue page into a verdict and builds the text written into a result cell.
 * decide first rejects a blank page. It then looks for any not-held marker (with the digit guard)
 * and the first held marker (without it). Each Shape combines those two findings, reading a digit
 * count beside the held marker where the shape asks for one. The writing helpers decide whether a
 * result is appended after a comma, and the ISBN helpers trim, clean and split the ISBN cell.
 */
#include "core/checker/decision.h"

#include "core/text/textsearch.h"

#include <algorithm>

namespace engine {

QString verdictText(Verdict v)
{
    switch (v) {
    case Verdict::Held:
        return kTextHeld;
    case Verdict::NotHeld:
        return kTextNotHeld;
    case Verdict::Undecided:
        break;
    }
    return kTextResearch;
}

std::uint32_t verdictColour(Verdict v)
{
    switch (v) {
    case Verdict::Held:
        return kColourHeld;
    case Verdict::NotHeld:
        return kColourNotHeld;
    case Verdict::Undecided:
        break;
    }
    return kColourOther;
}

qsizetype findMarker(const QString& page, const QString& marker, bool digitGuard)
{
    if (marker.isEmpty())
        return -1;
    // The guard applies only to a marker starting with an ASCII digit; any other marker is
    // returned at its first occurrence.
    const bool guard = digitGuard && marker.at(0).isDigit() && marker.at(0).unicode() < 128;
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = findText(page, marker, from);
        if (pos < 0 || !guard)
            return pos;
        if (pos == 0 || !(page.at(pos - 1) >= QLatin1Char('0') && page.at(pos - 1) <= QLatin1Char('9')))
            return pos;
        // Resumes one past the rejected hit; e.g. "0Results" in "10Results 0Results" is rejected
        // at 1 (after "1") and returned at 10 (after a blank).
        from = pos + 1;
    }
}

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QString withIsbn(const QString& marker, const QString& isbn)
{
    QString m = marker;
    return m.replace(QStringLiteral("{ISBN}"), isbn);
}

bool anyFound(const QString& page, const QStringList& markers, const QString& isbn)
{
    for (const auto& m : markers)
        if (findMarker(page, withIsbn(m, isbn), /*digitGuard=*/true) >= 0)
            return true;
    return false;
}

// First held marker found: its position and length; pos -1 when none.
std::pair<qsizetype, qsizetype> firstHeld(const QString& page, const QStringList& markers, const QString& isbn)
{
    for (const auto& m : markers) {
        const QString mk = withIsbn(m, isbn);
        // Held markers are searched without the digit guard, unlike the not-held markers in
        // anyFound.
        const qsizetype pos = findMarker(page, mk);
        if (pos >= 0)
            return {pos, mk.size()};
    }
    return {-1, 0};
}

// Reads the run of digits next to the marker; true when the count is above 0.
bool countAboveZero(const QString& page, qsizetype pos, qsizetype len, Side side)
{
    QString digits;
    if (side == Side::Before) {
        qsizetype i = pos - 1;
        // Collects the consecutive ASCII digits directly left of the marker; e.g. marker " titles"
        // in "found 12 titles" reads "12".
        while (i >= 0 && isAsciiDigit(page.at(i)))
            digits.prepend(page.at(i--));
        if (digits.isEmpty())
            throw DecisionError(QStringLiteral("'%1' is not a valid integer value")
                                    .arg(pos > 0 ? QString(page.at(pos - 1)) : QString())
                                    .toStdString());
    } else {
        qsizetype i = pos + len;
        while (i < page.size() && isAsciiDigit(page.at(i)))
            digits.append(page.at(i++));
        if (digits.isEmpty())
            throw DecisionError(QStringLiteral("'%1' is not a valid integer value")
                                    .arg(pos + len < page.size() ? QString(page.at(pos + len)) : QString())
                                    .toStdString());
    }
    // Any digit other than '0' means above zero, so the count is never converted to an integer and
    // a very long run of digits cannot overflow.
    for (QChar c : digits)
        if (c != QLatin1Char('0'))
            return true;
    return false;
}

// The held markers in turn: the first whose count reads above 0 gives held;
// a count that is no number is a failure wherever it stands.
Verdict heldInTurn(const QString& page, const Decision& d, const QString& isbn)
{
    // A held marker whose count is 0 moves the search on to the next marker; a marker with no
    // digit beside it throws at once instead.
    for (const auto& m : d.held) {
        const QString mk = withIsbn(m, isbn);
        const qsizetype pos = findMarker(page, mk);
        if (pos >= 0 && countAboveZero(page, pos, mk.size(), d.side))
            return Verdict::Held;
    }
    return Verdict::Undecided;
}

// The digits of a window read as one number; true when it is above 0.
bool windowCountAboveZero(const QString& window)
{
    QString digits;
    // Gathers every ASCII digit in the window, even when other text splits them; e.g. "1,234
    // records" reads "1234".
    for (QChar c : window)
        if (isAsciiDigit(c))
            digits += c;
    if (digits.isEmpty())
        throw DecisionError(QStringLiteral("'%1' is not a valid integer value").arg(digits).toStdString());
    for (QChar c : digits)
        if (c != QLatin1Char('0'))
            return true;
    return false;
}

} // namespace

Verdict decide(const QString& page, const Decision& d, const QString& isbn)
{
    // Nothing but blanks and control characters: no page at all (checked without
    // copying the page, as trimming would).
    if (std::all_of(page.cbegin(), page.cend(), [](QChar c) { return c.unicode() <= 32; }))
        throw DecisionError("Empty page");
    // Both lookups run before the switch, whatever the shape uses.
    const bool notHeld = anyFound(page, d.notHeld, isbn);
    const auto [pos, len] = firstHeld(page, d.held, isbn);
    switch (d.shape) {
    case Shape::CountDigit:
        if (notHeld)
            return Verdict::NotHeld;
        // With fallThrough, all counts reading 0 give Undecided, not zeroVerdict.
        if (d.fallThrough)
            return heldInTurn(page, d, isbn);
        if (pos < 0)
            return Verdict::Undecided;
        // E.g. side Before and held marker " titles": "0 titles" gives zeroVerdict, while "3
        // titles" gives Held.
        return countAboveZero(page, pos, len, d.side) ? Verdict::Held : d.zeroVerdict;
    case Shape::TwoMarker:
        if (notHeld)
            return Verdict::NotHeld;
        return pos >= 0 ? Verdict::Held : Verdict::Undecided;
    case Shape::OneMarker:
        return notHeld ? Verdict::NotHeld : Verdict::Held;
    case Shape::Presence:
        // Presence ignores the not-held markers.
        return pos >= 0 ? Verdict::Held : Verdict::NotHeld;
    case Shape::PresenceCount:
        if (pos < 0)
            return Verdict::NotHeld;
        return countAboveZero(page, pos, len, d.side) ? Verdict::Held : d.zeroVerdict;
    case Shape::BranchCount:
        if (notHeld)
            return Verdict::NotHeld;
        if (pos < 0 || findMarker(page, d.branch) < 0)
            return Verdict::Undecided;
        // Here a count of 0 gives Undecided, not zeroVerdict.
        return countAboveZero(page, pos, len, d.side) ? Verdict::Held : Verdict::Undecided;
    case Shape::HoldingBranch:
        if (notHeld)
            return Verdict::NotHeld;
        if (pos < 0 || !countAboveZero(page, pos, len, d.side))
            return Verdict::Undecided;
        // The branch marker is looked at only after a held count above 0.
        return findMarker(page, d.branch) >= 0 ? Verdict::Held : Verdict::NotHeld;
    case Shape::AllNotHeld:
        // With an empty notHeld list, the loop finds nothing and the verdict is NotHeld.
        for (const auto& m : d.notHeld)
            if (findMarker(page, withIsbn(m, isbn), /*digitGuard=*/true) < 0)
                return Verdict::Held;
        return Verdict::NotHeld;
    case Shape::CountWindow:
        if (notHeld)
            return Verdict::NotHeld;
        if (pos < 0)
            return Verdict::Undecided;
        // The window starts at the held marker, so any digits in the marker itself (an ISBN put in
        // for {ISBN}) are counted too; a window running past the page's end is cut at the end.
        return windowCountAboveZero(page.mid(pos, d.window)) ? Verdict::Held : Verdict::Undecided;
    }
    // Reached only for a Shape value outside the enumerators.
    return Verdict::Undecided;
}

bool appendsResults(const QString& isbnCell)
{
    // Checks the untrimmed cell, so a trailing line break alone turns appending on.
    return isbnCell.contains(QLatin1Char(',')) || isbnCell.contains(QLatin1Char('\n'))
        || isbnCell.contains(QLatin1Char('\r'));
}

QString composeCell(const QString& current, const QString& isbnCell, const QString& text, bool append)
{
    // E.g. current "소장", ISBN cell "123,456" and text "미소장" give "소장,미소장"; with append false, the
    // text replaces the cell.
    if (append && appendsResults(isbnCell))
        return current + QLatin1Char(',') + text;
    return text;
}

QString failureCell(const FailureText& f, const QString& current, const QString& isbnCell, const QString& message)
{
    // E.g. text "오류:" with message "Empty page" gives "오류:Empty page".
    const QString text = f.withMessage ? f.text + message : f.text;
    return composeCell(current, isbnCell, text, f.append);
}

QString trimControl(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

bool shouldQuery(int pass, const QString& cell, Research rule)
{
    // Any pass number of 1 or below queries unconditionally.
    if (pass <= 1)
        return true;
    const QString t = trimControl(cell);
    // Compares the whole trimmed cell, so an appended "소장,재검색" does not count as a re-search cell.
    return t == kTextResearch || (rule == Research::Wide && t.isEmpty());
}

QString cleanIsbnCell(const QString& cell)
{
    QString s = trimControl(cell);
    // Removes hyphens everywhere, including inside quoted pieces.
    s.remove(QLatin1Char('-'));
    return s;
}

QStringList splitIsbns(const QString& cleaned, bool honourQuotes)
{
    QStringList pieces;
    QString cur;
    QChar quote;
    auto flush = [&] {
        const QString t = trimControl(cur);
        if (!t.isEmpty())
            pieces << t;
        cur.clear();
    };
    for (QChar c : cleaned) {
        // Inside an open quote, every character, commas and line breaks included, joins the piece
        // until the same quote character closes it; an unclosed quote keeps the rest of the cell
        // in one piece.
        if (honourQuotes && !quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                cur += c;
            continue;
        }
        // A quote opens only where the piece so far is blank, so a quote mid-piece stays an
        // ordinary character; e.g. "a,b",c splits into a,b and c.
        if (honourQuotes && (c == QLatin1Char('"') || c == QLatin1Char('\'')) && trimControl(cur).isEmpty()) {
            quote = c;
            continue;
        }
        // A "\r\n" pair makes two breaks, but flush drops the empty piece between them.
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            flush();
        else
            cur += c;
    }
    flush();
    return pieces;
}

// Checks the length only; no check digit is tested.
bool isbnLengthValid(const QString& isbn) { return isbn.size() == 10 || isbn.size() == 13; }

} // namespace engine
