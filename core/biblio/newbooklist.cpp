/*
 * Builds the pieces of the new-books harvest and lookup: the fixed category table, the query of
 * one list page, the book codes taken from fetched page text, and the clean-up of the harvested
 * work list. cleanedWorkList chains the split, the repeat removal and the blank removal in that
 * order. The repeat rule itself is withoutRepeatedIsbns, run over upper-cased copies and mapped
 * back to the original lines. The grid helpers give the 18 headers and the 18-cell row of one
 * looked-up item.
 */
#include "core/biblio/newbooklist.h"

#include "core/biblio/bookrecords.h"
#include "core/text/isbn.h"

#include <QRegularExpression>

namespace biblio {

const QVector<NewBookCategory>& newBookCategories()
{
    // Built once on the first call, so the returned reference stays valid after it; the order of
    // this list, not column and row, is the order a harvest visits.
    static const QVector<NewBookCategory> categories = {
        {QStringLiteral("CheckBox5"), QStringLiteral("소설"), QStringLiteral("01"), 0, 1},
        {QStringLiteral("CheckBox6"), QStringLiteral("시/에세이"), QStringLiteral("03"), 0, 2},
        {QStringLiteral("CheckBox7"), QStringLiteral("인문"), QStringLiteral("05"), 0, 3},
        {QStringLiteral("CheckBox8"), QStringLiteral("가정/육아"), QStringLiteral("07"), 0, 4},
        {QStringLiteral("CheckBox9"), QStringLiteral("요리"), QStringLiteral("08"), 0, 5},
        {QStringLiteral("CheckBox10"), QStringLiteral("건강"), QStringLiteral("09"), 0, 6},
        {QStringLiteral("CheckBox11"), QStringLiteral("취미/실용/스포츠"), QStringLiteral("11"), 0, 7},
        {QStringLiteral("CheckBox12"), QStringLiteral("경제/경영"), QStringLiteral("13"), 0, 8},
        {QStringLiteral("CheckBox13"), QStringLiteral("기술/공학"), QStringLiteral("26"), 1, 1},
        {QStringLiteral("CheckBox14"), QStringLiteral("중/고등학습"), QStringLiteral("25"), 0, 15},
        {QStringLiteral("CheckBox15"), QStringLiteral("예술/대중문화"), QStringLiteral("23"), 0, 14},
        {QStringLiteral("CheckBox16"), QStringLiteral("종교"), QStringLiteral("21"), 0, 13},
        {QStringLiteral("CheckBox17"), QStringLiteral("역사/문화"), QStringLiteral("19"), 0, 12},
        {QStringLiteral("CheckBox18"), QStringLiteral("한국소개도서"), QStringLiteral("53"), 0, 11},
        {QStringLiteral("CheckBox19"), QStringLiteral("정치/사회"), QStringLiteral("17"), 0, 10},
        {QStringLiteral("CheckBox20"), QStringLiteral("자기계발"), QStringLiteral("15"), 0, 9},
        {QStringLiteral("CheckBox21"), QStringLiteral("컴퓨터/IT"), QStringLiteral("33"), 1, 6},
        {QStringLiteral("CheckBox22"), QStringLiteral("여행/기행"), QStringLiteral("32"), 1, 5},
        {QStringLiteral("CheckBox23"), QStringLiteral("취업/수험서"), QStringLiteral("31"), 1, 4},
        {QStringLiteral("CheckBox24"), QStringLiteral("과학"), QStringLiteral("29"), 1, 3},
        {QStringLiteral("CheckBox25"), QStringLiteral("외국어"), QStringLiteral("27"), 1, 2},
        {QStringLiteral("CheckBox26"), QStringLiteral("청소년"), QStringLiteral("38"), 1, 9},
        {QStringLiteral("CheckBox27"), QStringLiteral("초등학습"), QStringLiteral("39"), 1, 10},
        {QStringLiteral("CheckBox28"), QStringLiteral("유아"), QStringLiteral("41"), 1, 11},
        {QStringLiteral("CheckBox29"), QStringLiteral("어린이(초등)"), QStringLiteral("42"), 1, 12},
        {QStringLiteral("CheckBox30"), QStringLiteral("어린이영어"), QStringLiteral("45"), 1, 13},
        {QStringLiteral("CheckBox31"), QStringLiteral("만화"), QStringLiteral("47"), 1, 14},
        {QStringLiteral("CheckBox32"), QStringLiteral("대학교재"), QStringLiteral("50"), 1, 15},
        {QStringLiteral("CheckBox33"), QStringLiteral("어린이전집"), QStringLiteral("51"), 1, 8},
    };
    return categories;
}

QString newBookListQuery(const QString& categoryCode, int page)
{
    // Only linkClass and targetPage vary; the other parameters are the same for every page.
    return QStringLiteral("linkClass=") + categoryCode + QStringLiteral("&mallGb=KOR&targetPage=")
           + QString::number(page) + QStringLiteral("&sortColumn=near_date&pageNumber=1");
}

QString barcodeCodes(const QString& pageText)
{
    // Static, so the expression is compiled once; capture 2 holds the 13 digits without the field
    // text before them.
    static const QRegularExpression field(QStringLiteral("(name=\"barcode\" value=\")(9[0-9]{12})"));
    QString codes;
    // Every code gets a trailing comma, the last one included: codes A and B give "A,B,".
    for (QRegularExpressionMatchIterator it = field.globalMatch(pageText); it.hasNext();)
        codes += it.next().captured(2) + QLatin1Char(',');
    return codes;
}

namespace {

// Any code unit up to space counts as blank, so tabs, line breaks and other control characters
// separate items as spaces do.
bool isBlank(const QChar c) { return c.unicode() <= 0x20; }

} // namespace

QStringList splitListItems(const QString& text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    const auto skipBlanks = [&] {
        while (p < n && isBlank(text.at(p)))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString item;
        // A quoted item may hold commas and blanks; a doubled quote adds one quote, and a quote
        // that is never closed runs the item to the end of the text.
        if (text.at(p) == u'"') {
            ++p;
            while (p < n) {
                if (text.at(p) == u'"') {
                    if (p + 1 < n && text.at(p + 1) == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text.at(p++);
            }
        } else {
            // Stops at a blank or a comma; when the text here is a comma, the item is empty, so
            // ",a" gives "" and then "a".
            const qsizetype start = p;
            while (p < n && !isBlank(text.at(p)) && text.at(p) != u',')
                ++p;
            item = text.mid(start, p - start);
        }
        items << item;
        skipBlanks();
        // At most one comma is consumed after an item. A comma that is the very last character
        // adds its empty item here, because no further pass of the loop would; a comma followed
        // only by blanks adds none, so "a, " gives only "a".
        if (p < n && text.at(p) == u',') {
            if (p + 1 == n)
                items << QString();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

namespace {

QString asciiUpper(const QString& text)
{
    // Only a to z change; every other character, non-ASCII letters included, stays as it is, so an
    // ISBN-10 ending in x keys the same as one ending in X.
    QString upper = text;
    for (QChar& c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return upper;
}

} // namespace

QStringList withoutDuplicateIsbnLines(const QStringList& lines)
{
    // The shared rule compares trimmed texts; it is run over the upper-cased lines
    // and the lines that stay are found again in order. Of lines with one upper-cased
    // text at most the first can stay, so the first match after the previous one is it.
    QStringList keyed;
    keyed.reserve(lines.size());
    for (const QString& line : lines)
        keyed << asciiUpper(line);
    const QStringList kept = withoutRepeatedIsbns(keyed);
    QStringList result;
    qsizetype from = 0;
    for (const QString& k : kept) {
        while (from < keyed.size() && keyed.at(from) != k)
            ++from;
        // The original line at the matched index is kept, so its case and blanks are unchanged.
        if (from < keyed.size())
            result << lines.at(from++);
    }
    return result;
}

QStringList withoutBlankLines(const QStringList& lines)
{
    QStringList result;
    // A line counts as blank when trimming leaves nothing; a kept line stays untrimmed.
    for (const QString& line : lines)
        if (!trimBlanks(line).isEmpty())
            result << line;
    return result;
}

QStringList cleanedWorkList(const QStringList& lines, const std::function<void(WorkListStep)>& announce)
{
    // announce is optional; an empty function is never called.
    const auto step = [&](WorkListStep s) {
        if (announce)
            announce(s);
    };
    // Joining and splitting again makes every comma-separated item of a line its own entry, since
    // line breaks count as blanks in the split: lines "A,B" and "C" give A, B and C.
    QStringList list = splitListItems(lines.join(QLatin1Char('\n')));
    step(WorkListStep::RemovingRepeats);
    list = withoutDuplicateIsbnLines(list);
    step(WorkListStep::RemovingBlanks);
    return withoutBlankLines(list);
}

QStringList newBookHeaders()
{
    // Eighteen headers in NewBookColumn order; their count has to stay equal to kNewBookColumns.
    return {QStringLiteral("번 호"),   QStringLiteral("ISBN"),      QStringLiteral("ISBN13"),   QStringLiteral("서  명"),
            QStringLiteral("부서명"),  QStringLiteral("원서명"),    QStringLiteral("저  자"),   QStringLiteral("출판사"),
            QStringLiteral("출판일"),  QStringLiteral("판매가"),    QStringLiteral("정   가"),  QStringLiteral("페이지"),
            QStringLiteral("책소개"),  QStringLiteral("저자소개"),  QStringLiteral("목  차"),   QStringLiteral("이미지경로"),
            QStringLiteral("분야코드"), QStringLiteral("분야명")};
}

QStringList newBookRow(const BookstoreItem& it)
{
    // Cells follow the header order; the number cell and the author introduction cell are left
    // empty, and the item's page count goes under the page column.
    return {QString(),     it.isbn,          it.isbn13,   it.title,       it.subTitle, it.originalTitle,
            it.author,     it.publisher,     it.pubDate,  it.priceSales,  it.priceStandard,
            it.itemPage,   it.description,   QString(),   it.toc,         it.cover,    it.categoryId,
            it.categoryName};
}

QString newBookLookupId(const QString& trimmedLine)
{
    // Only a 13-character line is converted, and the converted text is trimmed; a 10-character
    // line or any other length is passed on unchanged.
    if (trimmedLine.size() == 13)
        return trimBlanks(Isbn13To10(trimmedLine));
    return trimmedLine;
}

} // namespace biblio
