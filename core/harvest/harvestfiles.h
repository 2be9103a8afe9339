// The harvested files: the two forms of a book's ISBN, where a book's files go,
// how a text item is encoded, and how text and cover files are written.
// Stateless and thread-safe.
#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace harvest {

// A book's ISBN in its two forms. The file form names the book's files; the
// request form goes into the requests (the 13-digit form of a 10-character ISBN).
struct BookIsbn {
    QString file;
    QString request;
};

// From a list line or an ISBN cell: blanks and control characters trimmed at
// both ends, every "-" removed (the file form); the request form is the file
// form, turned into its 13-digit form when it has exactly ten characters
// ("0" when those are not numeric).
BookIsbn bookIsbn(const QString& text);

// Whether an ISBN may name files: one or more ASCII letters and digits only.
bool isFileSafeIsbn(const QString& fileIsbn);

// Text-file encodings, by the index of the encoding choice.
enum class TextEncoding { Cp949 = 0, Utf16 = 1, Utf8 = 2 };

// The bytes of a text file: every line break (CR LF, lone CR, lone LF) written
// as CR LF and one CR LF added at the end; code page 949 without a byte-order
// mark (characters it cannot hold become "?"), UTF-16LE behind FF FE, UTF-8
// behind EF BB BF.
QByteArray encodeTextFile(const QString& text, TextEncoding encoding);

// A file that could not be written; what() names the file and the reason.
class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The path of fileName inside folder: the folder text trimmed, which must be an
// absolute path; fileName must be a plain name (no separator, not "." or "..").
// The result is cleaned and lies inside the folder. Throws FileWriteError.
QString pathInside(const QString& folder, const QString& fileName);

// Writes bytes to the file, replacing an existing one (platform::replaceFile):
// the bytes go to a private folder beside it and take its place once complete
// and on the disk, with its owner, group, permissions and access list, so a
// failed write leaves the earlier file or nothing. A file the user may not
// write, or whose owner cannot be kept, is refused. The folder must exist.
// Throws FileWriteError, its text in Korean.
void writeFileReplacing(const QString& path, const QByteArray& bytes);

// Keeps the last maxChars characters of what is appended, cut at a line start
// when one lies in the kept part. Not thread-safe.
class CappedLog {
public:
    explicit CappedLog(qsizetype maxChars = kDefaultMaxChars) : maxChars_(maxChars) {}
    static constexpr qsizetype kDefaultMaxChars = 1024 * 1024;

    // Adds one entry as a new line (its own line breaks give more lines).
    // Returns true when older text had to go.
    bool append(const QString& entry);
    void clear() { text_.clear(); }
    const QString& text() const { return text_; }

private:
    qsizetype maxChars_;
    QString text_;
};

} // namespace harvest
