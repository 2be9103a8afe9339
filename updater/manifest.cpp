/*
 * Checks a manifest's Ed25519 signature through OpenSSL and turns its text into a Manifest.
 * readSignedManifest verifies the raw bytes before parseManifest reads them. parseManifest checks
 * each line by its key and refuses repeats. It then adds every folder on the way to a listed path,
 * so folders holds the whole tree but the root. readReleasePath is the one path check that folder
 * and file lines share.
 */
#include "updater/manifest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace updater {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool fail(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

// Either case of hex digit passes, and so does an empty string, so the caller checks the length
// (64 for a hash).
bool isHex(const QByteArray& s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// At most 18 digits, so toLongLong cannot overflow: 999999999999999999 is below the qint64 maximum
// of about 9.2e18.
bool isDigits(const QByteArray& s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The value of a target or version line: printable ASCII without blanks.
bool isWord(const QByteArray& s)
{
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

} // namespace

std::optional<QString> readReleasePath(const QByteArray& path)
{
    if (!path.startsWith('/') || path.size() < 2)
        return std::nullopt;
    // Control bytes are refused anywhere, so a carriage return that CRLF text leaves at a line's
    // end, which the split on line feeds keeps, makes the path invalid.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    // These are the parts after the leading slash: "/a//b" and "/a/" each give an empty part and
    // are refused.
    for (const QByteArray& part : path.mid(1).split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
    // A round trip: bytes that are not UTF-8 decode to replacement characters that encode back to
    // other bytes.
    QString text = QString::fromUtf8(path);
    if (text.toUtf8() != path)
        return std::nullopt;   // not UTF-8
    return text;
}

bool verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem,
                     QString* reason)
{
    if (publicKeyPem.trimmed().isEmpty())
        return fail(reason, QStringLiteral("이 프로그램에는 업데이트 서명을 확인할 키가 없습니다."));
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                                : nullptr);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return fail(reason, QStringLiteral("업데이트 서명 키가 Ed25519 공개 키가 아닙니다."));
    if (signature.size() != kSignatureBytes)
        return fail(reason, QStringLiteral("업데이트 서명의 길이가 맞지 않습니다 (%1 바이트).").arg(signature.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no digest (nullptr) and is checked in one EVP_DigestVerify call over the whole
    // data.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(reason, QStringLiteral("업데이트 서명을 확인할 수 없습니다."));
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    size_t(signature.size()),
                                    reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    if (ok != 1)
        return fail(reason, QStringLiteral("업데이트 파일 목록의 서명이 맞지 않습니다."));
    return true;
}

std::optional<Manifest> parseManifest(const QByteArray& text, QString* reason)
{
    Manifest m;
    bool haveTarget = false, haveVersion = false;
    QSet<QString> listedFolders;
    const auto invalid = [&](const QString& why) {
        fail(reason, why);
        return std::nullopt;
    };
    const auto twice = [&](const QString& what) {
        return invalid(QStringLiteral("업데이트 파일 목록에 같은 항목이 두 번 있습니다: %1").arg(what));
    };

    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // Text ending in a line feed splits into a last empty element, which is skipped here; an
        // empty line elsewhere has no blank and is refused below. Zero bytes of text split into
        // one empty element and end as a missing target.
        if (line.isEmpty() && i == lines.size() - 1)
            break;   // the final line feed
        const auto bad = [&] {
            return invalid(QStringLiteral("업데이트 파일 목록의 %1번째 줄을 읽을 수 없습니다.").arg(i + 1));
        };
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            return bad();
        const QByteArray key = line.left(blank);
        const QByteArray rest = line.mid(blank + 1);

        if (key == "target" || key == "version") {
            if (!isWord(rest))
                return bad();
            bool& have = key == "target" ? haveTarget : haveVersion;
            if (have)
                return twice(QString::fromLatin1(key));
            have = true;
            (key == "target" ? m.target : m.version) = QString::fromLatin1(rest);
        } else if (key == "folder") {
            const auto path = readReleasePath(rest);
            if (!path)
                return bad();
            // Both lists are checked, as the file branch does, so a path named once as a folder
            // and once as a file is a repeat in either order.
            if (listedFolders.contains(*path) || m.files.contains(*path))
                return twice(*path);
            listedFolders.insert(*path);
        } else if (key == "file") {
            // The first two blanks end the hash and the size; the path is the rest of the line,
            // blanks included.
            const qsizetype a = rest.indexOf(' ');
            const qsizetype b = a < 0 ? -1 : rest.indexOf(' ', a + 1);
            if (b < 0)
                return bad();
            const QByteArray hash = rest.left(a);
            const QByteArray size = rest.mid(a + 1, b - a - 1);
            const auto path = readReleasePath(rest.mid(b + 1));
            if (hash.size() != 64 || !isHex(hash) || !isDigits(size) || !path)
                return bad();
            if (m.files.contains(*path) || listedFolders.contains(*path))
                return twice(*path);
            m.files.insert(*path, ManifestEntry{QByteArray::fromHex(hash), size.toLongLong()});
        } else {
            return bad();
        }
    }
    if (!haveTarget)
        return invalid(QStringLiteral("업데이트 파일 목록에 프로그램 이름(target)이 없습니다."));
    if (!haveVersion)
        return invalid(QStringLiteral("업데이트 파일 목록에 버전(version)이 없습니다."));

    // Every folder on the way to a listed path belongs to the release.
    m.folders = listedFolders;
    const auto addParents = [&m](const QString& path) {
        // Walks the slashes from the right and stops before the leading one: "/a/b/c" adds "/a/b",
        // then "/a", and the root "" is never added.
        for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/', slash - 1))
            m.folders.insert(path.left(slash));
    };
    for (const QString& folder : std::as_const(listedFolders))
        addParents(folder);
    for (auto it = m.files.constBegin(); it != m.files.constEnd(); ++it)
        addParents(it.key());
    // Only now are all parents known, so a file "/a" listed alongside "/a/b" is found here to be
    // both file and folder.
    for (auto it = m.files.constBegin(); it != m.files.constEnd(); ++it)
        if (m.folders.contains(it.key()))
            return invalid(QStringLiteral("업데이트 파일 목록에서 %1 이(가) 파일이면서 폴더입니다.").arg(it.key()));
    return m;
}

std::optional<Manifest> readSignedManifest(const QByteArray& text, const QByteArray& signature,
                                           const QByteArray& publicKeyPem, QString* reason)
{
    if (!verifySignature(text, signature, publicKeyPem, reason))
        return std::nullopt;
    return parseManifest(text, reason);
}

} // namespace updater
