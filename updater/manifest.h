// The signed description of an update tree. update.manifest at the tree's root is UTF-8
// text, one record a line, each ended by a line feed, fields separated by single blanks:
//
//   target cprobe                         the row of the version table the release is for
//   version 1002                          that row's version text for this release
//   folder /data                          a folder of the release
//   file <SHA-256 in hex> <bytes> /data/x.dat
//
// target and version stand once each; folders and files in any order. A path starts at
// the root, runs to the end of the line and has no empty, "." or ".." part. Folders that
// hold a listed file or folder need not be listed themselves. update.manifest.sig is the
// detached Ed25519 signature (64 bytes) of the whole file, so the version and the target
// are signed together with the files. scripts/sign-update-tree.sh writes both.
//
// The updaters already installed read this form and no other: these four keys, and the
// version as the table's text. The release's dotted version is not written here; the
// install reads it from the release's copyprobe, whose hash the manifest signs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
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
    QString target;
    QString version;                       // the version table's text, e.g. "1002"
    QHash<QString, ManifestEntry> files;   // by remote path
    QSet<QString> folders;                 // every folder of the release but the root, "/a/b"

    const ManifestEntry* find(const QString& remotePath) const
    {
        const auto it = files.constFind(remotePath);
        return it == files.constEnd() ? nullptr : &*it;
    }
    bool hasFolder(const QString& remotePath) const { return folders.contains(remotePath); }
};

// A path of a release as the manifest writes it, from the root ("/data/x.dat"): parts
// joined by "/", none of them empty, "." or "..", no control characters, UTF-8. nullopt
// for anything else.
std::optional<QString> readReleasePath(const QByteArray& path);

// True when `signature` is a valid Ed25519 signature of `data` under `publicKeyPem`.
// Otherwise false with the reason (no key, not an Ed25519 key, bad signature).
bool verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem,
                     QString* reason);

// Reads manifest text. A malformed line, a missing or repeated target or version, or a
// path that is listed twice or both as a file and as a folder makes the whole manifest
// invalid (nullopt, with the reason).
std::optional<Manifest> parseManifest(const QByteArray& text, QString* reason);

// The signature first, then the text: only a verified manifest is ever parsed.
std::optional<Manifest> readSignedManifest(const QByteArray& text, const QByteArray& signature,
                                           const QByteArray& publicKeyPem, QString* reason);

} // namespace updater
