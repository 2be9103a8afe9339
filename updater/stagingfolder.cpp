#include "updater/stagingfolder.h"

#include "core/system/logging.h"
#include "core/system/descriptors.h"
#include "core/system/savefolders.h"
#include "core/system/waitingcopy.h"
#include "updater/installjournal.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace updater {
namespace {

// The names inside the staging folder.
const QByteArray kNew = "new";
const QByteArray kOld = "old";
// The file a folder of the staging folder shows its owner through where it shows somebody
// else (platform::isOwnNewFolder); made and removed at once.
const QByteArray kOwnerProbe = "owner.probe";
// What the mark of the run that made or took over the staging folder is called: this, then
// the run's mark (platform::runMark()).
const QByteArray kRunMarkPrefix = "run-";

QString foreignFolder(const QString& path)
{
    return QStringLiteral("업데이트 폴더 %1이(가) 다른 사용자의 것이어서 쓰지 않고 그대로 둡니다").arg(path);
}

// A folder the install made that the drive shows as somebody else's, removed again.
QString refusedFolder(const QString& path, uid_t owner)
{
    return QStringLiteral("업데이트 폴더 %1을(를) 만들었지만 이 드라이브가 그 폴더를 다른 사용자(사용자 번호 %2)의 것으로 "
                          "보여 주어 쓰지 않고 지웠습니다")
        .arg(path)
        .arg(owner);
}

// Whether a file of new/ or old/ may have this name: a move's number, the name its copy
// is written under until it is whole, or the owner probe.
bool isStagedName(const std::string& name)
{
    if (name == kOwnerProbe.toStdString())
        return true;
    const std::string_view suffix = kCopyPartSuffix;
    const std::string number = name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
    return !number.empty() && number.size() <= 7 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether an entry of the staging folder may have this name as the mark of a run.
bool isRunMarkName(const std::string& name)
{
    return name.starts_with(kRunMarkPrefix.toStdString()) &&
           platform::readRunMark(name.substr(std::size_t(kRunMarkPrefix.size()))).present;
}

using platform::hasJournal;

// The later of two times.
timespec later(const timespec& a, const timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec) ? a : b;
}

// The latest change what a run writes in the staging folder that `staging` holds shows: its
// journal, new/ and old/ and what they hold (while a run fetches or moves files, they keep
// changing). Marks are left out, and so is the staging folder itself, which a mark made or
// removed changes.
timespec latestWrite(int staging)
{
    timespec latest {};
    const auto raise = [&](int dir, const char* name) {
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            latest = later(latest, st.st_mtim);
    };
    for (const QByteArray& name : {InstallJournal::kName, InstallJournal::kUndoName, InstallJournal::kPartName})
        raise(staging, name.constData());
    for (const QByteArray& name : {kNew, kOld}) {
        raise(staging, name.constData());
        const Descriptor folder(::openat(staging, name.constData(), kFolderFlags | O_NONBLOCK));
        if (folder)
            for (const std::string& entry : platform::namesIn(folder.get()))
                raise(folder.get(), entry.c_str());
    }
    return latest;
}

// The marks of runs in the staging folder that `staging` holds (plain files of a mark's
// name), but for `mine`.
std::vector<std::string> otherMarksIn(int staging, const QByteArray& mine)
{
    std::vector<std::string> marks;
    for (const std::string& name : platform::namesIn(staging))
        if (isRunMarkName(name) && name != mine.toStdString() &&
            nodeAt(staging, QByteArray::fromStdString(name)) == Node::File)
            marks.push_back(name);
    return marks;
}

} // namespace

StagingFolder::StagingFolder(const ProgramFolder& program)
    : program_(program), path_(program.path() + kStagingFolder)
{
}

QByteArray StagingFolder::fileName(int index) { return QByteArray::number(index); }

QString StagingFolder::stagedFile(int index) const { return path_ + QStringLiteral("/new/") + QString::number(index); }

int StagingFolder::createStagedFile(int index)
{
    if (!newFolder_) {
        errno = ENOENT;
        return -1;
    }
    return ::openat(newFolder_.get(), fileName(index).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

// Where a drive numbers its files anew (programfolder.h), a file is told by its inode
// number only while it is held: the file staged is told by what it holds. A file of this
// user's with no second name is one made in the staging folder, never one that was there
// before (a hard link to a file of this user's elsewhere), and one that holds what the
// journal names is as good as the file fetched.
Descriptor StagingFolder::checkedStagedFile(int index, qint64 size, const QByteArray& sha256) const
{
    Descriptor fd = openPlainFile(newFolder_.get(), fileName(index));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !isOurs(st) || st.st_nlink != 1 || !hasContents(fd.get(), size, sha256))) {
        fd.reset();
        errno = EEXIST;
    }
    return fd;
}

Descriptor StagingFolder::openStagedFile(int index, qint64 size, const QByteArray& sha256, int* error) const
{
    Descriptor fd = checkedStagedFile(index, size, sha256);
    // Read from its start, as opened.
    if (fd && ::lseek(fd.get(), 0, SEEK_SET) != 0)
        fd.reset();
    if (!fd)
        *error = errno;
    return fd;
}

bool StagingFolder::isOurs(const struct stat& st) const
{
    // This user's, or on a drive that keeps no owners, the one it was mounted for, as the
    // program folder shows it; or, on a drive that maps owners, the owner this user's new
    // files were seen to show.
    return platform::isOwnInFolder(program_.handle(), st) ||
           (mappedOwner_ && st.st_dev == mappedOwner_->first && st.st_uid == mappedOwner_->second);
}

bool StagingFolder::isOwnFile(const struct stat& st) const
{
    program_.open(nullptr);
    return isOurs(st);
}

bool StagingFolder::ownsFolder(int folder, const QString& path, int* error)
{
    *error = 0;
    struct stat st {};
    if (folder < 0 || ::fstat(folder, &st) != 0) {
        *error = folder < 0 ? ENOENT : errno;
        return false;
    }
    if (isOurs(st))
        return true;
    // On a drive where this user's new files were seen to show somebody else, a folder that
    // shows neither is another user's: nothing in it is touched, no probe made.
    if (mappedOwner_ && mappedOwner_->first == st.st_dev)
        return false;
    // A probe that a run ended between making and removing it left would be taken for
    // somebody else's file: it goes before the probe is made anew. The probe is made empty,
    // so only an empty plain file of that name goes; anything else there stays (the probe
    // then cannot tell, and the folder counts as somebody else's).
    if (nodeAt(folder, kOwnerProbe) != Node::Missing) {
        const int err = removeIf(folder, kOwnerProbe,
                                 [](const struct stat& probe) { return S_ISREG(probe.st_mode) && probe.st_size == 0; });
        if (err == 0)
            qCInfo(lcUpdater).noquote() << "removed the owner probe an earlier run left in" << path;
        else if (err == EEXIST)
            qCWarning(lcUpdater).noquote() << "left a file that is no owner probe under its name in" << path;
        else if (err != ENOENT)
            qCWarning(lcUpdater).noquote() << "could not remove the owner probe an earlier run left in" << path
                                           << errnoText(err);
    }
    if (!platform::isOwnNewFolder(folder, kOwnerProbe.constData(), nullptr, error))
        return false;
    mappedOwner_.emplace(st.st_dev, st.st_uid);
    qCInfo(lcUpdater).noquote() << QStringLiteral("this drive shows the files this user makes as user %1's; "
                                                  "those count as this user's in %2")
                                       .arg(st.st_uid)
                                       .arg(path);
    return true;
}

bool StagingFolder::makeFolder(int dir, const QByteArray& name, const QString& path, Descriptor* folder,
                               bool* isPrivate, QString* error)
{
    if (::mkdirat(dir, name.constData(), 0700) != 0) {
        *error = withErrno(path, errno);
        return false;
    }
    if (afterFolderMade_)
        afterFolderMade_(path);
    folder->reset(::openat(dir, name.constData(), kFolderFlags));
    struct stat st {};
    if (!*folder || ::fstat(folder->get(), &st) != 0) {
        *error = withErrno(path, errno);
        folder->reset();
        return false;
    }
    int probeError = 0;
    if (!ownsFolder(folder->get(), path, &probeError)) {
        // The folder held shows somebody else and a file made in it does not show that the
        // drive maps owners (or could not be made). Made just now, it is empty: it goes
        // while its name still is the folder held, and a later start does not find it in
        // the way. Somebody else's folder put in its place meanwhile stays as it is.
        const bool held = platform::sameEntry(dir, name.constData(), folder->get());
        const bool removed = held && ::unlinkat(dir, name.constData(), AT_REMOVEDIR) == 0;
        if (held && !removed) {
            const int err = errno;
            qCWarning(lcUpdater).noquote() << "could not remove the refused staging folder" << path << errnoText(err);
        }
        *error = removed ? refusedFolder(path, st.st_uid) : foreignFolder(path);
        if (probeError != 0)
            *error = withErrno(*error, probeError);
        folder->reset();
        return false;
    }
    // The mode given to mkdir once more, and then what the file system shows: on one that
    // keeps modes nobody else may enter the folder; on a drive that keeps none it shows
    // what it shows every folder.
    const int chmodError = ::fchmod(folder->get(), 0700) == 0 ? 0 : errno;
    *isPrivate = ::fstat(folder->get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (!*isPrivate && chmodError != 0)
        qCInfo(lcUpdater).noquote() << "the file system refused the mode of" << path << errnoText(chmodError);
    return true;
}

bool StagingFolder::make(QString* error)
{
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (const Node n = nodeAt(program_.handle(), name); n != Node::Missing) {
        if (otherRun_ != OtherRun::None)
            *error = otherRunText();
        else if (n != Node::Folder)
            *error = QStringLiteral("업데이트 폴더를 만들 수 없습니다: %1 자리에 폴더가 아닌 것이 있습니다. 이것을 프로그램 폴더 "
                                    "밖으로 옮기면 다음 실행에서 업데이트합니다.")
                         .arg(path_);
        else
            *error = QStringLiteral("지난 업데이트가 끝나지 않았습니다: %1").arg(path_);
        return false;
    }
    // Held from here on: every step acts in these folders, whatever is put under their names.
    bool isPrivate = true, newPrivate = true, oldPrivate = true;
    if (!makeFolder(program_.handle(), name, path_, &folder_, &isPrivate, error))
        return false;
    // The mark first: from here on another run leaves the folder alone.
    if (!claim()) {
        *error = otherRunText();
        letGo();
        return false;
    }
    if (!makeFolder(folder_.get(), kNew, path_ + QStringLiteral("/new"), &newFolder_, &newPrivate, error) ||
        !makeFolder(folder_.get(), kOld, path_ + QStringLiteral("/old"), &oldFolder_, &oldPrivate, error)) {
        discard();
        return false;
    }
    if (!isPrivate || !newPrivate || !oldPrivate)
        qCWarning(lcUpdater).noquote() << "the staging folder cannot be made private here (the file system shows it "
                                          "open to other users); its files are checked before each use:"
                                       << path_;
    return true;
}

bool StagingFolder::openParts(QString* error)
{
    const auto open = [&](const QByteArray& name, Descriptor* into) {
        const QString path = path_ + u'/' + QString::fromLatin1(name);
        into->reset(folder_ ? ::openat(folder_.get(), name.constData(), kFolderFlags) : (errno = ENOENT, -1));
        struct stat st {};
        if (!*into || ::fstat(into->get(), &st) != 0) {
            *error = withErrno(QStringLiteral("업데이트 폴더가 바뀌었습니다: %1").arg(path), errno);
            return false;
        }
        if (!isOurs(st)) {
            *error = foreignFolder(path);
            return false;
        }
        return true;
    };
    if (open(kNew, &newFolder_) && open(kOld, &oldFolder_))
        return true;
    newFolder_.reset();
    oldFolder_.reset();
    return false;
}

void StagingFolder::letGo()
{
    // The renewals end before the mark goes, and the folder is let go: nothing renews a mark
    // that is not there, or one in a folder this run no longer holds.
    renewer_.stop();
    if (!lost_ && !runMark_.isEmpty() && folder_ && ::unlinkat(folder_.get(), runMark_.constData(), 0) != 0 &&
        errno != ENOENT)
        qCWarning(lcUpdater).noquote() << "could not take this run's mark out of the staging folder" << path_
                                       << errnoText(errno);
    runMark_.clear();
    oldFolder_.reset();
    newFolder_.reset();
    folder_.reset();
}

StagingFolder::Found StagingFolder::take(int* probeError)
{
    *probeError = 0;
    if (folder_)
        return Found::Taken;
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (!program_.open(nullptr))
        return Found::Missing;
    const Node n = nodeAt(program_.handle(), name);
    if (n == Node::Missing)
        return Found::Missing;
    if (n != Node::Folder)
        return Found::NotAFolder;
    folder_.reset(::openat(program_.handle(), name.constData(), kFolderFlags));
    if (!folder_) {
        const int err = errno;
        if (err == ENOENT)
            return Found::Missing;
        if (err == ENOTDIR || err == ELOOP)
            return Found::NotAFolder;
        *probeError = err;   // a folder this user may not open
        return Found::Foreign;
    }
    if (!ownsFolder(folder_.get(), path_, probeError)) {
        letGo();
        return Found::Foreign;
    }
    if (!claim()) {
        letGo();
        return Found::Busy;
    }
    return Found::Taken;
}

bool StagingFolder::claim()
{
    const int staging = folder_.get();
    const std::string ours = platform::runMark();
    const QByteArray mine = ours.empty() ? QByteArray() : kRunMarkPrefix + QByteArray::fromStdString(ours);
    // One look at another run's mark: its own time and the latest of what runs write here,
    // each a sign of its own (runmarks.h). A mark gone meanwhile shows none.
    const auto look = [&](const std::string& mark, const timespec& written) {
        struct stat st {};
        RunWatch::Signs signs{{}, written};
        if (::fstatat(staging, mark.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            signs.mark = st.st_mtim;
        return watch_.judge(mark.substr(std::size_t(kRunMarkPrefix.size())), signs);
    };
    const auto standAside = [&](const std::string& mark, const RunWatch::Verdict& seen) {
        otherRun_ = hasJournal(staging) ? OtherRun::Installing : OtherRun::Staging;
        otherRunSeen_ = {otherRun_, seen.origin, seen.showsLife, seen.overIn};
        otherMark_ = mark;
        // A start that waits for that run looks again every second: the run is logged only
        // where the look before saw it otherwise (see forgetOtherRun).
        if (mark == markBefore_ && otherRun_ == seenBefore_.state && seen.origin == seenBefore_.origin &&
            seen.showsLife == seenBefore_.showsLife)
            return false;
        qCWarning(lcUpdater).noquote() << "another run that is still going holds the staging folder; left as it is:"
                                       << path_ << QString::fromStdString(mark)
                                       << (otherRun_ == OtherRun::Installing ? "(with its journal)" : "(no journal)")
                                       << (seen.showsLife ? "shows life" : "shows no life yet")
                                       << QStringLiteral("(over in %1 ms unless it does)").arg(seen.overIn.count());
        return false;
    };
    // A look first, which changes nothing where another run is at work.
    const std::vector<std::string> seen = otherMarksIn(staging, mine);
    const timespec written = latestWrite(staging);
    for (const std::string& mark : seen)
        if (const RunWatch::Verdict v = look(mark, written); !v.over)
            return standAside(mark, v);
    if (mine.isEmpty()) {
        qCWarning(lcUpdater).noquote() << "this run cannot tell its own mark; the staging folder stays unmarked:" << path_;
        return true;
    }
    // The mark, made now (or, made by this process before, touched now, where the drive
    // lets it: else its time is earlier, which makes no other run look older): the time it
    // shows is the drive's clock.
    Descriptor mark(::openat(staging, mine.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st {};
    int err = mark ? 0 : errno;
    if (mark)
        ::futimens(mark.get(), nullptr);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (mark && ::fstat(mark.get(), &st) != 0)
        err = errno;
    else if (mark && !S_ISREG(st.st_mode))
        err = EEXIST;   // something else stands under this run's name: not this run's to use
    if (err != 0) {
        qCWarning(lcUpdater).noquote() << "could not mark the staging folder as this run's; it stays unmarked:" << path_
                                       << errnoText(err);
        return true;
    }
    mark.reset();
    watch_.learnDriveClock(st.st_mtim, now);
    runMark_ = mine;
    // A look again: of two runs that mark the folder at once, at least one sees the other's;
    // and a run that showed life meanwhile is going after all.
    const std::vector<std::string> marks = otherMarksIn(staging, mine);
    const timespec writtenSince = latestWrite(staging);
    for (const std::string& other : marks) {
        const RunWatch::Verdict v = look(other, writtenSince);
        if (std::find(seen.begin(), seen.end(), other) == seen.end() || !v.over) {
            if (::unlinkat(staging, mine.constData(), 0) != 0)
                qCWarning(lcUpdater).noquote() << "could not take this run's mark out of the staging folder" << path_
                                               << errnoText(errno);
            runMark_.clear();
            return standAside(other, v);
        }
    }
    for (const std::string& over : marks) {
        if (::unlinkat(staging, over.c_str(), 0) == 0)
            qCInfo(lcUpdater).noquote() << "removed the mark of a run that is over from" << path_
                                        << QString::fromStdString(over);
    }
    renewer_.start(staging, mine, timings_.renewEvery);
    return true;
}

bool StagingFolder::stillMarked(QString* error)
{
    if (!lost_ && !runMark_.isEmpty() &&
        (renewer_.lost() || nodeAt(folder_.get(), runMark_) != Node::File)) {
        lost_ = true;
        qCWarning(lcUpdater).noquote() << "this run's mark is gone from the staging folder; another run has taken it "
                                          "over, and this one stops without undoing anything:"
                                       << path_;
    }
    if (lost_)
        *error = QStringLiteral("이 업데이트 프로그램이 멈춰 있던 사이에 다른 업데이트 프로그램이 업데이트 폴더 %1의 설치를 "
                                "넘겨받았습니다. 이 프로그램은 아무것도 되돌리지 않고 여기서 멈춥니다. 그 설치가 끝난 뒤 "
                                "프로그램을 다시 시작하세요.")
                     .arg(path_);
    return !lost_;
}

void StagingFolder::setRunTimings(const RunTimings& timings)
{
    timings_ = timings;
    watch_.setTimings(timings);
}

void StagingFolder::forgetOtherRun()
{
    seenBefore_ = otherRunSeen_;
    markBefore_ = std::exchange(otherMark_, {});
    otherRun_ = OtherRun::None;
    otherRunSeen_ = {};
}

QString StagingFolder::foreignText(int probeError) const
{
    return probeError != 0 ? withErrno(foreignFolder(path_), probeError) : foreignFolder(path_);
}

QString StagingFolder::otherRunText() const
{
    return QStringLiteral("다른 업데이트 프로그램이 업데이트 폴더 %1을(를) 쓰고 있어 그대로 둡니다").arg(path_);
}

void StagingFolder::leaveForeign(int probeError) const
{
    qCWarning(lcUpdater).noquote() << "the staging folder is another user's; left as it is:" << path_
                                   << (probeError != 0 ? errnoText(probeError) : QString());
}

void StagingFolder::discard()
{
    newFolder_.reset();
    oldFolder_.reset();
    // The run that took the folder over finishes or removes it.
    QString lost;
    if (lost_ || (folder_ && !stillMarked(&lost))) {
        letGo();
        return;
    }
    // The staging folder this run made or took over, as it was opened; else what stands
    // under its name.
    const QByteArray name = QFile::encodeName(kStagingFolder);
    int probeError = 0;
    switch (take(&probeError)) {
    case Found::Missing:
        return;
    case Found::NotAFolder:
        // A link in its place goes, only the name, never what it names. Anything else is
        // not this program's to remove.
        if (const Node n = nodeAt(program_.handle(), name); n == Node::Link) {
            const int err = removeIf(
                program_.handle(), name, [](const struct stat& st) { return S_ISLNK(st.st_mode); }, beforeRemoval_);
            if (err == EEXIST)
                qCWarning(lcUpdater).noquote() << "left what was put at the staging folder's name in place of a link:"
                                               << path_;
            else if (err != 0 && err != ENOENT)
                qCWarning(lcUpdater).noquote() << "could not remove" << path_ << errnoText(err);
        } else if (n != Node::Missing) {
            qCWarning(lcUpdater).noquote() << "left what stands at the staging folder's name as it is; it is not a folder:"
                                           << path_;
        }
        return;
    case Found::Foreign:
        leaveForeign(probeError);
        return;
    case Found::Busy:
        return;   // logged
    case Found::Taken:
        break;
    }
    if (hasJournal(folder_.get())) {
        qCWarning(lcUpdater).noquote() << "the staging folder holds an unfinished install; kept for the next run:"
                                       << path_;
        letGo();
        return;
    }
    remove();
    letGo();
}

void StagingFolder::remove()
{
    renewer_.stop();   // this run's mark goes with the rest
    const int staging = folder_.get();
    const auto leave = [&](const std::string& why) {
        qCWarning(lcUpdater).noquote() << "left the staging folder as it is; it holds what no install puts there:"
                                       << path_ << QString::fromStdString(why);
    };
    // What it holds, checked: only these names go.
    struct Checked {
        std::string name;
        Descriptor folder;
        std::vector<std::string> files;
    };
    std::vector<Checked> folders;
    std::vector<std::string> files;
    for (const std::string& entry : platform::namesIn(staging)) {
        const QByteArray bytes = QByteArray::fromStdString(entry);
        if (bytes == kNew || bytes == kOld) {
            Descriptor folder(::openat(staging, entry.c_str(), kFolderFlags));
            if (!folder)
                return leave(entry);
            std::vector<std::string> inside = platform::namesIn(folder.get());
            for (const std::string& file : inside)
                if (!isStagedName(file) || nodeAt(folder.get(), QByteArray::fromStdString(file)) == Node::Folder)
                    return leave(entry + '/' + file);
            folders.push_back({entry, std::move(folder), std::move(inside)});
        } else if ((bytes == InstallJournal::kName || bytes == InstallJournal::kUndoName ||
                    bytes == InstallJournal::kPartName || bytes == kOwnerProbe || isRunMarkName(entry)) &&
                   nodeAt(staging, bytes) != Node::Folder) {
            files.push_back(entry);
        } else {
            return leave(entry);
        }
    }
    if (beforeRemoval_)
        beforeRemoval_();
    // A run that took the folder over meanwhile keeps it, with all it holds (logged).
    if (QString lost; !stillMarked(&lost))
        return;
    // A name put there after the check stays, and the folder that holds it with it.
    for (const Checked& folder : folders) {
        for (const std::string& file : folder.files)
            ::unlinkat(folder.folder.get(), file.c_str(), 0);
        if (platform::sameEntry(staging, folder.name.c_str(), folder.folder.get()) &&
            ::unlinkat(staging, folder.name.c_str(), AT_REMOVEDIR) != 0)
            qCWarning(lcUpdater).noquote() << "could not remove" << path_ + u'/' + QString::fromStdString(folder.name)
                                           << errnoText(errno);
    }
    for (const std::string& file : files)
        ::unlinkat(staging, file.c_str(), 0);
    runMark_.clear();
    const QByteArray name = QFile::encodeName(kStagingFolder);
    if (!platform::sameEntry(program_.handle(), name.constData(), staging)) {
        qCWarning(lcUpdater).noquote() << "the staging folder was moved away; what stands in its place stays:" << path_;
        return;
    }
    if (::unlinkat(program_.handle(), name.constData(), AT_REMOVEDIR) != 0)
        qCWarning(lcUpdater).noquote() << "could not remove the staging folder" << path_ << errnoText(errno);
}

} // namespace updater
