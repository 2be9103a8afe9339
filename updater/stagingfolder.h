// The staging folder: the folder inside the program folder where the files of a release
// wait, fetched and checked, until they are moved into place; held by one run at a time,
// and removed with what an install puts there and nothing else.
//
// The staging folder and its new/ and old/ are made by this install, mode 0700, opened
// without following a link and checked to be this user's; where the file system keeps modes
// nobody else may then enter them. They are held from make() or take() on, as the program
// folder is (programfolder.h): every step acts in the folders held, whatever is put under
// their names meanwhile. A drive that maps owners (a share that shows root's new files as
// nobody's) shows them as somebody else's: a file made in such a folder that shows the
// folder's owner too tells so, and that owner then counts as this user's for the files of
// the staging folder. A folder the install made and refuses goes again, while its name
// still is the folder made. On a drive that keeps no modes (a share or a stick mounted open
// to every user) anybody may put a name of theirs in them: there, as everywhere, a staged
// file is read back only through the handle of the folder it was made in, and only as a
// plain file of this user's, with no second name (no hard link to a file elsewhere), of the
// size and SHA-256 the journal names. Where a drive numbers its files anew
// (programfolder.h), a staged file is so told by what it holds, and is that file only while
// a descriptor on it is held.
//
// A staging folder another user made is never acted on, and only what holds nothing but
// what an install puts there is removed, and of it only the names checked so. Nothing in it
// is opened in a way that waits. At its name only a folder is ever used and only a symbolic
// link is removed; a file there stays, and no staging folder is made until it is out of the
// way.
//
// On a share, updaters of several computers may reach one program folder, and the lock one
// holds on it is not seen from the others. So a run marks the staging folder it makes or
// takes over with an empty file named after it (run-<mark>, the mark a save's private
// folder carries: the computer, its boot, the process and its start time), made before
// anything else and renewed as long as it holds the folder, and leaves alone a staging folder
// another run marked that is still going: it neither removes it nor follows its journal
// (otherRun() tells which of the two it found, otherRunSeen() what it saw of it). Whether a
// run is going is told as runmarks.h says: a process of this boot by whether it runs; any
// other by the signs of life its mark and the files it writes here show, each on its own (a
// renewal of the mark tells even where the files show later times, as files dated by
// another clock do), so that a run that stopped (killed, or its computer's power cut) is
// over within minutes, wherever it ran, and one that renews its mark never, whatever times
// its files show. Two runs that take over one folder at once each make
// their mark and then look again: at least one of them sees the other's and stands aside.
// Marks of runs that are over go; a run that leaves a staging folder with a journal takes
// its own mark out again, so the next run, whichever computer it is on, finishes that
// install. A staging folder without a mark (made by an older updater) is handled as any
// other.
//
// A run that finds its own mark gone (lostTheFolder()) was taken for over by another run,
// which took the folder over, its journal too: before each step that changes the staging
// folder or the program folder, on the error paths too (installmoves.h, stagedinstall.h),
// and once more when remove() has checked what the folder holds, a run checks that its mark
// is still there (stillMarked()); where it is not, it stops there, undoes nothing and
// removes nothing, and says that its install was taken over.
//
// Staging folder:
//   new/<n>         the file of move n, until it is moved
//   old/<n>         the file that move n replaces, until the journal is closed
//   old/<n>.part    its copy while it is written, where the drive has no hard links
//                   (installmoves.h); named old/<n> once it is whole
//   run-<mark>      the run that made or took over the folder; made first
//   journal         the moves, forwards; journal.undo: the same, being undone
//                   (installjournal.h)
//   owner.probe     (here, in new/ or old/) made empty and removed at once where the
//                   folder shows somebody else as its owner; an empty file of that name,
//                   which a run ended before it removed it left, goes before the next probe
#pragma once

#include "core/system/journalnames.h"
#include "updater/descriptor.h"
#include "updater/programfolder.h"
#include "updater/runmarks.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace updater {

// The folder inside the program folder where a release waits.
inline const QString kStagingFolder = QString::fromLatin1(platform::kStagingFolderName);
// What the name of a copy in old/ ends with while it is written (see above).
inline constexpr char kCopyPartSuffix[] = ".part";

class StagingFolder {
public:
    explicit StagingFolder(const ProgramFolder& program);
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return path_; }
    // The name in new/ and old/ of the file of move `index`.
    static QByteArray fileName(int index);
    // Where the file of move `index` waits until it is moved into place.
    QString stagedFile(int index) const;
    // Makes that file (new, only its owner may read or write it) through the handle of
    // new/ that make() made: its descriptor, open for writing, or -1 with errno set.
    int createStagedFile(int index);
    // The file of move `index` as it is staged: a plain file of this user's with no second
    // name, of this size and SHA-256, opened through the handle of new/ without following a
    // link. Its handle, to be held until its move; closed, with errno set (EEXIST:
    // something else), otherwise.
    Descriptor checkedStagedFile(int index, qint64 size, const QByteArray& sha256) const;
    // The same, read from its start; where it is not, closed, with *error the errno.
    Descriptor openStagedFile(int index, qint64 size, const QByteArray& sha256, int* error) const;

    // The handles of the staging folder, new/ and old/ while they are held; -1 otherwise.
    int handle() const { return folder_.get(); }
    int newFolder() const { return newFolder_.get(); }
    int oldFolder() const { return oldFolder_.get(); }

    // The staging folder for this run: the one held, or what stands at its name, opened
    // without following a link, where it is a folder of this user's (see ownsFolder) that
    // no other run that is still going holds; then held and marked as this run's
    // (Taken). Otherwise nothing is held: Missing, NotAFolder (a link, a file), Foreign
    // (another user's, or one this user may not open; *probeError: the errno where it was
    // not told) or Busy (another run's, logged; otherRun() says which).
    enum class Found { Taken, Missing, NotAFolder, Foreign, Busy };
    Found take(int* probeError);
    // Makes the staging folder, marks it as this run's and makes new/ and old/ in it, all
    // held. False, with the reason, where something stands at its name already (what is
    // left of an earlier install, something other than a folder, or another run's staging
    // folder, which otherRun() tells), or a folder cannot be made or is refused.
    bool make(QString* error);
    // Opens new/ and old/ of the staging folder held, without following a link; false,
    // with the reason, when one of them cannot be opened or is another user's.
    bool openParts(QString* error);
    // Whether this run's mark is still in the staging folder held (or none was made); where
    // it is not, lostTheFolder() holds from then on and *error says so.
    bool stillMarked(QString* error);
    // Ends the renewals of this run's mark and lets the staging folder go, with the mark
    // out of it where it is still there (unless another run took the folder over).
    void letGo();
    // Removes the staging folder held with what an install puts there (see above); nothing
    // where this run's mark is gone by the time it has checked what the folder holds.
    void remove();
    // Removes the staging folder, unless it holds an unfinished journal, another run that
    // is still going holds it, or another run took it over from this one; a link at its
    // name goes, anything else there stays.
    void discard();

    // What the last take() or make() found of another run that is still going (see
    // above), which it left alone.
    enum class OtherRun {
        None,
        Staging,      // its staging folder holds no journal: the program folder holds one whole release
        Installing    // its journal is there: its moves may be under way
    };
    OtherRun otherRun() const { return otherRun_; }
    // What the last look saw of that run.
    struct OtherRunSeen {
        OtherRun state = OtherRun::None;
        platform::MarkOrigin origin = platform::MarkOrigin::Unknown;
        bool showsLife = false;                  // see RunWatch::Verdict
        std::chrono::milliseconds overIn{0};     // over then, where it shows no life meanwhile
    };
    const OtherRunSeen& otherRunSeen() const { return otherRunSeen_; }
    // Forgets what an earlier look found of another run, before the next. The next look logs
    // the run it leaves alone only where it sees otherwise than that look (another mark,
    // state, origin, or sign of life): a start that waits for that run looks again and again.
    void forgetOtherRun();
    // Whether another run took over the staging folder this run held, having taken this one
    // for over: nothing of it is touched any more (see above).
    bool lostTheFolder() const { return lost_; }
    // For tests: shorter timings of the marks (runmarks.h).
    void setRunTimings(const RunTimings& timings);

    // Whether a file of the program folder (what fstat shows of it) is this user's by the
    // rule of the staging folder: this user's; or showing the owner this user's new files
    // show on its drive, where this object learnt that the drive maps owners; or, on the
    // program folder's drive, the owner the program folder shows (a drive that keeps no
    // owners shows every file so).
    bool isOwnFile(const struct stat& st) const;

    // Why this run leaves the staging folder alone, for a message: another user's
    // (probeError: why it could not be told to be this user's, where it could not), or
    // another run's that is still going.
    QString foreignText(int probeError) const;
    QString otherRunText() const;
    // Logs that the staging folder is another user's and left as it is.
    void leaveForeign(int probeError) const;

    // For tests: called with the path of each folder of the staging folder right after it
    // is made, before it is opened and checked.
    void setAfterFolderMade(std::function<void(const QString& path)> fn) { afterFolderMade_ = std::move(fn); }
    // For tests: called when the removal of the staging folder has checked what it holds
    // (or the link at its name), before it looks at this run's mark and removes anything.
    void setBeforeRemoval(std::function<void()> fn) { beforeRemoval_ = std::move(fn); }

private:
    // Marks the staging folder held as this run's (see above) and starts its renewals, unless
    // another run that is still going marked it: false then, with otherRun_ and
    // otherRunSeen_ set and this run's mark gone.
    bool claim();
    // Makes the folder `name` in `dir` for this install (see above) into *folder; false,
    // with the reason, and the folder made gone again where it is refused.
    bool makeFolder(int dir, const QByteArray& name, const QString& path, Descriptor* folder, bool* isPrivate,
                    QString* error);
    // Whether a folder or file of the staging folder (what fstat shows of it) is this
    // user's, or shows the owner this user's files get on this drive.
    bool isOurs(const struct stat& st) const;
    // Whether the folder of the staging folder that `folder` holds (`path`) is this
    // install's: this user's, or showing somebody else where a file made in it shows that
    // owner as well; that owner is then this user's on this drive (see above). *error: the
    // errno where the probe could not tell (a full drive), 0 otherwise.
    bool ownsFolder(int folder, const QString& path, int* error);

    const ProgramFolder& program_;
    QString path_;
    Descriptor folder_, newFolder_, oldFolder_;
    // The owner this user's new files show on the drive of the staging folder, where it
    // maps owners (see ownsFolder): the drive's device and that owner.
    std::optional<std::pair<dev_t, uid_t>> mappedOwner_;
    QByteArray runMark_;        // the name of this run's mark in the staging folder held, once made
    OtherRun otherRun_ = OtherRun::None;
    OtherRunSeen otherRunSeen_;
    std::string otherMark_;       // the mark of the run otherRunSeen_ tells of
    OtherRunSeen seenBefore_;     // what the look before saw, by that mark (see forgetOtherRun)
    std::string markBefore_;
    RunTimings timings_;
    RunWatch watch_;
    MarkRenewer renewer_;
    bool lost_ = false;
    std::function<void(const QString&)> afterFolderMade_;
    std::function<void()> beforeRemoval_;
};

} // namespace updater
