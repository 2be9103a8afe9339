// Puts a release into the program folder so that the folder always holds one whole
// release, whenever the updater is ended.
//
// The files of a release wait, fetched and checked, in the staging folder inside the
// program folder (same file system: moving one into place is one rename). Once all are
// there, a journal of what moves where is written and synced (file and folder), and
// only then the files are moved. The file a move replaces keeps a second name in the
// staging folder until the journal is closed, so every step can be done again or undone.
// A run that finds a journal in the staging folder, because an earlier run was ended
// during the moves, finishes that install from the staging folder alone (recover());
// only then the kept copies and the staging folder go.
//
// The install touches only what it made, as its journal names it (installjournal.h).
//
// The staging folder is this run's alone, and only what an install puts there is removed
// (stagingfolder.h).
//
// A drive may give a file a new inode number whenever no descriptor holds it (a FUSE drive
// once the kernel has dropped its caches, the kernel's FAT driver, CIFS without the
// server's numbers), so a staged file is told by what it holds, and is that file only
// while a descriptor on it is held. Every staged file is checked so before the first move
// and held from its check to its move, and a move goes ahead only while the name still is
// the file held. The file a move replaces is held likewise from before its second name is
// made, and the move replaces it only while its name still is that file (or puts its file
// where nothing stands, as below): a file put there once its copy was kept stays, and the
// install is undone. So the moves read nothing, and other users' running copies see a
// half-old folder only for as long as the renames take. Where the process may not hold
// these files open at once, even with its soft limit on open files raised toward the hard
// one for the install, they are checked and held in batches, each before its moves (logged).
// A run that finishes an earlier one's install takes a staged file that is gone as moved
// only where its destination holds it; the file a copy of that run's keeps is told by its
// bytes.
//
// No step goes through a symbolic link: every step below the program folder acts through
// folder handles (programfolder.h). The staging folder, its new/ and old/ are held the same
// way from prepare() or recover() on. A destination below
// a link, or a folder, a link or another file where the install put its file, stays where
// it is, and the undo stops there, naming it, until it is out of the way. A move to where
// nothing stood puts its file there only while still nothing stands (a rename that does not
// replace; where the drive refuses that, after one more look): a file put there meanwhile
// stays, and the install is undone. An undo puts a file back the same way, only where
// still nothing stands.
#pragma once

#include "core/system/waitingcopy.h"
#include "updater/descriptor.h"
#include "updater/installjournal.h"
#include "updater/programfolder.h"
#include "updater/runmarks.h"
#include "updater/stagingfolder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace updater {

class StagedInstall {
public:
    // programDir: the program folder, absolute.
    explicit StagedInstall(const QString& programDir);

    QString stagingPath() const { return staging_.path(); }
    // Where the file of move `index` waits until it is moved into place.
    QString stagedFile(int index) const;
    // Makes that file (new, only its owner may read or write it) through the handle of the
    // staging folder that prepare() made: its descriptor, open for writing, or -1 with
    // errno set.
    int createStagedFile(int index);
    // Opens that file for reading through the same handle, without following a link, and
    // only while it is the file staged: a plain file of this user's with no second name, of
    // this size and SHA-256. Else closed, with *error the errno (EEXIST: something else).
    Descriptor openStagedFile(int index, qint64 size, const QByteArray& sha256, int* error) const;
    // The permission bits of the plain file at `path` below the program folder (written
    // from its root), reached as the moves reach it; none where something else or nothing
    // stands there.
    std::optional<mode_t> fileModeAt(const QString& path) const;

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
    // are not there yet and the moves, in order. True: all are in place and the staging folder is gone. False,
    // with the reason: every file and folder is as before, and the staging folder is gone,
    // unless undoing failed too (the next run's recover() goes on with it then).
    bool install(const QStringList& folders, const QList<Move>& moves, QString* error);

    enum class Recovery {
        Nothing,      // no journal: whatever a run left before its moves is removed
        Completed,    // an install that a run left half done is now complete
        RolledBack,   // it could not be completed and was undone; error says why
        Unfinished,   // it could be neither completed nor undone; error says why
        Damaged,      // its journal cannot be read; nothing was touched; error says why
        OtherRun      // another run that is still going holds it; nothing was touched
    };
    // Finishes what an earlier run left in the staging folder, without the server.
    Recovery recover(QString* error);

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

    // Removes the staging folder, unless it holds an unfinished journal, another run that
    // is still going holds it, or another run took it over from this one.
    void discard();

    // Whether a file of the program folder (what fstat shows of it) is this user's by the
    // rule of the staging folder: this user's; or showing the owner this user's new files
    // show on its drive, where this object learnt that the drive maps owners; or, on the
    // program folder's drive, the owner the program folder shows (a drive that keeps no
    // owners shows every file so).
    bool isOwnFile(const struct stat& st) const;

    // For tests: called after each move of install() with its number (from 0) and
    // destination; false ends the install there as if the next step had failed.
    using AfterMoveFn = std::function<bool(int move, const QString& destination)>;
    void setAfterMove(AfterMoveFn fn) { afterMove_ = std::move(fn); }
    // For tests and benchmarks: called right before each move of install() puts its file
    // in place, with its number (from 0) and destination.
    void setBeforeMove(std::function<void(int move, const QString& destination)> fn) { beforeMove_ = std::move(fn); }
    // For tests: called once the journal of install() is in place, before any folder is
    // made or file moved; false ends the install there.
    void setAfterJournal(std::function<bool()> fn) { afterJournal_ = std::move(fn); }
    // For tests: called after each move an undo takes back, with its number (from 0, the
    // last move first) and destination.
    void setAfterUndo(AfterMoveFn fn) { afterUndo_ = std::move(fn); }
    // For tests: called with the path of each folder of the staging folder right after it
    // is made, before it is opened and checked.
    void setAfterFolderMade(std::function<void(const QString& path)> fn) { staging_.setAfterFolderMade(std::move(fn)); }
    // For tests: called when the removal of the staging folder has checked what it holds
    // (or the link at its name), before it removes anything.
    void setBeforeRemoval(std::function<void()> fn) { staging_.setBeforeRemoval(std::move(fn)); }
    // For tests: called when an undo has found nothing at a destination, right before it
    // puts back the file the move replaced there.
    void setBeforePutBack(std::function<void(const QString& destination)> fn) { beforePutBack_ = std::move(fn); }

private:
    using Plan = InstallPlan;
    // Checks the staged files of the moves from `from` on, `count` of them, and holds each
    // in *held (by move); false, with the reason, for the first that is not the file
    // staged. A staged file that is gone was moved by the run that wrote the journal, where
    // this run is finishing one (resumed) and its destination holds it (checked here);
    // otherwise it has been taken away.
    bool holdStagedFiles(const Plan& plan, qsizetype from, qsizetype count, bool resumed,
                         std::vector<Descriptor>* held, QString* error) const;
    // The journal of the staging folder held.
    InstallJournal journal() const;
    // The moves of the plan; resumed: an earlier run made some of them (recover()), and
    // the hook after each move is not called. *begun: whether it got past the check of
    // the staged files, before which it changes nothing.
    bool forward(const Plan& plan, bool resumed, QString* error, bool* begun);
    bool backward(const Plan& plan, QString* error);
    bool close(const Plan& plan, bool undoing, QString* error);
    bool rollBack(const Plan& plan, QString* error);

    ProgramFolder program_;
    StagingFolder staging_;
    AfterMoveFn afterMove_;
    std::function<void(int, const QString&)> beforeMove_;
    AfterMoveFn afterUndo_;
    std::function<bool()> afterJournal_;
    std::function<void(const QString&)> beforePutBack_;
};

} // namespace updater
