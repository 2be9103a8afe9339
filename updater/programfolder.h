// The program folder, opened once and held, and the steps on what stands below it.
//
// No step goes through a symbolic link. The program folder is opened once, as its path
// names it, and held; every step below it acts through folder handles: the folders on the
// way to a path are opened one by one from the program folder's handle, each without
// following a link (O_DIRECTORY | O_NOFOLLOW), and what stands at the path is looked at,
// made, linked, moved or removed relative to the last of them (fstatat, mkdirat, linkat,
// renameat, unlinkat), its name never followed either. A link on the way is thus never
// followed, however late it was put there: it stops the step, or, put there after the step
// opened its folders, the step acts in the folder it opened.
//
// A drive may give a file a new inode number whenever no descriptor holds it (a FUSE drive
// once the kernel has dropped its caches, the kernel's FAT driver, CIFS without the server's
// numbers), so a name is told to be an entry only while a descriptor on that entry is held
// (isEntry), and a step that acts on an entry found earlier acts only while its name still is
// that entry (removeIf).
#pragma once

#include "updater/descriptor.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace updater {

// How a folder below a folder held is opened: never through a link.
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The reason of a failure, for a message, and a message with it.
QString errnoText(int err);
QString withErrno(const QString& what, int err);

// What an entry is, links not followed.
enum class Node { Missing, File, Folder, Link, Other };
Node nodeOf(mode_t mode);
// What the entry `name` of the folder `dir` is; a link is not followed.
Node nodeAt(int dir, const QByteArray& name);

// Whether the entry `name` of the folder `dir` still is the one fd holds.
bool isEntry(int dir, const QByteArray& name, const Descriptor& fd);
// Makes the names last that were made or removed in the folder.
bool syncFolder(int dir);
// Closes a file that was written; false, with *err set, when the close reports a failure.
bool closeWritten(Descriptor& fd, int* err);
// Removes the entry `name` of the folder dir where it is what `wanted` accepts (what fstat
// shows of it while it is held, links not followed), and only while the name still is the
// entry held. 0, or the errno: ENOENT where nothing stands there, EEXIST where something
// else does. checked (for tests): called once the entry is found to be wanted.
int removeIf(int dir, const QByteArray& name, const std::function<bool(const struct stat&)>& wanted,
             const std::function<void()>& checked = {});

class ProgramFolder {
public:
    // path: the program folder, absolute.
    explicit ProgramFolder(const QString& path);

    // With a trailing "/".
    const QString& path() const { return path_; }
    // A path below the program folder written from its root ("/data/x.dat"), as a path of
    // this computer.
    QString local(const QString& path) const;

    // Opens the program folder once and holds it; false (logged, and with the reason where
    // error is given) when it cannot be opened.
    bool open(QString* error) const;
    // Its handle, -1 before open().
    int handle() const { return handle_.get(); }

    // Where a path of the release is: the folder that holds it, opened from the program
    // folder's handle name by name without following a link, and its name there. When a
    // folder on the way cannot be opened so (a link, a file, nothing), `folder` stays
    // closed and `broken` is that folder's local path.
    struct Place {
        Descriptor folder;
        QByteArray name;
        QString broken;
        int error = 0;           // why it could not be opened (errno)
        mode_t brokenMode = 0;   // what stands there (st_mode), 0 for nothing
        bool reached() const { return bool(folder); }
    };
    Place placeOf(const QString& path) const;
    // The folder at `path` itself ("" for the program folder), opened the same way.
    Place folderAt(const QString& path) const;

    // The permission bits of the plain file at `path`, reached as placeOf() reaches it;
    // none where something else or nothing stands there.
    std::optional<mode_t> fileModeAt(const QString& path) const;

private:
    QString path_;
    mutable Descriptor handle_;   // once opened
};

} // namespace updater
