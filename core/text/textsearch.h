// Case-sensitive search and removal of a text in a long page, for the page sizes
// a catalogue answers with (a few hundred kilobytes searched for short markers).
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The position of the first occurrence of needle in haystack at or after from;
// -1 when there is none. An empty needle is found at from (when from is inside
// or at the end of haystack), as QString::indexOf finds it.
qsizetype findText(QStringView haystack, QStringView needle, qsizetype from = 0);

// The position of the first occurrence of needle in haystack's bytes at or after
// from; -1 when there is none (an empty needle is found at from).
qsizetype findBytes(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0);

// Removes every occurrence of needle from text, found left to right without
// overlap in the text as it was (so the removal joins no new occurrence), in one
// pass; the result equals QString::remove(needle, Qt::CaseSensitive).
void removeText(QString& text, QStringView needle);

// Removes every occurrence of each of the given characters from text in one pass.
void removeCharacters(QString& text, QStringView characters);

// removeCharacters(text, characters) and then removeText(text, needle), in one pass.
void removeCharactersThenText(QString& text, QStringView characters, QStringView needle);

// Whether the searches and removals may use vector instructions (where the
// processor has them; it may unless told otherwise). Tests turn them off to
// check the plain code against the vector code.
enum class VectorWidth { None, Bits128 };
void setWidestVectors(VectorWidth width);
