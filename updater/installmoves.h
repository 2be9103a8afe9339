// The moves of an install, forwards and back: each staged file renamed into place, the file
// it replaces kept under a second name in old/ until the journal is closed, and an undo that
// takes back, last move first, only what the install put there.
//
// A move is one rename that replaces one file (the staging folder is inside the program
// folder: same file system). The file it replaces keeps a second name in old/, made before
// the moves of its batch (a hard link, or where the drive has none, a synced copy that gets
// its name only once it is whole), so that every move can be made again or undone: forward()
// also finishes the moves of a journal an earlier run left (resumed), backward() takes them
// back, and each step of either can be made again after an end half-way.
//
// A staged file is told by what it holds, and is that file only while a descriptor on it is
// held (stagingfolder.h). Every staged file is checked so before the first move and held
// from its check to its move, and a move goes ahead only while the name still is the file
// held. The file a move replaces is held likewise from before its second name is made, and
// the move replaces it only while its name still is that file (or puts its file where
// nothing stands, as below): a file put there once its copy was kept stays, and the install
// is undone. So the moves read nothing, and other users' running copies see a half-old
// folder only for as long as the renames take. Where the process may not hold these files
// open at once, even with its soft limit on open files raised toward the hard one for the
// install, they are checked and held in batches, each before its moves (logged). A run that
// finishes an earlier one's install takes a staged file that is gone as moved only where its
// destination holds it; the file a copy of that run's keeps is told by its bytes. A staged
// file it holds that the earlier run moved into place meanwhile (stopped right before that
// move, a suspended computer, and gone on after this run took its install over) is taken as
// moved where its destination is the very file held.
//
// Every destination is reached through the program folder's handles (programfolder.h). A
// destination below a link, or a folder, a link or another file where the install put its
// file, stays where it is, and the undo stops there, naming it, until it is out of the way.
// A move to where nothing stood puts its file there only while still nothing stands (a
// rename that does not replace; where the drive refuses that, after one more look): a file
// put there meanwhile stays, and the install is undone. An undo puts a file back the same
// way, only where still nothing stands, and removes the folders the install made only while
// they are empty.
//
// Before each step, forwards or back, a run looks at its mark in the staging folder: before
// each folder it makes, each copy it keeps in old/, each move, each new file it takes back,
// each file it puts back and each folder of the install it removes. Where another run took
// the folder over, it stops there and undoes nothing (stagingfolder.h); a step that fails is
// followed by nothing of this run's where the mark turns out gone then (stagedinstall.h).
#pragma once

#include "updater/descriptor.h"
#include "updater/installjournal.h"
#include "updater/programfolder.h"
#include "updater/stagingfolder.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace updater {

class InstallMoves {
public:
    // The moves act in the program folder and the staging folder (new/ and old/ held).
    InstallMoves(const ProgramFolder& program, StagingFolder& staging);
    InstallMoves(const InstallMoves&) = delete;
    InstallMoves& operator=(const InstallMoves&) = delete;

    // Makes the folders of the plan that are not there and the moves, in order; resumed: an
    // earlier run made some of them (recover()), and of the hooks around each move only
    // afterResumedMove is called. False, with the reason, at the first step that fails: what
    // was made stays for backward(); where this run's mark is gone before a step, the reason
    // says so (see above). *begun: whether it got past the check of the staged files, before
    // which it changes nothing.
    bool forward(const InstallPlan& plan, bool resumed, QString* error, bool* begun);
    // Takes back the moves of the plan, last first, and removes the folders it made while
    // they are empty. False, with the reason, where a step fails, this run's mark is gone
    // before a step (see above), or something the install did not put there stands in the
    // way (it stays, and a later undo goes on once it is out of the way).
    bool backward(const InstallPlan& plan, QString* error);
    // Makes the moves last: syncs every folder they changed (failures logged).
    void syncFolders(const InstallPlan& plan) const;

    // For tests: called after each move of forward() with its number (from 0) and
    // destination; false ends the moves there as if the next step had failed.
    using AfterMoveFn = std::function<bool(int move, const QString& destination)>;
    void setAfterMove(AfterMoveFn fn) { afterMove_ = std::move(fn); }
    // For tests and benchmarks: called right before each move of forward() puts its file in
    // place, with its number (from 0) and destination.
    void setBeforeMove(std::function<void(int move, const QString& destination)> fn) { beforeMove_ = std::move(fn); }
    // For tests: called after each move backward() takes back, with its number (from 0, the
    // last move first) and destination.
    void setAfterUndo(AfterMoveFn fn) { afterUndo_ = std::move(fn); }
    // For tests: called when backward() has found nothing at a destination, before it looks
    // at this run's mark and puts back the file the move replaced there.
    void setBeforePutBack(std::function<void(const QString& destination)> fn) { beforePutBack_ = std::move(fn); }
    // For tests: called after each move of a resumed forward() (made now, or by the run that
    // wrote the journal) with its number (from 0) and destination; the hooks above are not.
    void setAfterResumedMove(std::function<void(int move, const QString& destination)> fn)
    {
        afterResumedMove_ = std::move(fn);
    }

private:
    // Checks the staged files of the moves from `from` on, `count` of them, and holds each
    // in *held (by move); false, with the reason, for the first that is not the file
    // staged. A staged file that is gone was moved by the run that wrote the journal, where
    // this run is finishing one (resumed) and its destination holds it (checked here);
    // otherwise it has been taken away.
    bool holdStagedFiles(const InstallPlan& plan, qsizetype from, qsizetype count, bool resumed,
                         std::vector<Descriptor>* held, QString* error) const;

    const ProgramFolder& program_;
    StagingFolder& staging_;
    AfterMoveFn afterMove_;
    std::function<void(int, const QString&)> beforeMove_;
    AfterMoveFn afterUndo_;
    std::function<void(const QString&)> beforePutBack_;
    std::function<void(int, const QString&)> afterResumedMove_;
};

} // namespace updater
