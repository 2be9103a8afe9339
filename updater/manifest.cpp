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

bool isHex(const QByteArray& s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool isDigits(const QByteArray& s)
{
    if (s.isEmpty() || s.size() > 18)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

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
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.isEmpty() && i == lines.size() - 1)
            break;   // the final line feed
        const auto bad = [&] {
            fail(reason, QStringLiteral("업데이트 파일 목록의 %1번째 줄을 읽을 수 없습니다.").arg(i + 1));
            return std::nullopt;
        };
        const qsizetype a = line.indexOf(' ');
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        if (b < 0)
            return bad();
        const QByteArray hash = line.left(a);
        const QByteArray size = line.mid(a + 1, b - a - 1);
        const QByteArray path = line.mid(b + 1);
        if (hash.size() != 64 || !isHex(hash) || !isDigits(size) || !path.startsWith('/') || path.size() < 2)
            return bad();
        for (char c : path)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return bad();
        const QString remote = QString::fromUtf8(path);
        if (remote.toUtf8() != path)
            return bad();   // not UTF-8
        if (m.files.contains(remote)) {
            fail(reason, QStringLiteral("업데이트 파일 목록에 같은 파일이 두 번 있습니다: %1").arg(remote));
            return std::nullopt;
        }
        m.files.insert(remote, ManifestEntry{QByteArray::fromHex(hash), size.toLongLong()});
    }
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
