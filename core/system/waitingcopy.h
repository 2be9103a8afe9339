// A program's new copy that an install of the updater leaves waiting beside it, and the one
// check that puts it in place: "copyprobe.temp" goes over "copyprobe" in the updater's close
// sequence, "probeupdate.temp" over "probeupdate" at the main program's start (a program is
// not replaced while it runs).
//
// A waiting copy goes in only while it holds what the install put there. The install moves a
// record of it into the program folder with the release, under the release's journal, before
// the copy itself: the size and SHA-256 the signed manifest gives for the program. So a kill at
// any moment after the moves still finds the record, and an undone install puts back the
// record of an older copy that it puts back. A copy goes in only
//   - while no install waits in the staging folder (it holds no journal; journalnames.h),
//   - as a plain file of this user's with no second name (a hard link to a file elsewhere),
//     never through a link, opened without waiting on a pipe,
//   - holding the size and SHA-256 of its record, itself a plain file of this user's with no
//     second name, read the same way,
// all of it checked while the copy and the record are held, and it is renamed only while its
// name still is the file held. Anything else stays where it is and is logged, and the program
// stays as it stands. Once a copy is in place its record goes; a record whose copy is gone (a
// kill between the rename and the record's removal) goes at the next look.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace platform {

// The name of a program's waiting copy ("copyprobe" -> "copyprobe.temp") and of its record
// (".copyprobe.temp.sha256"), both in the program folder.
QByteArray waitingCopyName(const QByteArray& program);
QByteArray waitingCopyRecordName(const QByteArray& program);
// The record's text for a copy of this size and SHA-256 (32 bytes).
QByteArray waitingCopyRecord(qint64 size, const QByteArray& sha256);

// Whether a file of the program folder that programFolder holds (what fstat shows of it) is
// this user's: this user's, or, on the program folder's drive, showing the owner the program
// folder shows (a drive that keeps no owners shows every file with the owner it was mounted
// for).
bool isOwnInFolder(int programFolder, const struct stat& st);
// The owner a file this user makes in the program folder that programFolder holds shows: on
// a drive that maps owners (a share that shows root's new files as nobody's) somebody else.
// Learnt from a file made there and removed at once; none where it cannot be made.
std::optional<uid_t> newFileOwnerIn(int programFolder);

// What swapInWaitingCopy did.
struct CopySwap {
    enum class Outcome {
        NoCopy,         // nothing waits under the copy's name
        Swapped,        // the copy is in place of the program
        JournalWaits,   // an install waits in the staging folder: nothing was looked at
        Refused,        // something else than a copy the install left stands there; it stays
        Changed,        // its name was given to something else while it was checked
        Failed          // the rename failed (error)
    };
    Outcome outcome = Outcome::NoCopy;
    int error = 0;
};

// Puts the waiting copy of `program` in the program folder programDir in its place, as the
// header says. isOwn: whether a file is this user's, where the caller knows more of the drive
// than isOwnInFolder (the updater learns how a drive that maps owners shows this user's files);
// none: isOwnInFolder, or on the program folder's drive the owner newFileOwnerIn shows. Every
// outcome but NoCopy and Swapped is logged with its reason.
CopySwap swapInWaitingCopy(const QString& programDir, const QByteArray& program,
                           const std::function<bool(const struct stat&)>& isOwn = {});

} // namespace platform
