// Text helpers of the book records: category paths, introduction and contents texts
// as they are stored, and the clean-up of the not-found ISBN list. Stateless.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace biblio {

// The text without the blanks and control characters (U+0000..U+0020) at both ends.
QString trimBlanks(const QString& text);

// The three category levels of a bookstore category path such as
// "국내도서>소설/시/희곡>한국소설>2000년대 한국소설": the path is cut at ">" and at line
// breaks (empty pieces dropped; a quoted stretch is never cut), the first piece (the
// store's top level) is dropped and the next three become the levels, each trimmed
// and without inner blanks. Missing levels are empty.
std::array<QString, 3> SplitCategoryPath(const QString& path);

// An introduction as it is stored: tags removed, then every "&gt;", "&lt;", ">" and
// "<" deleted.
QString CleanIntroText(const QString& text);

// A table of contents as it is stored: break and paragraph tags, "&gt;", "&lt;", ">"
// and "<" deleted, in that order. No line break takes a deleted tag's place.
QString CleanIndexText(const QString& text);

// The other form of a trimmed ISBN: the ISBN-13 of a 10-character text, the ISBN-10
// of a 13-character text ("0" when the text is not numeric), none for other lengths.
std::optional<QString> otherIsbnForm(const QString& trimmedIsbn);

// The not-found list with its repeats removed: each line still in the list, from the
// top, removes every other line whose trimmed text equals its own trimmed text or its
// other form. The remaining lines keep their text and order.
QStringList withoutRepeatedIsbns(const QStringList& lines);

// Lines of a memo text as the window counts them: none for an empty text, and a final
// line break opens no new line.
QStringList memoLines(const QString& text);

} // namespace biblio
