/*
 * Cleans the grid cells of one book row into search fields and works out what each recipe's ISBN
 * step makes of the ISBN cell. Each prepare function first trims control characters and returns
 * empty for an empty cell, and prepareRow then drops fields according to the search option.
 * runIsbnStep and rowIsbnBad decide whether the row's ISBN is inserted, rejected or replaced by a
 * title search. recipeFields applies a recipe's field steps to its own copy of the fields.
 */
#include "core/checker/public/rowprep.h"

#include "core/checker/decision.h"
#include "core/text/textfilters.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace publiccheck {

namespace {

const ReplaceFlags kAll{true, false};

// Words split at any white space, joined by one blank.
QString joinWords(const QString& text) { return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(QLatin1Char(' ')); }

// Replaces every pattern with the same text by building a replacement list as long as the pattern
// list.
QString replaceAllBy(const QString& text, const QStringList& patterns, const QString& by)
{
    QStringList with;
    for (qsizetype i = 0; i < patterns.size(); ++i)
        with << by;
    return MultiStringReplace(text, patterns, with, kAll);
}

const QString kBlank = QStringLiteral(" ");

} // namespace

// '&' and the apostrophe become blanks, as does the listed punctuation except '.', which is
// dropped. joinWords then collapses runs of white space, so 'A-B.C' ends as 'A BC'.
QString prepareTitle(const QString& cell)
{
    QString s = engine::trimControl(cell);
    if (s.isEmpty())
        return {};
    s.replace(QLatin1Char('&'), QLatin1Char(' '));
    s.replace(QLatin1Char('\''), QLatin1Char(' '));
    static const QStringList from = {QStringLiteral("%"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral(","),
                                     QStringLiteral(";"), QStringLiteral("-"), QStringLiteral("_"), QStringLiteral("/"),
                                     QStringLiteral("  "), QStringLiteral("?"), QStringLiteral("!"), QStringLiteral(".")};
    // to pairs with from index by index, so the twelfth entry, the empty text, belongs to '.'.
    static const QStringList to = {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank,
                                   kBlank, kBlank, kBlank, kBlank, kBlank, QString()};
    return joinWords(MultiStringReplace(s, from, to, kAll));
}

namespace {
// Break characters shared by author and publisher; the double blank is listed so that it too
// becomes one blank.
const QStringList kNameBreaks = {QStringLiteral(":"), QStringLiteral(","), QStringLiteral(";"), QStringLiteral("-"),
                                 QStringLiteral("_"), QStringLiteral("/"), QStringLiteral("  ")};
}

QString prepareAuthor(const QString& cell)
{
    const QString s = engine::trimControl(cell);
    if (s.isEmpty())
        return {};
    return joinWords(replaceAllBy(s, kNameBreaks, kBlank));
}

QString preparePublisher(const QString& cell)
{
    QString s = engine::trimControl(cell);
    if (s.isEmpty())
        return {};
    // The three fixed markers are removed wherever they occur, before the first parenthesised
    // group is cut.
    s.remove(QStringLiteral("(주)"));
    s.remove(QStringLiteral("(사)"));
    s.remove(QStringLiteral("출판사"));
    // Only the first '(' and the next ')' after it are cut, so 'Acme (Seoul) Books' becomes 'Acme
    // Books' after joinWords. Without a closing ')' the text is kept as it is.
    const qsizetype open = s.indexOf(QLatin1Char('('));
    if (open >= 0) {
        const qsizetype close = s.indexOf(QLatin1Char(')'), open + 1);
        if (close >= 0)
            s.remove(open, close - open + 1);
    }
    return joinWords(replaceAllBy(s, kNameBreaks, kBlank));
}

QString prepareYear(const QString& cell)
{
    const QString s = engine::trimControl(cell);
    if (s.isEmpty())
        return {};
    static const QStringList breaks = {QStringLiteral(":"), QStringLiteral(","), QStringLiteral(";"),
                                       QStringLiteral("-"), QStringLiteral("_"), QStringLiteral("/")};
    // Keeps only the first four characters and turns breaks into blanks, without joinWords:
    // '2021-03' gives '2021', and '21/03' gives '21 0'.
    return replaceAllBy(s.left(4), breaks, kBlank);
}

SearchFields prepareRow(const QString& titleCell, const QString& authorCell, const QString& publisherCell,
                        const QString& dateCell, int searchOption)
{
    SearchFields f{prepareTitle(titleCell), prepareAuthor(authorCell), preparePublisher(publisherCell),
                   prepareYear(dateCell)};
    switch (searchOption) {
    case 1:
        f.year.clear();
        break;
    case 2:
        f.publisher.clear();
        f.year.clear();
        break;
    case 3:
        f.author.clear();
        f.publisher.clear();
        f.year.clear();
        break;
    case 4:
        f.author.clear();
        f.year.clear();
        break;
    default:
        break;
    }
    return f;
}

// cleaned is the trimmed cell without hyphens. The step decides which form {ISBN} receives, and
// whether the row is bad or falls back to a title search.
IsbnOutcome runIsbnStep(IsbnStep step, const QString& isbnCell)
{
    IsbnOutcome out;
    const QString trimmed = engine::trimControl(isbnCell);
    QString cleaned = trimmed;
    cleaned.remove(QLatin1Char('-'));
    switch (step) {
    // No ISBN is inserted; only the row-level length test sets bad.
    case IsbnStep::None:
        out.bad = rowIsbnBad(isbnCell);
        break;
    case IsbnStep::Full:
        // Only an empty cell is spared the length test; hyphens alone are bad.
        out.isbn = cleaned;
        out.bad = !trimmed.isEmpty() && !engine::isbnLengthValid(cleaned);
        out.useTitle = cleaned.isEmpty() && !out.bad;  // a recipe with a title template searches by title
        break;
    case IsbnStep::Strict:
        // Unlike Full, this step runs the length test even on an empty cell.
        out.isbn = cleaned;
        out.bad = !engine::isbnLengthValid(cleaned);
        break;
    case IsbnStep::IsbnOrTitle:
        // This step is never bad: an invalid or empty ISBN switches to a title search instead.
        if (engine::isbnLengthValid(cleaned))
            out.isbn = cleaned;
        else
            out.useTitle = true;
        break;
    case IsbnStep::Plain:
        // Hyphens are kept and nothing is tested.
        out.isbn = trimmed;
        break;
    // Leaves every outcome field at its default.
    case IsbnStep::FlagReset:
        break;
    case IsbnStep::DashFree:
        out.isbn = cleaned;
        break;
    }
    return out;
}

bool rowIsbnBad(const QString& isbnCell)
{
    if (engine::trimControl(isbnCell).isEmpty())
        return false;
    // A cell may list several ISBNs; each of them must have an ISBN's length.
    const QStringList pieces = engine::splitIsbns(engine::cleanIsbnCell(isbnCell));
    // A cell holding only separators gives no pieces and counts as bad.
    return pieces.isEmpty()
        || std::any_of(pieces.cbegin(), pieces.cend(), [](const QString& p) { return !engine::isbnLengthValid(p); });
}

SearchFields recipeFields(const engine::Recipe& recipe, const SearchFields& row, const QString& titleCell)
{
    // Works on a copy, so a step changes only this recipe's view. TitleRaw replaces the prepared
    // title with the trimmed raw cell, which undoes prepareTitle.
    SearchFields f = row;
    for (engine::FieldStep s : recipe.fieldSteps) {
        switch (s) {
        case engine::FieldStep::TitleNoBlanks:
            f.title.remove(QLatin1Char(' '));
            break;
        case engine::FieldStep::TitleRaw:
            f.title = engine::trimControl(titleCell);
            break;
        case engine::FieldStep::AuthorNoTabs:
            f.author.remove(QLatin1Char('\t'));
            break;
        case engine::FieldStep::PublisherNoTabs:
            f.publisher.remove(QLatin1Char('\t'));
            break;
        }
    }
    return f;
}

} // namespace publiccheck
