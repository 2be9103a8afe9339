/*
 * Turns a fetched page body into text a recipe can test. The body is cut at its first NUL and
 * decoded as UTF-8 or through decodeCp949, and then the recipe's normalisation steps are applied
 * one after another.
 */
#include "adapters/engine/pagetext.h"

#include "common/codepage.h"
#include "common/unit6.h"

namespace engine {

QByteArray cutAtNul(const QByteArray& body)
{
    const qsizetype nul = body.indexOf('\0');
    // With no NUL the whole body comes back; "ab\0cd" gives "ab".
    return nul < 0 ? body : body.left(nul);
}

QString decodeBody(const QByteArray& body, const std::string& charset, CodePageRule rule)
{
    bool utf8 = rule == CodePageRule::Utf8;
    if (!utf8) {
        // Only the spellings "utf-8" and "UTF-8" count, in the charset or in the body's own
        // declaration; anything else goes through decodeCp949.
        utf8 = charset.find("utf-8") != std::string::npos || charset.find("UTF-8") != std::string::npos
            || body.contains("charset=utf-8") || body.contains("charset=UTF-8");
    }
    return utf8 ? QString::fromUtf8(body) : decodeCp949(body);
}

QString normalise(const QString& page, const Normalisation& steps)
{
    QString s = page;
    for (const auto& step : steps) {
        switch (step.kind) {
        case NormaliseStep::Kind::StripTags:
            s = StripTagsLenient(s);
            break;
        case NormaliseStep::Kind::Remove:
            // An empty Remove text is skipped.
            if (!step.text.isEmpty())
                s.remove(step.text, Qt::CaseSensitive);
            break;
        case NormaliseStep::Kind::LowerAscii:
            // Only A to Z move, by 32 code points, so 'Q' (0x51) becomes 'q' (0x71); other letters
            // stay as they are.
            for (QChar& c : s)
                if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                    c = QChar(c.unicode() + 32);
            break;
        }
    }
    return s;
}

} // namespace engine
