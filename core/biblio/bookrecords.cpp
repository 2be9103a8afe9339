/*
 * Stateless text helpers for book records. They trim blanks, split a category path into three
 * levels, clean introduction and contents texts before storage, drop repeated ISBNs from a list,
 * and split memo text into lines. trimBlanks underlies most of them. otherIsbnForm feeds
 * withoutRepeatedIsbns, so an ISBN-10 and its ISBN-13 count as repeats of each other.
 */
#include "core/biblio/bookrecords.h"

#include "core/text/isbn.h"
#include "core/text/textfilters.h"

namespace biblio {

QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Everything at or below U+0020 counts as blank, i.e. space and control characters, but not
    // wider Unicode spaces.
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

std::array<QString, 3> SplitCategoryPath(const QString& path)
{
    QStringList pieces;
    QString piece;
    QChar quote;  // the open quotation mark, null outside a quoted stretch
    for (const QChar c : path) {
        // Inside a quotation, every character is kept, including ">" and line breaks, until the
        // same mark closes it; an unclosed mark keeps the rest of the path in one piece.
        if (!quote.isNull()) {
            piece.append(c);
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'>' || c == u'\r' || c == u'\n') {
            if (!piece.isEmpty())
                pieces << piece;
            piece.clear();
            continue;
        }
        // The quotation mark itself stays in the piece.
        if (c == u'"' || c == u'\'')
            quote = c;
        piece.append(c);
    }
    if (!piece.isEmpty())
        pieces << piece;

    std::array<QString, 3> levels;
    for (int i = 0; i < 3; ++i) {
        // The first piece is skipped and missing pieces read as empty, e.g. "A>B>C" gives "B",
        // "C", "".
        QString level = trimBlanks(pieces.value(i + 1));
        level.remove(QLatin1Char(' '));
        levels[i] = level;
    }
    return levels;
}

namespace {

QString removeAll(QString text, std::initializer_list<const char*> patterns)
{
    for (const char* p : patterns)
        text.remove(QLatin1String(p), Qt::CaseSensitive);
    return text;
}

} // namespace

QString CleanIntroText(const QString& text)
{
    // Tags go first, then entity text: "&lt;b&gt;" loses both entities and leaves "b".
    return removeAll(StripTags(text), {"&gt;", "&lt;", ">", "<"});
}

QString CleanIndexText(const QString& text)
{
    // Tag strings are removed before the lone brackets; a tag not in the list, such as "<br/>",
    // only loses its brackets and leaves "br/".
    return removeAll(text, {"<br>", "</br>", "<BR>", "</BR>", "<p>", "</p>", "&gt;", "&lt;", ">", "<"});
}

std::optional<QString> otherIsbnForm(const QString& s)
{
    if (s.size() == 10)
        return Isbn10To13(s);
    if (s.size() == 13)
        return Isbn13To10(s);
    return std::nullopt;
}

QStringList withoutRepeatedIsbns(const QStringList& lines)
{
    QStringList list = lines;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString s = trimBlanks(list.at(i));
        // A 10- or 13-character line that is not numeric gets the other form "0", so it also
        // removes lines that read "0".
        const std::optional<QString> other = otherIsbnForm(s);
        // Walking from the end keeps the indices still to be visited valid while lines are
        // removed.
        for (qsizetype j = list.size() - 1; j >= 0; --j) {
            if (j == i)
                continue;
            const QString t = trimBlanks(list.at(j));
            if (t == s || (other && t == *other)) {
                list.removeAt(j);
                // A removal above i shifts the current line up one place, so i follows it.
                if (j < i)
                    --i;
            }
        }
    }
    return list;
}

QStringList memoLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    QString t = text;
    // CRLF is folded first so that it does not become two breaks in the next step.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // "a\nb\n" gives ["a", "b"], and "\n" alone gives one empty line.
    if (t.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

} // namespace biblio
