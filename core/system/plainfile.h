// Files read by their name where others may write: the program folder, a share, a stick,
// a file a user picked. Anybody may put a pipe there (or a link to one), whose plain open
// waits for a writer for good; these reads open only a plain file, and never wait on a
// pipe. A file a file server on this computer holds under a lease is waited for a few
// seconds, while the server lets go of it.
#pragma once

#include "core/system/descriptors.h"

#include <QByteArray>
#include <QString>

#include <cerrno>

class QFile;

namespace platform {

// The error openPlainFile (and openPlainFileForReading) gives where something other than a
// plain file (a pipe, a device, a folder) stands under the name.
inline constexpr int kNotAPlainFile = EINVAL;

// Opens file, which is not open, for reading on the plain file at path, through
// openPlainFileForReading: true; or false with error (when given) set to the errno, or
// kNotAPlainFile. file holds the handle and closes it. followLinks false: a link at path
// is refused (ELOOP).
bool openPlainFile(QFile& file, const QString& path, int* error = nullptr, bool followLinks = true);

// The entry `name` of the folder dir, opened for reading when it is a plain file (not a
// link, a folder, a pipe or a device), never following a link and never waiting on a pipe.
// Closed, with errno set, otherwise: EEXIST where something else stands there.
Descriptor openPlainFile(int dir, const QByteArray& name);

// Whether the file fd holds has this size and SHA-256; it is read from where fd stands to
// its end.
bool hasContents(int fd, qint64 size, const QByteArray& sha256);

// Why a file could not be opened, for a message: "not a plain file" for kNotAPlainFile,
// that another program holds it for EWOULDBLOCK (a lease not let go), the system's text
// for any other errno.
QString plainFileErrorText(int error);

} // namespace platform
