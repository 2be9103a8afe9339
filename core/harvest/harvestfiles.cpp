/*
 * Implements the harvest file helpers: the two ISBN forms, the file-name check, text encoding, the
 * folder check and the replacing write. A writer uses three of them in turn: pathInside yields the
 * checked path, encodeTextFile the bytes, and writeFileReplacing stores them. Each failure along
 * that path surfaces as FileWriteError. CappedLog is separate: a text buffer bounded in size.
 */
#include "core/harvest/harvestfiles.h"

#include "core/checker/decision.h"
#include "core/system/filereplace.h"
#include "core/system/logging.h"
#include "core/text/codepage.h"
#include "core/text/isbn.h"

#include <QDir>

namespace harvest {

BookIsbn bookIsbn(const QString& text)
{
    BookIsbn isbn;
    isbn.file = engine::trimControl(text);
    isbn.file.remove(QLatin1Char('-'));
    // The request form is trimmed again after the dashes are gone, and only then measured; e.g. "
    // 89-7914-063-0 " becomes "8979140630", ten characters, and so is converted to the 13-digit
    // form.
    isbn.request = engine::trimControl(isbn.file);
    if (isbn.request.size() == 10) {
        try {
            isbn.request = Isbn10To13(isbn.request);
        } catch (const ConversionError&) {
            // A ten-character text that cannot be converted is still requested, as "0", instead of
            // ending the run.
            isbn.request = QStringLiteral("0");
        }
    }
    return isbn;
}

bool isFileSafeIsbn(const QString& fileIsbn)
{
    if (fileIsbn.isEmpty())
        return false;
    for (const QChar c : fileIsbn) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        if (!ok)
            return false;
    }
    return true;
}

QByteArray encodeTextFile(const QString& text, TextEncoding encoding)
{
    QString body = text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The order matters: CR LF first becomes LF so it is not doubled, lone CRs then become LF, and
    // only then does every LF become CR LF.
    body.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    body += QStringLiteral("\r\n");

    QByteArray bytes;
    switch (encoding) {
    case TextEncoding::Cp949:
        return encodeCp949(body);
    case TextEncoding::Utf16:
        bytes = QByteArray("\xFF\xFE", 2);
        for (const QChar c : body) {
            // Low byte first, one UTF-16 code unit at a time, so characters outside the basic
            // plane go out as their surrogate pairs.
            bytes.append(char(c.unicode() & 0xFF));
            bytes.append(char(c.unicode() >> 8));
        }
        return bytes;
    case TextEncoding::Utf8:
        return QByteArray("\xEF\xBB\xBF", 3) + body.toUtf8();
    }
    return encodeCp949(body);
}

QString pathInside(const QString& folder, const QString& fileName)
{
    const QString dir = engine::trimControl(folder);
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        throw FileWriteError(QStringLiteral("폴더가 절대 경로가 아닙니다: \"%1\"").arg(folder).toStdString());
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..") ||
        fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) ||
        fileName.contains(QChar(0)))
        throw FileWriteError(QStringLiteral("파일 이름이 올바르지 않습니다: \"%1\"").arg(fileName).toStdString());
    const QString base = QDir::cleanPath(dir);
    const QString path = QDir::cleanPath(base + QLatin1Char('/') + fileName);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    // Example: folder "/data" and name "a.txt" give prefix "/data/" and path "/data/a.txt"; a path
    // outside the folder, or equal to the folder itself, is refused.
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        throw FileWriteError(QStringLiteral("폴더 밖의 경로입니다: \"%1\"").arg(path).toStdString());
    return path;
}

void writeFileReplacing(const QString& path, const QByteArray& bytes)
{
    try {
        platform::replaceFile(path, bytes);
    } catch (const platform::FileReplaceError& e) {
        qCWarning(lcCore).noquote() << "harvest file" << path << "not written:" << e.what();
        throw FileWriteError(platform::notSavedText(e, path).toStdString());
    }
}

bool CappedLog::append(const QString& entry)
{
    if (!text_.isEmpty())
        text_ += QLatin1Char('\n');
    text_ += entry;
    if (text_.size() <= maxChars_)
        return false;
    qsizetype cut = text_.size() - maxChars_;
    // Example with maxChars 10: "abcdef" plus "ghij" gives "abcdef\nghij", 11 characters, so the
    // cut is 1; the next break is at 6, the cut moves to 7 and "ghij" is kept. With no break after
    // the cut, the text is cut mid-line.
    const qsizetype lineStart = text_.indexOf(QLatin1Char('\n'), cut);
    if (lineStart >= 0 && lineStart + 1 < text_.size())
        cut = lineStart + 1;
    text_.remove(0, cut);
    return true;
}

} // namespace harvest
