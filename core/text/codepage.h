// Conversion between Unicode text and Korean code page 949 (UHC).
#pragma once

#include <QByteArray>
#include <QString>

// Bytes that are no valid code page 949 sequence (and a sequence cut off at the
// end) become U+FFFD; the bytes after them are decoded normally.
QString decodeCp949(const QByteArray& bytes);

// Characters that code page 949 cannot represent become "?".
QByteArray encodeCp949(const QString& text);
