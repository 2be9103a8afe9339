// The signed file list of an update tree. At the tree's root, update.manifest holds one
// line per file, "<SHA-256 in hex> <size in bytes> <remote path>", separated by single
// blanks and ended by a line feed; the path starts at the root ("/data/x.dat") and runs
// to the end of the line. update.manifest.sig is the detached Ed25519 signature (64
// bytes) of the whole manifest file.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace updater {

inline const QString kManifestName = QStringLiteral("update.manifest");
inline const QString kSignatureName = QStringLiteral("update.manifest.sig");

// Bounds of the two downloads.
inline constexpr qint64 kMaxManifestBytes = 8 * 1024 * 1024;
inline constexpr qint64 kSignatureBytes = 64;

struct ManifestEntry {
    QByteArray sha256;   // 32 bytes
    qint64 size = 0;
};

struct Manifest {
    QHash<QString, ManifestEntry> files;   // by remote path

    const ManifestEntry* find(const QString& remotePath) const
    {
        const auto it = files.constFind(remotePath);
        return it == files.constEnd() ? nullptr : &*it;
    }
};

// True when `signature` is a valid Ed25519 signature of `data` under `publicKeyPem`.
// Otherwise false with the reason (no key, not an Ed25519 key, bad signature).
bool verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem,
                     QString* reason);

// Reads manifest text. A malformed line, a path that does not start with "/" or one that
// is listed twice makes the whole manifest invalid (nullopt, with the reason).
std::optional<Manifest> parseManifest(const QByteArray& text, QString* reason);

// The signature first, then the text: only a verified manifest is ever parsed.
std::optional<Manifest> readSignedManifest(const QByteArray& text, const QByteArray& signature,
                                           const QByteArray& publicKeyPem, QString* reason);

} // namespace updater
