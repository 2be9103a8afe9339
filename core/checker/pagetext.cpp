#include "core/checker/pagetext.h"

#include "core/text/codepage.h"
#include "core/text/textfilters.h"

namespace engine {

QByteArray cutAtNul(const QByteArray& body)
{
    const qsizetype nul = body.indexOf('\0');
    return nul < 0 ? body : body.left(nul);
}

QString decodeBody(const QByteArray& body, const std::string& charset, CodePageRule rule)
{
    bool utf8 = rule == CodePageRule::Utf8;
    if (!utf8) {
        utf8 = charset.find("utf-8") != std::string::npos || charset.find("UTF-8") != std::string::npos
            || body.contains("charset=utf-8") || body.contains("charset=UTF-8");
    }
    return utf8 ? QString::fromUtf8(body) : decodeCp949(body);
}

QString canonicalTags(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype firstOpen = text.indexOf(QLatin1Char('<'));
    const qsizetype firstClose = text.indexOf(QLatin1Char('>'));
    bool inTag = firstClose >= 0 && (firstOpen < 0 || firstClose < firstOpen);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (!inTag) {
            out += c;
            inTag = c == QLatin1Char('<');
            ++i;
            continue;
        }
        if (c == QLatin1Char('>')) {
            out += c;
            inTag = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char('=')) {
            out += c;
            ++i;
            if (i < n && (text.at(i) == QLatin1Char('"') || text.at(i) == QLatin1Char('\''))) {
                // A quoted value: its text without the quotes, as written.
                const QChar quote = text.at(i++);
                while (i < n && text.at(i) != quote)
                    out += text.at(i++);
                if (i < n)
                    ++i;
            } else {
                // An unquoted value runs to a blank or the tag's end.
                while (i < n && text.at(i) != QLatin1Char('>') && !text.at(i).isSpace())
                    out += text.at(i++);
            }
            continue;
        }
        out += (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ? QChar(c.unicode() + 32) : c;
        ++i;
    }
    return out;
}

QString normalise(QString page, const Normalisation& steps)
{
    // The page is worked on in place: a removal closes the gaps in one pass over the
    // text, and only the tag strip writes a new string.
    QString s = std::move(page);
    for (const auto& step : steps) {
        switch (step.kind) {
        case NormaliseStep::Kind::StripTags:
            s = StripTagsLenient(s);
            break;
        case NormaliseStep::Kind::Remove:
            if (!step.text.isEmpty())
                s.remove(step.text, Qt::CaseSensitive);
            break;
        case NormaliseStep::Kind::LowerAscii:
            for (QChar& c : s)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + 32);
            break;
        }
    }
    return s;
}

} // namespace engine
