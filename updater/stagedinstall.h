// Puts a release into the program folder so that the folder always holds one whole
// release, whenever the updater is ended. This class orders the steps; each part keeps
// its own rules, stated where it is kept:
//   programfolder.h   the program folder, held; every step through folder handles, never
//                     through a link, and on a name only while it is the entry held
//   stagingfolder.h   the staging folder: taking it, the marks of the runs, whose it is,
//                     its removal
//   installjournal.h  the journal of what moves where: its format, written and read
//   installmoves.h    the moves, forwards and back, each replaced file kept until the end
//
// prepare(): a fresh staging folder inside the program folder (same file system: moving a
// file into place is one rename), held and marked as this run's, where the files of a
// release wait, fetched and checked.
//
// install(): once all are there, the journal of what moves where is written and synced (file
// and folder), and only then the folders are made and the files moved; the file a move
// replaces keeps a second name in the staging folder until the journal is closed, so every
// step can be done again or undone. A failure undoes the moves made: the journal turns into
// the undo journal, the moves are taken back, last first. Either way the moves are synced,
// then the journal goes, then the staging folder (endInstall). A staged file that fails its check
// before anything is made or moved leaves nothing to undo.
//
// recover(): a run that finds a journal in the staging folder, because an earlier run was
// ended during the moves, finishes that install from the staging folder alone, the way its
// journal's name tells (forwards; backwards where the undo was begun or where the moves
// cannot be finished); only then the kept copies and the staging folder go. The journal of a
// staging folder another user made, or one another run that is still going holds, is not
// followed, nor one that cannot be read (Damaged: the next release fetched whole replaces
// every file that install may have moved).
//
// A run stopped for long (a laptop's lid closed) may be taken for over meanwhile: another run
// removes its mark and takes the staging folder over, journal and all (stagingfolder.h). So
// every step that changes the staging folder or the program folder looks at this run's mark
// first, on the error paths too: each folder made, copy kept in old/, move and move taken
// back (installmoves.h), the journal turned into the undo journal or removed, the staging
// folder removed. A run that finds its mark gone (lostTheFolder()) stops there, touching
// nothing more, and says that its install was taken over, in place of whatever the step it
// was in met: the run that took over finishes the install. Only the one step under way when
// the mark went is still made; the run that took over takes a move made so as made
// (installmoves.h).
#pragma once

#include "updater/descriptor.h"
#include "updater/installjournal.h"
#include "updater/installmoves.h"
#include "updater/programfolder.h"
#include "updater/runmarks.h"
#include "updater/stagingfolder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace updater {

class StagedInstall {
public:
    // programDir: the program folder, absolute.
    explicit StagedInstall(const QString& programDir);

    QString stagingPath() const { return staging_.path(); }
    // Where the file of move `index` waits until it is moved into place.
    QString stagedFile(int index) const { return staging_.stagedFile(index); }
    // Makes that file (new, only its owner may read or write it) through the handle of the
    // staging folder that prepare() made: its descriptor, open for writing, or -1 with
    // errno set.
    int createStagedFile(int index) { return staging_.createStagedFile(index); }
    // Opens that file for reading through the same handle, without following a link, and
    // only while it is the file staged: a plain file of this user's with no second name, of
    // this size and SHA-256. Else closed, with *error the errno (EEXIST: something else).
    Descriptor openStagedFile(int index, qint64 size, const QByteArray& sha256, int* error) const
    {
        return staging_.openStagedFile(index, size, sha256, error);
    }
    // The permission bits of the plain file at `path` below the program folder (written
    // from its root), reached as the moves reach it; none where something else or nothing
    // stands there.
    std::optional<mode_t> fileModeAt(const QString& path) const { return program_.fileModeAt(path); }

    // A fresh, empty staging folder, marked as this run's. False, with the reason, when it
    // cannot be made, an earlier install in it is still unfinished, something else stands
    // at its name, or another run that is still going holds it (otherRun()). With
    // overDamaged, a staging folder whose journal cannot be read (Recovery::Damaged) is
    // removed first: the release about to be staged replaces every file that install may
    // have moved.
    bool prepare(QString* error, bool overDamaged = false);

    // One file into place (see InstallPlan::Move).
    using Move = InstallPlan::Move;
    // Writes the journal and makes the folders (paths from the root, parents first) that
    // are not there yet and the moves, in order. True: all are in place and the staging
    // folder is gone. False, with the reason: every file and folder is as before, and the
    // staging folder is gone, unless undoing failed too (the next run's recover() goes on
    // with it then), or another run took the install over (lostTheFolder(); the reason says
    // that alone), which finishes it from where this run stopped.
    bool install(const QStringList& folders, const QList<Move>& moves, QString* error);

    enum class Recovery {
        Nothing,      // no journal: whatever a run left before its moves is removed
        Completed,    // an install that a run left half done is now complete
        RolledBack,   // it could not be completed and was undone; error says why
        Unfinished,   // it could be neither completed nor undone; error says why
        Damaged,      // its journal cannot be read; nothing was touched; error says why
        OtherRun      // another run that is still going holds it; nothing was touched
    };
    // Finishes what an earlier run left in the staging folder, without the server. Where
    // another run takes it over from this one meanwhile (lostTheFolder()): Unfinished, and
    // the error says that alone.
    Recovery recover(QString* error);

    // Removes the staging folder, unless it holds an unfinished journal, another run that
    // is still going holds it, or another run took it over from this one.
    void discard() { staging_.discard(); }

    // What the last recover() or prepare() found of another run that is still going
    // (stagingfolder.h), which it left alone, and what it saw of it.
    using OtherRun = StagingFolder::OtherRun;
    using OtherRunSeen = StagingFolder::OtherRunSeen;
    OtherRun otherRun() const { return staging_.otherRun(); }
    const OtherRunSeen& otherRunSeen() const { return staging_.otherRunSeen(); }
    // Whether another run took over the staging folder this run held, having taken this one
    // for over: this object then touches nothing of it any more.
    bool lostTheFolder() const { return staging_.lostTheFolder(); }
    // For tests: shorter timings of the marks (runmarks.h).
    void setRunTimings(const RunTimings& timings) { staging_.setRunTimings(timings); }

    // Whether a file of the program folder (what fstat shows of it) is this user's by the
    // rule of the staging folder (StagingFolder::isOwnFile).
    bool isOwnFile(const struct stat& st) const { return staging_.isOwnFile(st); }

    // For tests: called after each move of install() with its number (from 0) and
    // destination; false ends the install there as if the next step had failed.
    using AfterMoveFn = InstallMoves::AfterMoveFn;
    void setAfterMove(AfterMoveFn fn) { moves_.setAfterMove(std::move(fn)); }
    // For tests and benchmarks: called right before each move of install() puts its file
    // in place, with its number (from 0) and destination.
    void setBeforeMove(std::function<void(int move, const QString& destination)> fn)
    {
        moves_.setBeforeMove(std::move(fn));
    }
    // For tests: called once the journal of install() is in place, before any folder is
    // made or file moved; false ends the install there.
    void setAfterJournal(std::function<bool()> fn) { afterJournal_ = std::move(fn); }
    // For tests: called after each move an undo takes back, with its number (from 0, the
    // last move first) and destination.
    void setAfterUndo(AfterMoveFn fn) { moves_.setAfterUndo(std::move(fn)); }
    // For tests: called with the path of each folder of the staging folder right after it
    // is made, before it is opened and checked.
    void setAfterFolderMade(std::function<void(const QString& path)> fn) { staging_.setAfterFolderMade(std::move(fn)); }
    // For tests: called when the removal of the staging folder has checked what it holds
    // (or the link at its name), before it looks at this run's mark and removes anything.
    void setBeforeRemoval(std::function<void()> fn) { staging_.setBeforeRemoval(std::move(fn)); }
    // For tests: called when an undo has found nothing at a destination, before it looks at
    // this run's mark and puts back the file the move replaced there.
    void setBeforePutBack(std::function<void(const QString& destination)> fn)
    {
        moves_.setBeforePutBack(std::move(fn));
    }
    // For tests: called after each move of a resumed install (recover()) with its number
    // (from 0) and destination.
    void setAfterResumedMove(std::function<void(int move, const QString& destination)> fn)
    {
        moves_.setAfterResumedMove(std::move(fn));
    }

private:
    using Plan = InstallPlan;
    // The journal of the staging folder held.
    InstallJournal journal() const;
    // Whether another run took the staging folder over from this one, as its mark shows now:
    // *error then says so, in place of whatever the step that ended this run's work met.
    bool takenOver(QString* error);
    // Undoes the moves of the plan: the journal turned into the undo journal, the moves taken
    // back, then the install ended.
    bool rollBack(const Plan& plan, QString* error);
    // Ends the install of the plan, done or undone: its moves made to last, then the journal
    // followed removed, then the staging folder. False where a step fails or another run
    // took the folder over before it (the staging folder then stays, and the journal where
    // it had not gone yet).
    bool endInstall(const Plan& plan, JournalDirection followed, QString* error);

    ProgramFolder program_;
    StagingFolder staging_;
    InstallMoves moves_;
    std::function<bool()> afterJournal_;
};

} // namespace updater
