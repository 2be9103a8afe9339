/*
 * Reads a program's four-part version from a note in its ELF file, and compares such versions.
 * readFileVersion() opens the path as a plain file and lists section headers through the
 * bounds-checked Reader. It then scans each SHT_NOTE section of at most 1 MiB for a note with
 * kNoteName and kNoteType, and parses its text with parseFileVersion(). Failures come back as an
 * errno and its text, which fileVersionText() turns into one log line.
 */
#include "core/system/versionnote.h"

#include "core/system/plainfile.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <elf.h>

namespace platform {
namespace {

// The note's namesz counts the terminating NUL, so the header must give sizeof kNoteName, which is
// 10.
constexpr char kNoteName[] = "copyprobe";
constexpr uint32_t kNoteType = 0x43505631u;
constexpr qint64 kMaxSectionBytes = 1 << 20;

// Bounds-checked reads out of an opened file.
class Reader {
public:
    explicit Reader(QFile& f) : file_(f), size_(f.size()) {}
    qint64 size() const { return size_; }
    bool read(qint64 offset, qint64 length, QByteArray* out)
    {
        // length is checked against size_ - offset rather than offset + length against size_,
        // which cannot overflow once offset <= size_ holds; e.g. size 100, offset 90, length 20 is
        // refused.
        if (offset < 0 || length < 0 || offset > size_ || length > size_ - offset)
            return false;
        if (!file_.seek(offset))
            return false;
        *out = file_.read(length);
        return out->size() == length;
    }

private:
    QFile& file_;
    qint64 size_;
};

// Copies sizeof(T) bytes from off, so fields at any alignment can be read; the caller must make
// sure off + sizeof(T) lies within b.
template <typename T> T at(const QByteArray& b, qint64 off)
{
    T v;
    std::memcpy(&v, b.constData() + off, sizeof v);
    return v;
}

struct Section {
    uint32_t type;
    qint64 offset;
    qint64 size;
};

// Section headers of a little-endian ELF file, 32 or 64 bit.
bool sections(Reader& r, QVector<Section>* out)
{
    QByteArray ident;
    if (!r.read(0, EI_NIDENT, &ident) || std::memcmp(ident.constData(), ELFMAG, SELFMAG) != 0)
        return false;
    if (ident[EI_DATA] != ELFDATA2LSB)
        return false;
    const bool is64 = ident[EI_CLASS] == ELFCLASS64;
    if (!is64 && ident[EI_CLASS] != ELFCLASS32)
        return false;
    QByteArray eh;
    if (!r.read(0, is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr), &eh))
        return false;
    qint64 shoff;
    uint16_t shentsize, shnum;
    if (is64) {
        auto h = at<Elf64_Ehdr>(eh, 0);
        shoff = static_cast<qint64>(h.e_shoff);
        shentsize = h.e_shentsize;
        shnum = h.e_shnum;
        // The unsigned offset is checked against the file size so that a value above the largest
        // qint64 is refused rather than used as a negative offset.
        if (h.e_shoff > static_cast<uint64_t>(r.size()))
            return false;
    } else {
        auto h = at<Elf32_Ehdr>(eh, 0);
        shoff = h.e_shoff;
        shentsize = h.e_shentsize;
        shnum = h.e_shnum;
    }
    const qint64 want = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
    if (shnum == 0 || shentsize < want)
        return false;
    QByteArray table;
    if (!r.read(shoff, qint64(shentsize) * shnum, &table))
        return false;
    for (int i = 0; i < shnum; ++i) {
        const qint64 base = qint64(i) * shentsize;
        if (is64) {
            auto s = at<Elf64_Shdr>(table, base);
            // A 64-bit entry whose offset or size exceeds the file is dropped without failing the
            // file; the later read of a kept section still checks offset plus size together.
            if (s.sh_offset > uint64_t(r.size()) || s.sh_size > uint64_t(r.size()))
                continue;
            out->append({s.sh_type, qint64(s.sh_offset), qint64(s.sh_size)});
        } else {
            auto s = at<Elf32_Shdr>(table, base);
            out->append({s.sh_type, qint64(s.sh_offset), qint64(s.sh_size)});
        }
    }
    return true;
}

// Rounds up to a multiple of 4, as note names and descriptions are padded: align4(10) = 12,
// align4(12) = 12.
qint64 align4(qint64 v) { return (v + 3) & ~qint64(3); }

// Looks for our note among the notes of one SHT_NOTE section.
std::optional<QByteArray> findNote(const QByteArray& sec)
{
    qint64 pos = 0;
    const qint64 n = sec.size();
    while (n - pos >= 12) {
        const uint32_t namesz = at<uint32_t>(sec, pos);
        const uint32_t descsz = at<uint32_t>(sec, pos + 4);
        const uint32_t type = at<uint32_t>(sec, pos + 8);
        const qint64 nameOff = pos + 12;
        // Each note is a 12-byte header, then the name and the description, each padded to 4
        // bytes; a size running past the section ends the search. E.g. namesz 10 at pos 0 puts the
        // description at 12 + 12 = 24.
        if (namesz > n || nameOff > n - align4(namesz))
            return std::nullopt;
        const qint64 descOff = nameOff + align4(namesz);
        if (descsz > n || descOff > n - align4(descsz))
            return std::nullopt;
        if (type == kNoteType && namesz == sizeof kNoteName
            && std::memcmp(sec.constData() + nameOff, kNoteName, sizeof kNoteName) == 0)
            return sec.mid(descOff, descsz);
        pos = descOff + align4(descsz);
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> parseFileVersion(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    uint16_t nums[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // More than five digits is refused before toUInt(), so any value reaching the 0xFFFF check
        // fits a uint; signs and spaces fail the digit test.
        if (part.isEmpty() || part.size() > 5)
            return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        const uint value = part.toUInt();
        if (value > 0xFFFF)
            return std::nullopt;
        nums[i] = static_cast<uint16_t>(value);
    }
    FileVersion v;
    v.major = nums[0];
    v.minor = nums[1];
    v.release = nums[2];
    v.build = nums[3];
    v.text = text;
    return v;
}

int compareFileVersions(const FileVersion& a, const FileVersion& b)
{
    const uint16_t x[] = {a.major, a.minor, a.release, a.build};
    const uint16_t y[] = {b.major, b.minor, b.release, b.build};
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

std::optional<FileVersion> readFileVersion(const QString& path, int* errorCode, QString* errorText)
{
    auto fail = [&](int code) -> std::optional<FileVersion> {
        if (errorCode)
            *errorCode = code;
        if (errorText)
            *errorText = plainFileErrorText(code);
        return std::nullopt;
    };
    // The program folder may be one others write: a pipe put in the program's place is
    // refused, not waited on.
    QFile file;
    int error = 0;
    if (!openPlainFile(file, path, &error))
        return fail(error);
    Reader reader(file);
    QVector<Section> secs;
    if (!sections(reader, &secs))
        return fail(ENOEXEC);
    for (const Section& s : secs) {
        if (s.type != SHT_NOTE || s.size > kMaxSectionBytes)
            continue;
        QByteArray bytes;
        if (!reader.read(s.offset, s.size, &bytes))
            continue;
        // The first note of this name and type decides: its text is cut at the first NUL, and text
        // that is not four numbers gives EBADMSG without looking at later sections.
        if (auto desc = findNote(bytes)) {
            const qsizetype end = desc->indexOf('\0');
            if (auto v = parseFileVersion(QString::fromLatin1(desc->left(end < 0 ? desc->size() : end))))
                return v;
            return fail(EBADMSG);
        }
    }
    return fail(ENODATA);
}

QString fileVersionText(const QString& path)
{
    int code = 0;
    QString text;
    auto v = readFileVersion(path, &code, &text);
    if (!v)
        return QStringLiteral("GetFileVersionInfo failed: (%1) %2").arg(code).arg(text);
    return QStringLiteral("v%1.%2.%3 build %4").arg(v->major).arg(v->minor).arg(v->release).arg(v->build);
}

} // namespace platform
