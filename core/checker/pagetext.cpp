#include "core/checker/pagetext.h"

#include "core/text/codepage.h"
#include "core/text/textfilters.h"
#include "core/text/textsearch.h"


namespace engine {

QByteArray cutAtNul(const QByteArray& body)
{
    const qsizetype nul = body.indexOf('\0');
    return nul < 0 ? body : body.left(nul);
}

namespace {

// Whether the page holds "charset=utf-8" or "charset=UTF-8" (one pass over the page).
bool declaresUtf8(const QByteArray& body)
{
    const QByteArrayView key("charset=");
    for (qsizetype at = findBytes(body, key); at >= 0; at = findBytes(body, key, at + 1)) {
        const QByteArrayView value = QByteArrayView(body).sliced(at + key.size());
        if (value.startsWith("utf-8") || value.startsWith("UTF-8"))
            return true;
    }
    return false;
}

} // namespace

QString decodeBody(const QByteArray& body, const std::string& charset, CodePageRule rule)
{
    bool utf8 = rule == CodePageRule::Utf8;
    if (!utf8) {
        utf8 = charset.find("utf-8") != std::string::npos || charset.find("UTF-8") != std::string::npos
            || declaresUtf8(body);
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
    // text (a run of single-character removals and the removal after it are one
    // pass), and only the tag strip writes a new string.
    QString s = std::move(page);
    // Removing several single characters one after another gives the same text as
    // removing them together (no removal can join a character into being), so a
    // run of them is one pass.
    QString characters;  // single characters still to be removed
    const auto removePending = [&] {
        if (!characters.isEmpty())
            removeCharacters(s, characters);
        characters.clear();
    };
    for (const auto& step : steps) {
        if (step.kind == NormaliseStep::Kind::Remove && step.text.size() == 1) {
            characters += step.text;
            continue;
        }
        if (step.kind == NormaliseStep::Kind::Remove && !characters.isEmpty()) {
            removeCharactersThenText(s, characters, step.text);
            characters.clear();
            continue;
        }
        removePending();
        switch (step.kind) {
        case NormaliseStep::Kind::StripTags:
            s = StripTagsLenient(s);
            break;
        case NormaliseStep::Kind::Remove:
            removeText(s, step.text);
            break;
        case NormaliseStep::Kind::LowerAscii:
            for (QChar& c : s)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + 32);
            break;
        }
    }
    removePending();
    return s;
}

} // namespace engine
