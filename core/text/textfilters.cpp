#include "core/text/textfilters.h"

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

QString MultiStringReplace(const QString& text, const QStringList& patterns,
                           const QStringList& replacements, ReplaceFlags flags)
{
    if (patterns.size() != replacements.size())
        throw AssertionError("Pattern array lengths differ", "Unit6");

    const Qt::CaseSensitivity cs = flags.ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString result = text;
    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const QString& pattern = patterns.at(i);
        if (pattern.isEmpty() || result.isEmpty())
            continue;
        if (flags.replaceAll) {
            result.replace(pattern, replacements.at(i), cs);
        } else {
            const qsizetype at = result.indexOf(pattern, 0, cs);
            if (at >= 0)
                result.replace(at, pattern.size(), replacements.at(i));
        }
    }
    return result;
}

QString DigitsOnly(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (isAsciiDigit(c))
            result.append(c);
    }
    return result;
}

QString StripTagsLenient(const QString& text)
{
    // Single pass equivalent of: while the text holds "<" and ">", blank a ">"
    // standing before the first "<", else delete the first "<" through the
    // first ">". Everything already emitted holds neither bracket, so searching
    // from `pos` finds what a search from the start of the current text would.
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype a = text.indexOf(u'<', pos);
        if (a < 0)
            break;
        const qsizetype firstClose = text.indexOf(u'>', pos);
        if (firstClose < 0)
            break;
        // Every ">" before the "<" turns into a blank.
        for (qsizetype close = firstClose; close >= 0 && close < a; close = text.indexOf(u'>', pos)) {
            out.append(QStringView(text).mid(pos, close - pos));
            out.append(QChar(u' '));
            pos = close + 1;
        }
        out.append(QStringView(text).mid(pos, a - pos));
        pos = a;
        const qsizetype b = text.indexOf(u'>', a);
        if (b < 0)
            break;
        pos = b + 1;
    }
    out.append(QStringView(text).mid(pos));
    return out;
}

QString StripTags(const QString& text)
{
    // A ">" that does not follow the first "<" cannot close a tag; treat it
    // the lenient way so that the routine ends on every input.
    return StripTagsLenient(text);
}

int CountOccurrences(const QString& text, const QString& subText, int start)
{
    const qsizetype length = text.size();
    if (start > length || start < 1 || subText.isEmpty())
        return 0;
    int count = 0;
    qsizetype p = start;  // 1-based
    for (;;) {
        const qsizetype found = text.indexOf(subText, p - 1, Qt::CaseSensitive);
        if (found < 0)
            return count;
        ++count;
        p = found + 2;  // one past the start of this occurrence, 1-based
        if (p > length)
            return count;
    }
}
