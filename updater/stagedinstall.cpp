#include "updater/stagedinstall.h"

#include "core/system/logging.h"
#include "core/system/journalnames.h"

#include <cerrno>

namespace updater {

StagedInstall::StagedInstall(const QString& programDir)
    : program_(programDir), staging_(program_), moves_(program_, staging_)
{
}

InstallJournal StagedInstall::journal() const { return {staging_.handle(), staging_.path()}; }

bool StagedInstall::takenOver(QString* error) { return !staging_.stillMarked(error); }

bool StagedInstall::prepare(QString* error, bool overDamaged)
{
    staging_.forgetOtherRun();
    if (!program_.open(error))
        return false;
    if (overDamaged) {
        Plan plan;
        JournalDirection direction = JournalDirection::Forwards;
        QString why;
        int probeError = 0;
        if (staging_.take(&probeError) == StagingFolder::Found::Taken && !journal().read(&plan, &direction, &why)) {
            qCWarning(lcUpdater).noquote() << "removing the staging folder of an install whose journal cannot be read:"
                                           << why;
            staging_.remove();
            staging_.letGo();
            if (takenOver(error))
                return false;
        }
    }
    if (staging_.otherRun() == OtherRun::None)
        discard();
    return staging_.make(error);
}

bool StagedInstall::install(const QStringList& folders, const QList<Move>& moves, QString* error)
{
    // The journal names the folders that are not there yet: those alone are the install's.
    Plan plan{{}, moves};
    for (const QString& folder : folders) {
        const ProgramFolder::Place place = program_.placeOf(folder);
        const Node n = place.reached() ? nodeAt(place.folder.get(), place.name) : Node::Missing;
        if (n == Node::Missing)
            plan.folders << folder;
        else if (n != Node::Folder) {
            *error = withErrno(QStringLiteral("폴더를 만들 수 없습니다: %1").arg(program_.local(folder)), EEXIST);
            discard();
            return false;
        }
    }
    if (!staging_.stillMarked(error) || !journal().write(plan, staging_.newFolder(), error)) {
        discard();
        return false;
    }
    const bool stopped = afterJournal_ && !afterJournal_();
    if (stopped)
        *error = withErrno(QStringLiteral("설치가 설치 기록 다음에서 멈추었습니다"), EINTR);
    bool begun = false;
    if (stopped || !moves_.forward(plan, false, error, &begun)) {
        // Whatever the step met, where this run's mark went meanwhile the install is the
        // other run's now.
        if (takenOver(error))
            return false;
        // A staged file that fails its check before anything is made or moved leaves
        // nothing to undo: the journal goes.
        QString endError;
        if (!stopped && !begun && endInstall(plan, JournalDirection::Forwards, &endError))
            return false;
        if (takenOver(error))
            return false;
        if (!endError.isEmpty())
            qCWarning(lcUpdater).noquote() << "ending the install failed; undoing it:" << endError;
        QString undoError;
        if (!rollBack(plan, &undoError)) {
            if (takenOver(error))
                return false;
            qCWarning(lcUpdater).noquote() << "undoing the install failed; the next run goes on with it:" << undoError;
            *error += QStringLiteral("; ") + undoError;
        }
        return false;
    }
    QString endError;
    if (!endInstall(plan, JournalDirection::Forwards, &endError)) {
        // The release is in place; the run that took the folder over ends the install.
        if (takenOver(error))
            return false;
        qCWarning(lcUpdater).noquote() << "the release is in place, but" << endError;
    }
    return true;
}

StagedInstall::Recovery StagedInstall::recover(QString* error)
{
    staging_.forgetOtherRun();
    int probeError = 0;
    switch (staging_.take(&probeError)) {
    case StagingFolder::Found::Missing:
    case StagingFolder::Found::NotAFolder:
        discard();
        return Recovery::Nothing;
    case StagingFolder::Found::Busy:
        // Another run's moves may be under way, or its files be fetched: neither is touched.
        *error = staging_.otherRunText();
        return Recovery::OtherRun;
    case StagingFolder::Found::Foreign:
        // The journal of somebody else's folder is not followed: it could name any file of
        // the program folder to be moved into that folder, or theirs into its place. A
        // folder that shows the owner this user's files get on a drive that maps owners is
        // this user's (stagingfolder.h).
        if (platform::holdsJournal(program_.handle())) {
            *error = staging_.foreignText(probeError);
            return Recovery::Unfinished;
        }
        staging_.leaveForeign(probeError);
        return Recovery::Nothing;
    case StagingFolder::Found::Taken:
        break;
    }
    if (!platform::hasJournal(staging_.handle())) {
        // A run that ended before its moves: its staged files go.
        discard();
        return Recovery::Nothing;
    }
    Plan plan;
    JournalDirection direction = JournalDirection::Forwards;
    if (!journal().read(&plan, &direction, error))
        return Recovery::Damaged;
    if (!staging_.openParts(error))
        return Recovery::Unfinished;
    if (direction == JournalDirection::Undoing) {
        if (moves_.backward(plan, error) && endInstall(plan, JournalDirection::Undoing, error)) {
            *error = QStringLiteral("지난 업데이트를 되돌렸습니다.");
            return Recovery::RolledBack;
        }
        // Where another run took the folder over meanwhile, *error says that.
        takenOver(error);
        return Recovery::Unfinished;
    }
    bool begun = false;
    if (moves_.forward(plan, true, error, &begun)) {
        QString endError;
        if (endInstall(plan, JournalDirection::Forwards, &endError))
            return Recovery::Completed;
        // The release is in place; the run that took the folder over ends the install.
        if (takenOver(error))
            return Recovery::Unfinished;
        qCWarning(lcUpdater).noquote() << "the release is in place, but" << endError;
        return Recovery::Completed;
    }
    if (takenOver(error))
        return Recovery::Unfinished;
    QString undoError;
    if (rollBack(plan, &undoError))
        return Recovery::RolledBack;
    if (!takenOver(error))
        *error += QStringLiteral("; ") + undoError;
    return Recovery::Unfinished;
}

bool StagedInstall::rollBack(const Plan& plan, QString* error)
{
    return !takenOver(error) && journal().startUndo(error) && moves_.backward(plan, error) &&
           endInstall(plan, JournalDirection::Undoing, error);
}

bool StagedInstall::endInstall(const Plan& plan, JournalDirection followed, QString* error)
{
    // The moves last before the journal that could redo or undo them goes.
    moves_.syncFolders(plan);
    if (takenOver(error) || !journal().remove(followed, error))
        return false;
    // The staging folder stays where another run took it over before its removal.
    discard();
    return !takenOver(error);
}

} // namespace updater
