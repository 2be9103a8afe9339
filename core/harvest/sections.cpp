/*
 * Cuts text sections out of fetched pages. Bookstore sections lie between comment markers and pass
 * through replacements, lenient tag stripping and line filtering; foreign sections lie between
 * start and end texts and get only replacements and tag stripping. Section descriptions are
 * function-local statics built on first use and returned by reference. recordPath takes the union
 * catalogue's first search result link and checks it before it joins an address.
 */
#include "core/harvest/sections.h"

#include "core/checker/decision.h"
#include "core/text/textfilters.h"

#include <QRegularExpression>

namespace harvest {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Replacements run in list order, case-sensitively, each over the whole text; a line-break
// replacement for "<br>" has to run before tag stripping, or the breaks would be lost with the
// tags.
QString applyReplacements(QString text, const QList<QPair<QString, QString>>& replacements)
{
    for (const auto& [from, to] : replacements)
        text.replace(from, to, Qt::CaseSensitive);
    return text;
}

QPair<QString, QString> removal(const QString& text) { return {text, QString()}; }
QPair<QString, QString> lineBreakFor(const QString& text) { return {text, kCrLf}; }

} // namespace

// The end is searched from the start marker's own position, so an end found inside or before the
// marker gives empty. Page "<a>x</a>" with "<a>" and "</a>" gives s = 0, from = 3, e = 4 and so
// "x".
QString textBetween(const QString& page, const QString& start, const QString& end)
{
    const qsizetype s = page.indexOf(start);
    if (s < 0)
        return QString();
    const qsizetype from = s + start.size();
    const qsizetype e = page.indexOf(end, s);
    if (e < from)
        return QString();
    return page.mid(from, e - from);
}

// --- the bookstore ---------------------------------------------------------------------

const BookstoreSection& bookstoreContents()
{
    static const BookstoreSection section{
        QStringLiteral("<!-- *** s:목차 *** -->"),
        QStringLiteral("<!-- *** //e:목차 *** -->"),
        QString(),
        {lineBreakFor(QStringLiteral("<br>")), removal(QStringLiteral("<div>")), removal(QStringLiteral("</div>")),
         removal(QStringLiteral("</b>")), removal(QStringLiteral("<b>"))},
        {QStringLiteral("목차"), QStringLiteral("위로"), QStringLiteral("<")},
        QString(),
        QStringLiteral("목차가 없습니다."),
    };
    return section;
}

const BookstoreSection& bookstoreIntroduction()
{
    static const BookstoreSection section{
        QStringLiteral("<!-- *** s:책소개 *** -->"),
        QStringLiteral("<!-- *** //e:책소개 *** -->"),
        QString(),
        {lineBreakFor(QStringLiteral("<br>")), removal(QStringLiteral("<dt class=\"title\">")),
         removal(QStringLiteral("</dt>")), removal(QStringLiteral("<dd class=\"content\">")),
         removal(QStringLiteral("</dd>")), removal(QStringLiteral("</dl>")),
         {QStringLiteral("<p class=\"content_add\">"), QStringLiteral("#Movie_intro#")}},
        {QStringLiteral("책소개"), QStringLiteral("위로"), QStringLiteral("<"),
         QStringLiteral("* 출판사의 사정에 따라 서비스가 변경 또는 중지될 수 있습니다.")},
        QStringLiteral("#Movie_intro#"),
        QString(),
    };
    return section;
}

const BookstoreSection& bookstoreReview()
{
    static const BookstoreSection section{
        QStringLiteral("<!-- *** s:출판사 서평 *** -->"),
        QStringLiteral("<!-- *** //e:출판사 서평 *** -->"),
        QStringLiteral("<a href=\"#\" class=\"btn_small btn_more\">더보기"),
        {lineBreakFor(QStringLiteral("<br>")), removal(QStringLiteral("</b>")), removal(QStringLiteral("<b>"))},
        {QStringLiteral("출판사 서평"), QStringLiteral("위로"), QStringLiteral("<"), QStringLiteral("더보기"),
         QStringLiteral("닫기")},
        QString(),
        QString(),
    };
    return section;
}

// Unlike textBetween, the end marker is searched from the top of the page; one lying before the
// start leaves empty text, and the filtering below then yields an empty result.
QString cutBookstoreSection(const QString& page, const BookstoreSection& section)
{
    const qsizetype s = page.indexOf(section.start);
    if (s < 0)
        return QString();
    const qsizetype from = s + section.start.size();
    const qsizetype e = page.indexOf(section.end);
    QString text = e >= from ? page.mid(from, e - from) : QString();

    // The kept text begins at the anchor itself, anchor included; a missing anchor keeps the whole
    // cut.
    if (!section.keepFromAnchor.isEmpty()) {
        const qsizetype a = text.indexOf(section.keepFromAnchor);
        if (a >= 0)
            text = text.mid(a);
    }
    text = engine::trimControl(StripTagsLenient(applyReplacements(text, section.replacements)));

    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // Walking backwards keeps removals from shifting lines not yet visited. Drop words must equal
    // the whole trimmed line. For ["#Movie_intro#", "clip", "text"] the walk keeps "text" and
    // "clip", then at index 0 removes "clip" and the marker, leaving ["text"].
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = engine::trimControl(lines[i]);
        if (line.isEmpty() || section.dropWords.contains(line)) {
            lines.removeAt(i);
            continue;
        }
        lines[i] = line;
        if (!section.dropWithNextLine.isEmpty() && line == section.dropWithNextLine) {
            if (i + 1 < lines.size())
                lines.removeAt(i + 1);
            lines.removeAt(i);
        }
    }
    const QString result = engine::trimControl(lines.join(kCrLf));
    // A result that contains the marker text anywhere is dropped as a whole.
    if (!section.absentWhenContains.isEmpty() && result.contains(section.absentWhenContains))
        return QString();
    return result;
}

// --- the foreign sources ---------------------------------------------------------------

QString cutForeignSection(const QString& page, const ForeignSection& section)
{
    // No line filtering here, unlike bookstore sections; a missing start or end gives empty text.
    const QString text = applyReplacements(textBetween(page, section.start, section.end), section.replacements);
    return engine::trimControl(StripTagsLenient(text));
}

namespace bookshop {

const ForeignSection& introduction()
{
    static const ForeignSection section{QStringLiteral("id=\"biblio2_0\">"), QStringLiteral("</div>"), {}};
    return section;
}

const ForeignSection& contents()
{
    static const ForeignSection section{QStringLiteral("id=\"biblio2_2\">"), QStringLiteral("</div>"),
                                        {lineBreakFor(QStringLiteral("</td></tr>"))}};
    return section;
}

// With no contents block on the page, the review sits under the id the contents block would use.
const ForeignSection& review(bool pageHasContents)
{
    static const QList<QPair<QString, QString>> cleaning{
        lineBreakFor(QStringLiteral("<br />")), removal(QStringLiteral("customer review")),
        removal(QStringLiteral("&nbsp;")), removal(QStringLiteral("Be the first to write a"))};
    // Both variants share one cleaning list and differ only in their start marker.
    static const ForeignSection withContents{QStringLiteral("id=\"biblio2_3\""), QStringLiteral("</div>"), cleaning};
    static const ForeignSection withoutContents{QStringLiteral("id=\"biblio2_2\""), QStringLiteral("</div>"),
                                                cleaning};
    return pageHasContents ? withContents : withoutContents;
}

} // namespace bookshop

namespace worldcat {

const ForeignSection& firstResultLink()
{
    static const ForeignSection section{QStringLiteral("<a id=\"result-1\" href=\""), QStringLiteral("\"><strong>"),
                                        {}};
    return section;
}

const ForeignSection& summary()
{
    static const ForeignSection section{QStringLiteral("<div id=\"summary\">"), QStringLiteral("</div>"),
                                        {removal(QStringLiteral("Read more..."))}};
    return section;
}

const ForeignSection& contents()
{
    static const ForeignSection section{QStringLiteral("<th>Contents:</th>"), QStringLiteral("</td>"),
                                        {lineBreakFor(QStringLiteral("<br/>"))}};
    return section;
}

const ForeignSection& publisherSynopsis()
{
    static const ForeignSection section{
        QStringLiteral("<p class=\"source\">Publisher Synopsis </p>"), QStringLiteral("</div>"),
        {lineBreakFor(QStringLiteral("<br />")), removal(QStringLiteral("&nbsp;")),
         removal(QStringLiteral("Read more..."))}};
    return section;
}

// "&amp;" is unescaped first, so "/title/x&amp;y" becomes "/title/x&y". A link not starting with
// '/' or holding a blank, control character, quote, angle bracket or backslash gives empty, which
// worldcatRecord reports as no usable link.
QString recordPath(const QString& searchPage)
{
    QString link = textBetween(searchPage, firstResultLink().start, firstResultLink().end);
    link.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    if (!link.startsWith(QLatin1Char('/')))
        return QString();
    for (const QChar c : link) {
        const char16_t u = c.unicode();
        if (u <= 32 || u == 127 || u == '"' || u == '\'' || u == '<' || u == '>' || u == '\\')
            return QString();
    }
    return link;
}

} // namespace worldcat

} // namespace harvest
