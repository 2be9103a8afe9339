#include "core/system/journalnames.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {
namespace {

// Whether something may stand at the entry `name` of the folder dir, links not followed:
// false only where the folder says nothing does.
bool mayStandAt(int dir, const char* name)
{
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

bool hasJournal(int staging)
{
    return staging >= 0 && (mayStandAt(staging, kJournalName) || mayStandAt(staging, kUndoJournalName));
}

bool holdsJournal(int programFolder)
{
    const Descriptor staging(
        ::openat(programFolder, kStagingFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (staging)
        return hasJournal(staging.get());
    const int err = errno;
    // Nothing there, or what no install is ever made in (the updater neither follows a link
    // nor stages in a file).
    if (err == ENOENT || err == ENOTDIR || err == ELOOP)
        return false;
    qCWarning(lcUpdater).noquote() << "cannot look into the staging folder" << kStagingFolderName
                                   << "of the program folder; an install may wait in it:"
                                   << QString::fromLocal8Bit(std::strerror(err));
    return true;
}

} // namespace platform
