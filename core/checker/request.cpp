/*
 * Turns a recipe, a host entry and a row's slot values into a site request. fill walks one
 * template, replacing each slot and copying the fixed text between slots, and counts the search
 * slots it meets. buildRequest fills the path and, for POST, each form value, sharing one year
 * counter across them. It sums those counts into the request's isbnOnly and everyValueEmpty flags.
 * The remaining functions give the other ISBN form, list unresolved host tokens, build an
 * ISBN-only address and percent-encode text.
 */
#include "core/checker/request.h"

#include "core/net/httpclient.h"
#include "core/text/isbn.h"

#include <QRegularExpression>

namespace engine {

namespace {

// Capture 1 is a TOKEN name, 2 a MEMBER key, 3 an upper-case slot name and 4 its optional
// lower-case suffix; the pattern is compiled once and shared.
const QRegularExpression& slotPattern()
{
    static const QRegularExpression re(
        QStringLiteral("\\{TOKEN:([^{}]+)\\}|\\{MEMBER:([^{}]+)\\}|\\{([A-Z_]+)(?::([a-z]+))?\\}"));
    return re;
}

// searchSlots counts every upper-case slot except FIELD_CODE and WORD_LIST, so an unknown name
// counts too, with an empty value; filledSlots counts the non-empty ones among them.
struct Filled {
    QString text;
    int searchSlots = 0;
    int filledSlots = 0;
    bool otherThanIsbn = false;
};

// The search fields that are not empty, title, author and publisher in this
// order: their digits, and their texts each followed by U+0013.
QString fieldCode(const SlotValues& v)
{
    // Title "A", empty author and publisher "P" give "13".
    QString code;
    int digit = 1;
    for (const QString* f : {&v.title, &v.author, &v.publisher}) {
        if (!f->isEmpty())
            code += QString::number(digit);
        ++digit;
    }
    return code;
}

// Title "A", empty author and publisher "P" give "A", U+0013, "P", U+0013.
QString wordList(const SlotValues& v)
{
    QString words;
    for (const QString* f : {&v.title, &v.author, &v.publisher})
        if (!f->isEmpty())
            words += *f + QChar(0x13);
    return words;
}

QString percentEncoded(const QString& text, platform::PercentRule rule)
{
    // The text is encoded as its UTF-8 bytes.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromLatin1(platform::percentEncode(std::string_view(utf8.constData(), size_t(utf8.size())), rule));
}

// A slot value in an address, by its value encoding.
QString valueEncoded(const QString& value, ValueEncoding enc)
{
    return percentEncoded(value, enc == ValueEncoding::Value ? platform::PercentRule::PlusValue
                                                             : platform::PercentRule::QueryValue);
}

// Fills one template. inAddress: values are encoded for an address and fixed
// text is address-encoded when the recipe says so; otherwise (form values)
// everything goes in as it is.
Filled fill(const QString& text, const Recipe& r, const HostEntry& host, const SlotValues& v, bool inAddress,
            int& yearIndex)
{
    Filled out;
    qsizetype last = 0;
    bool inQuery = false;
    // Fixed text, member parameters included, is encoded with the query rule once an earlier fixed
    // piece held "?"; slot values never switch inQuery.
    auto fixed = [&](const QString& piece) {
        if (inAddress && r.wholeAddressEncoding)
            out.text += encodeAddressText(piece, inQuery);
        else
            out.text += piece;
        if (piece.contains(QLatin1Char('?')))
            inQuery = true;
    };
    auto it = slotPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        fixed(text.mid(last, m.capturedStart() - last));
        last = m.capturedEnd();
        // A member key the recipe lacks yields empty text; member slots are not search slots.
        if (!m.captured(2).isEmpty()) {
            const auto p = r.params.find(m.captured(2));
            fixed(p == r.params.end() ? QString() : p->second);
            continue;
        }
        QString value;
        ValueEncoding enc = r.valueEncoding;
        // A missing or empty token throws, the same condition missingTokens reports; tokens always
        // use the query encoding, whatever the recipe or a suffix says.
        if (!m.captured(1).isEmpty()) {
            const auto t = host.tokens.find(m.captured(1));
            if (t == host.tokens.end() || t->second.isEmpty())
                throw RecipeError(QStringLiteral("host entry carries no token \"%1\"").arg(m.captured(1)).toStdString());
            value = t->second;
            enc = ValueEncoding::Query;
        } else {
            const QString name = m.captured(3);
            const bool isbn = name == QLatin1String("ISBN") || name == QLatin1String("ISBN_OTHER");
            if (name == QLatin1String("ISBN"))
                value = v.isbn;
            else if (name == QLatin1String("ISBN_OTHER"))
                value = v.otherIsbn;
            else if (name == QLatin1String("TITLE"))
                value = v.title;
            else if (name == QLatin1String("AUTHOR"))
                value = v.author;
            else if (name == QLatin1String("PUBLISHER"))
                value = v.publisher;
            else if (name == QLatin1String("YEAR"))
                value = v.year.isEmpty() ? v.year
                                         : v.year + (r.yearSuffixes.isEmpty() ? r.yearSuffix : r.yearSuffixes.value(yearIndex++));
            // These two use the recipe's encoding, ignore a ":value" or ":query" suffix and leave
            // every count unchanged.
            if (name == QLatin1String("FIELD_CODE") || name == QLatin1String("WORD_LIST")) {
                value = name == QLatin1String("FIELD_CODE") ? fieldCode(v) : wordList(v);
                if (inAddress)
                    value = valueEncoded(value, enc);
                out.text += value;
                continue;
            }
            ++out.searchSlots;
            if (!value.isEmpty())
                ++out.filledSlots;
            if (!isbn)
                out.otherThanIsbn = true;
            // The suffix changes the encoding of this slot only.
            if (m.captured(4) == QLatin1String("value"))
                enc = ValueEncoding::Value;
            else if (m.captured(4) == QLatin1String("query"))
                enc = ValueEncoding::Query;
        }
        // Form values (inAddress false) go in unencoded.
        if (inAddress)
            value = valueEncoded(value, enc);
        out.text += value;
    }
    // Fixed text after the last slot, or the whole template when it has no slots.
    fixed(text.mid(last));
    return out;
}

} // namespace

// A 10-character ISBN gives its 13-digit form and a 13-character one its 10-digit form; any other
// length or a failed conversion gives "0".
QString otherIsbnForm(const QString& isbn)
{
    try {
        if (isbn.size() == 10)
            return Isbn10To13(isbn);
        if (isbn.size() == 13)
            return Isbn13To10(isbn);
    } catch (const ConversionError&) {
        // Digits too few for the other form: there is none.
    }
    return QStringLiteral("0");
}

// The title templates are used only when the recipe allows them and useTitle is set: GET swaps the
// path for titlePath, POST keeps the path and swaps form for titleForm.
SiteRequest buildRequest(const Recipe& recipe, const HostEntry& host, const SlotValues& values, bool useTitle)
{
    SiteRequest out;
    out.post = recipe.transport.method == TransportSpec::Method::Post;
    const bool title = recipe.isbnOrTitle && useTitle;
    int years = 0;
    const Filled path = fill(title && !out.post ? recipe.titlePath : recipe.path, recipe, host, values, true, years);
    int slotCount = path.searchSlots, filled = path.filledSlots;
    bool others = path.otherThanIsbn;
    out.url = recipe.transport.scheme + QStringLiteral("://") + host.host + path.text;
    if (out.post) {
        for (const auto& [name, value] : title ? recipe.titleForm : recipe.form) {
            const Filled f = fill(value, recipe, host, values, false, years);
            slotCount += f.searchSlots;
            filled += f.filledSlots;
            others = others || f.otherThanIsbn;
            out.form.emplace_back(name, f.text);
        }
    }
    out.values = values;
    // Both flags need at least one search slot; a recipe whose templates hold none sets neither.
    // isbnOnly means every search slot was ISBN or ISBN_OTHER.
    out.isbnOnly = slotCount > 0 && !others;
    out.everyValueEmpty = slotCount > 0 && filled == 0;
    // Neither an ISBN nor a title: nothing worth sending.
    if (title && recipe.titleOrNothing && trimControl(values.title).isEmpty())
        out.everyValueEmpty = true;
    return out;
}

// Names from path, titlePath and the values of both form lists whose token is absent or empty,
// each once, in first-seen order.
QStringList missingTokens(const Recipe& recipe, const HostEntry& host)
{
    static const QRegularExpression token(QStringLiteral("\\{TOKEN:([^{}]+)\\}"));
    QStringList texts{recipe.path, recipe.titlePath};
    for (const FormFields* form : {&recipe.form, &recipe.titleForm})
        for (const auto& [name, value] : *form)
            texts << value;
    QStringList missing;
    for (const QString& text : texts) {
        auto it = token.globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            const auto t = host.tokens.find(name);
            if ((t == host.tokens.end() || t->second.isEmpty()) && !missing.contains(name))
                missing << name;
        }
    }
    return missing;
}

// Only the two ISBN slots get values; any other search slot fills with empty text.
QString buildAddress(const Recipe& recipe, const HostEntry& host, const QString& isbn, const QString& otherIsbn)
{
    SlotValues v;
    v.isbn = isbn;
    v.otherIsbn = otherIsbn;
    return buildRequest(recipe, host, v).url;
}

QString urlEncodeValue(const QString& value)
{
    return percentEncoded(value, platform::PercentRule::PlusValue);
}

// With inQuery set the whole text uses the query rule. Otherwise "/a b?c d" splits into "/a b"
// under the path rule and "?c d" under the query rule.
QString encodeAddressText(const QString& text, bool inQuery)
{
    // The path ends at the first "?"; from there on "+" stays.
    const qsizetype query = inQuery ? 0 : text.indexOf(QLatin1Char('?'));
    if (query < 0)
        return percentEncoded(text, platform::PercentRule::AddressPath);
    return percentEncoded(text.left(query), platform::PercentRule::AddressPath)
           + percentEncoded(text.mid(query), platform::PercentRule::AddressQuery);
}

} // namespace engine
