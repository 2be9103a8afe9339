// Cutting a harvested item (table of contents, introduction, review, a link)
// out of a fetched page. Each site's sections are data: markers, replacements,
// drop words and tests; the cutting routines are shared. Stateless.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace harvest {

// The text between the first start marker and the first end marker at or
// after the start marker's position; empty when either is missing.
QString textBetween(const QString& page, const QString& start, const QString& end);

// --- the bookstore's product page ------------------------------------------------

struct BookstoreSection {
    QString start;
    QString end;
    // When the cut text holds this anchor, everything before it is dropped.
    QString keepFromAnchor;
    QList<QPair<QString, QString>> replacements;  // in order, every occurrence
    QStringList dropWords;                        // lines dropped when they read one of these
    // A line reading this marker is dropped with the line that follows it.
    QString dropWithNextLine;
    // The section counts as absent when its result holds this text.
    QString absentWhenContains;
};

const BookstoreSection& bookstoreContents();
const BookstoreSection& bookstoreIntroduction();
const BookstoreSection& bookstoreReview();

// The section's text, or an empty text when the page lacks it. Both markers are
// searched from the start of the page; an end marker before the start marker
// gives nothing. Lines are trimmed, dropped by the section's rules and joined
// with CR LF.
QString cutBookstoreSection(const QString& page, const BookstoreSection& section);

// --- the foreign sources -----------------------------------------------------------

struct ForeignSection {
    QString start;
    QString end;
    QList<QPair<QString, QString>> replacements;  // in order, every occurrence
};

// Text between the markers, replacements applied, tags stripped, trimmed.
QString cutForeignSection(const QString& page, const ForeignSection& section);

// The bookshop's search result page.
namespace bookshop {
inline const QString kSynopsisHeading = QStringLiteral("<h2 style=\"font-size:12px\">Synopsis</h2>");
inline const QString kContentsHeading = QStringLiteral("<h2 style=\"font-size:12px\">Contents</h2>");
inline const QString kReviewsHeading = QStringLiteral("<h2 style=\"font-size:12px\">Reviews</h2>");
const ForeignSection& introduction();
const ForeignSection& contents();
// The review section's start depends on whether the page has the Contents heading.
const ForeignSection& review(bool pageHasContents);
} // namespace bookshop

// The union catalogue's search and record pages.
namespace worldcat {
const ForeignSection& firstResultLink();  // cut raw: no replacements, no stripping
const ForeignSection& summary();
const ForeignSection& contents();
const ForeignSection& publisherSynopsis();
// The first result's record path: the link with "&amp;" decoded; empty unless
// it starts with "/" and holds no blank, control character, quote or angle
// bracket.
QString recordPath(const QString& searchPage);
} // namespace worldcat

} // namespace harvest
