/*
 * Converts ISBN text in both directions. Each direction first answers "0" for non-digit input,
 * then reads digits by position through digitAt, which throws ConversionError past the end, and
 * appends a freshly computed check character.
 */
#include "core/text/isbn.h"

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int digitAt(const QString& text, qsizetype index)
{
    if (index >= text.size() || !isAsciiDigit(text.at(index))) {
        const QString shown = index < text.size() ? QString(text.at(index)) : QString();
        throw ConversionError("'" + shown.toStdString() + "' is not a valid integer value");
    }
    return text.at(index).unicode() - u'0';
}

} // namespace

QString Isbn10To13(const QString& isbn10)
{
    if (isbn10.size() < 2)
        return QStringLiteral("0");
    // The last character is not screened, so an ISBN-10 ending in X passes; only the first nine
    // characters are read below.
    for (qsizetype i = 0; i + 1 < isbn10.size(); ++i) {
        if (!isAsciiDigit(isbn10.at(i)))
            return QStringLiteral("0");
    }
    const QString prefix = isbn10.startsWith(QLatin1String("11")) ? QStringLiteral("979")
                                                                  : QStringLiteral("978");
    int digits[12];
    for (int i = 0; i < 3; ++i)
        digits[i] = prefix.at(i).unicode() - u'0';
    for (int i = 0; i < 9; ++i)
        digits[3 + i] = digitAt(isbn10, i);

    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += digits[i] * (i % 2 == 0 ? 1 : 3);
    // Example: 0306406152 gives the weighted sum 93 over 978030640615, so the check is 7 and the
    // result 9780306406157.
    const int check = (10 - sum % 10) % 10;
    return prefix + isbn10.left(9) + QChar(u'0' + check);
}

QString Isbn13To10(const QString& isbn13)
{
    if (isbn13.isEmpty())
        return QStringLiteral("0");
    for (QChar c : isbn13) {
        if (!isAsciiDigit(c))
            return QStringLiteral("0");
    }
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += digitAt(isbn13, 3 + i) * (10 - i);
    // Example: digits 030640615, weighted 10 down to 2, sum to 130, remainder 9, check 2.
    const int r = sum % 11;
    const QChar check = r == 0 ? QChar(u'0') : r == 1 ? QChar(u'X') : QChar(u'0' + (11 - r));
    return isbn13.mid(3, 9) + check;
}
