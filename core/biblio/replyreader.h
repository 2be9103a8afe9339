// Replies of the bookstore's open interface: the body decoded in its character set and
// read as XML. All reading starts at the root element and takes the text of child
// elements by name; a missing element reads as the empty text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace pugi {
class xml_document;
}

namespace biblio {

// A reply that cannot be read: not XML, no total where one is needed, no item.
class ReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The values of one item of a lookup reply: bold marks taken out of the titles, names
// and publisher, the publication date as "yyyymmdd", every other value as sent.
struct BookstoreItem {
    QString isbn, isbn13, title, subTitle, originalTitle, author, publisher, pubDate;
    QString priceSales, priceStandard, itemPage, description, toc, cover, categoryId, categoryName;
};

// Where an item's subtitle comes from: only its bookinfo element, or the item's own
// subTitle element (as sent) replaced by the bookinfo value when the item has one.
enum class SubtitleSource { BookinfoOnly, ItemThenBookinfo };

// The character set a reply is read in: the one the reply header names, else the one
// the XML declaration names, else UTF-8. A name that is not known counts as none.
QString replyCharset(const QByteArray& body, const QString& headerCharset);
QString decodeReply(const QByteArray& body, const QString& headerCharset);

// Every "<b>" and "</b>", in any letter case, removed.
QString removeBoldMarks(const QString& text);
// An RFC 822 publication date as "yyyymmdd"; "18991230" for a text that holds no date.
// Throws DateEncodeError for a date that cannot exist.
QString pubDateDigits(const QString& rfc822);

class OpenInterfaceReply {
public:
    // Throws ReplyError when the body is no well-formed XML.
    static OpenInterfaceReply parse(const QByteArray& body, const QString& headerCharset = {});

    QString rootName() const;
    // The root's totalResults as an integer; ReplyError when it is missing or not one.
    int totalResults() const;
    // The root's errorCode and errorMessage (empty when absent).
    QString errorCode() const;
    QString errorMessage() const;
    // The root's child elements named item, in document order.
    int itemCount() const;
    // The isbn text of each item.
    QStringList itemIsbns() const;
    // Item i read with its own bookinfo element. Throws ReplyError for a missing item
    // and DateEncodeError for an impossible publication date.
    BookstoreItem item(int index, SubtitleSource subtitle) const;

private:
    std::shared_ptr<pugi::xml_document> doc_;
};

} // namespace biblio
