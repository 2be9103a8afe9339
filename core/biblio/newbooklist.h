// The new-books list: the bookstore's new-release categories, the book codes taken
// from its list pages, the work list of ISBN lines and its clean-up, and the 18-column
// result row of a looked-up book. Stateless.
#pragma once

#include "core/biblio/replyreader.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace biblio {

// One category of the new-release list: its check box, caption, code (the linkClass
// value) and place in the category panel (column 0 left, 1 right; row from 1).
struct NewBookCategory {
    QString boxName;
    QString caption;
    QString code;
    int column;
    int row;
};

// The 29 categories in the order a harvest visits them.
const QVector<NewBookCategory>& newBookCategories();

// List pages per category.
inline constexpr int kNewBookPages = 25;
inline constexpr const char* kNewBookListPath = "/newproduct/newProductKorList.laf";

// The query of one list page.
QString newBookListQuery(const QString& categoryCode, int page);

// The book codes of a list page text: every value of a field written exactly
// name="barcode" value="9dddddddddddd" (13 digits, the first a 9), in text order,
// repeats kept, each followed by a comma. Empty when there is none.
QString barcodeCodes(const QString& pageText);

// The items of a comma-separated text: commas and runs of blanks and control
// characters separate items; a comma at the start, a comma after another comma and a
// comma at the very end each give an empty item; an item that begins with a double
// quote runs to its closing quote (two quotes inside stand for one).
QStringList splitListItems(const QString& text);

// The work list without repeated ISBNs. Lines are compared by their key (trimmed, a-z
// upper-cased) and the key's other ISBN form: each line still in the list, from the
// top, removes every other line whose key equals its key or its other form. The lines
// that stay keep their text and order.
QStringList withoutDuplicateIsbnLines(const QStringList& lines);

// The work list without its blank lines (lines of blanks and control characters).
QStringList withoutBlankLines(const QStringList& lines);

// The steps of the work list's clean-up, announced before each runs.
enum class WorkListStep { RemovingRepeats, RemovingBlanks };

// The work list as a harvest leaves it for the lookup: split into one item per line
// (the lines joined with line breaks first), then freed of repeated ISBNs, then of
// blank lines. announce, when given, is told of each step before it runs.
QStringList cleanedWorkList(const QStringList& lines, const std::function<void(WorkListStep)>& announce = {});

// --- the result grid -------------------------------------------------------------

enum NewBookColumn {
    nbNo = 0,
    nbIsbn,
    nbIsbn13,
    nbTitle,
    nbSubTitle,
    nbOriginalTitle,
    nbAuthor,
    nbPublisher,
    nbPubDate,
    nbPriceSales,
    nbPriceStandard,
    nbPages,
    nbIntro,
    nbAuthorIntro,
    nbToc,
    nbCover,
    nbCategoryId,
    nbCategory,
    kNewBookColumns
};

QStringList newBookHeaders();

// The row of one looked-up item (column 0 empty, the author introduction empty).
QStringList newBookRow(const BookstoreItem& item);

// The identifier an ISBN line is looked up by: the ISBN-10 form of a 13-character
// line ("0" when it is not all digits), any other line as it is.
QString newBookLookupId(const QString& trimmedLine);

} // namespace biblio
