/*
 * Decodes a bookstore reply body in a chosen character set, re-encodes the text as UTF-8 and
 * parses it with pugixml into a document that every accessor reads from its root element. The
 * character set is the header's name if it is known, else the XML declaration's, else UTF-8; the
 * CP949 aliases go to decodeCp949 instead of QStringDecoder. Accessors join the text children of
 * named elements, so a missing element gives an empty text. item() walks the item siblings to the
 * index and builds a BookstoreItem, taking bold marks out of some fields and turning the date into
 * yyyymmdd digits.
 */
#include "core/biblio/replyreader.h"

#include "core/biblio/bookrecords.h"
#include "core/text/codepage.h"
#include "core/text/rfc822date.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <pugixml.hpp>

namespace biblio {

namespace {

// The name is lowercased but not trimmed, so "EUC-KR" matches and " euc-kr" does not.
bool isCp949Name(const QString& name)
{
    static const QStringList names = {
        QStringLiteral("euc-kr"),         QStringLiteral("euckr"),         QStringLiteral("cp949"),
        QStringLiteral("ks_c_5601-1987"), QStringLiteral("ks_c_5601"),     QStringLiteral("uhc"),
        QStringLiteral("windows-949"),    QStringLiteral("x-windows-949"), QStringLiteral("ms949"),
    };
    return names.contains(name.toLower());
}

// A CP949 alias counts as known even where QStringDecoder would reject it. Any other name is known
// only when QStringDecoder accepts it. An empty name is turned down before any decoder is built.
bool knownCharset(const QString& name)
{
    if (name.isEmpty())
        return false;
    if (isCp949Name(name))
        return true;
    return QStringDecoder(name.toLatin1().constData()).isValid();
}

// Only the first 200 bytes are read, as Latin-1, and the pattern is anchored, so the declaration
// must open the body; only blanks may come before it. Gives an empty text when there is no
// declaration.
QString declaredEncoding(const QByteArray& body)
{
    // The declaration is ASCII in every encoding the interface uses.
    static const QRegularExpression decl(
        QStringLiteral("^\\s*<\\?xml[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    QByteArray head = body.left(200);
    // A UTF-8 byte order mark before the declaration would otherwise keep the anchored pattern
    // from matching.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    const QRegularExpressionMatch m = decl.match(QString::fromLatin1(head));
    return m.hasMatch() ? m.captured(1) : QString();
}

// The text children of an element, joined (a CDATA section counts as text).
QString textOf(const pugi::xml_node& element)
{
    // Only direct text and CDATA children are joined, so text inside nested elements is skipped. A
    // null node has no children and gives an empty text.
    std::string text;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    }
    return QString::fromStdString(text);
}

QString childText(const pugi::xml_node& parent, const char* name)
{
    return textOf(parent.child(name));
}

} // namespace

QString replyCharset(const QByteArray& body, const QString& headerCharset)
{
    // Example: with a header of "foo" and a declaration of "euc-kr", the header name is unknown
    // and the result is "euc-kr".
    if (knownCharset(headerCharset))
        return headerCharset;
    const QString declared = declaredEncoding(body);
    if (knownCharset(declared))
        return declared;
    return QStringLiteral("UTF-8");
}

QString decodeReply(const QByteArray& body, const QString& headerCharset)
{
    const QString charset = replyCharset(body, headerCharset);
    // The CP949 check runs on the chosen name, so a CP949 alias from either the header or the
    // declaration reaches decodeCp949.
    if (isCp949Name(charset))
        return decodeCp949(body);
    QStringDecoder decoder(charset.toLatin1().constData());
    return decoder.decode(body);
}

QString removeBoldMarks(const QString& text)
{
    QString t = text;
    t.remove(QLatin1String("<b>"), Qt::CaseInsensitive);
    t.remove(QLatin1String("</b>"), Qt::CaseInsensitive);
    return t;
}

QString pubDateDigits(const QString& rfc822)
{
    // The date reader takes the single-byte text of the system code page.
    const double value = ParseRfc822Date(encodeCp949(rfc822));
    // The reader's value counts days from the epoch added here. trunc drops the time-of-day
    // fraction, so any time within a day gives the same digits.
    const QDate date = QDate(1899, 12, 30).addDays(qint64(std::trunc(value)));
    return date.toString(QStringLiteral("yyyyMMdd"));
}

OpenInterfaceReply OpenInterfaceReply::parse(const QByteArray& body, const QString& headerCharset)
{
    // pugixml is told the buffer is UTF-8, so the encoding named in the body's own declaration no
    // longer matters after decoding. The document sits in a shared_ptr, so copies of a reply share
    // one tree.
    const QByteArray utf8 = decodeReply(body, headerCharset).toUtf8();
    OpenInterfaceReply reply;
    reply.doc_ = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result result =
        reply.doc_->load_buffer(utf8.constData(), size_t(utf8.size()), pugi::parse_default, pugi::encoding_utf8);
    if (!result)
        throw ReplyError(std::string("the reply is not readable XML: ") + result.description());
    // A root element is required because every accessor starts from it.
    if (!reply.doc_->document_element())
        throw ReplyError("the reply has no root element");
    return reply;
}

QString OpenInterfaceReply::rootName() const { return QString::fromUtf8(doc_->document_element().name()); }

int OpenInterfaceReply::totalResults() const
{
    const pugi::xml_node root = doc_->document_element();
    const pugi::xml_node total = root.child("totalResults");
    if (!total)
        throw ReplyError("the reply has no totalResults");
    bool ok = false;
    // Blanks are trimmed and base 10 is used, so "12 " reads as 12 while "1,200" throws.
    const int value = trimBlanks(textOf(total)).toInt(&ok, 10);
    if (!ok)
        throw ReplyError("totalResults is not an integer");
    return value;
}

QString OpenInterfaceReply::errorCode() const { return childText(doc_->document_element(), "errorCode"); }

QString OpenInterfaceReply::errorMessage() const { return childText(doc_->document_element(), "errorMessage"); }

int OpenInterfaceReply::itemCount() const
{
    int n = 0;
    // Only direct children of the root named item are counted; nested item elements are not.
    for (pugi::xml_node item = doc_->document_element().child("item"); item; item = item.next_sibling("item"))
        ++n;
    return n;
}

QStringList OpenInterfaceReply::itemIsbns() const
{
    QStringList isbns;
    for (pugi::xml_node item = doc_->document_element().child("item"); item; item = item.next_sibling("item"))
        isbns << childText(item, "isbn");
    return isbns;
}

BookstoreItem OpenInterfaceReply::item(int index, SubtitleSource subtitle) const
{
    pugi::xml_node node = doc_->document_element().child("item");
    // A negative index skips the loop and leaves the first item, which is why index < 0 is checked
    // again below.
    for (int i = 0; node && i < index; ++i)
        node = node.next_sibling("item");
    if (!node || index < 0)
        throw ReplyError("the reply has no item");
    const pugi::xml_node bookinfo = node.child("bookinfo");

    BookstoreItem it;
    it.isbn = childText(node, "isbn");
    it.isbn13 = childText(node, "isbn13");
    it.title = removeBoldMarks(childText(node, "title"));
    // With ItemThenBookinfo and no bookinfo element, the item's own subTitle is taken with its
    // bold marks kept. In every other case the bookinfo subTitle is used; when bookinfo is absent
    // that text is empty.
    if (subtitle == SubtitleSource::ItemThenBookinfo && !bookinfo)
        it.subTitle = childText(node, "subTitle");
    else
        it.subTitle = removeBoldMarks(childText(bookinfo, "subTitle"));
    // childText on a null bookinfo node gives empty texts, so the bookinfo fields are empty for an
    // item without one.
    it.originalTitle = removeBoldMarks(childText(bookinfo, "originalTitle"));
    it.author = removeBoldMarks(childText(node, "author"));
    it.publisher = removeBoldMarks(childText(node, "publisher"));
    it.pubDate = pubDateDigits(childText(node, "pubDate"));
    it.priceSales = childText(node, "priceSales");
    it.priceStandard = childText(node, "priceStandard");
    it.itemPage = childText(bookinfo, "itemPage");
    it.description = childText(node, "description");
    it.toc = childText(bookinfo, "toc");
    it.cover = childText(node, "cover");
    it.categoryId = childText(node, "categoryId");
    it.categoryName = childText(node, "categoryName");
    return it;
}

} // namespace biblio
