// Putting a new file in the place of a user's file. The new bytes are written in a private
// folder made beside the file, reach the disk, are given the old file's owner, group,
// permissions and access list, and only then take its place, so that:
//   - a failure, a kill or a power cut leaves the old file or the new one whole, never an
//     empty or half-written one, and nothing of the new one but a private folder that a
//     later save into that folder clears once its save is known to be over (savefolders.h);
//     a save that fails or is refused leaves nothing of its own;
//   - the new bytes go into the new file only: it is written through this process's own
//     handle on it, and a library is given a name that reaches only that file
//     (/proc/self/fd/N), so nothing put in the private folder meanwhile, a link to another
//     file least of all, is ever written through or taken for the new file;
//   - on a Linux file system only this user reaches the private folder, so nobody else sees
//     the new bytes before they are the file. A drive that keeps no Unix modes (a USB
//     stick, a Windows drive or share) shows the private folder as open as every folder
//     there: whoever may write the drive may read the new bytes there, or take the folder
//     away, which the save then reports; as they may change or replace the file itself;
//   - who may read or write the file is never changed: the new file shows the owner, group,
//     permission bits and POSIX access list the old one showed, and a file whose rights
//     cannot be kept so, or that the user may not write, is refused and stays as it was. A
//     drive that keeps no Unix owners or modes shows every file alike, so a save there
//     keeps them by itself and a new file gets what every file there gets;
//   - two saves into one folder take turns from the last check to the rename, so a save
//     that asks whether the file is still what it read is never overtaken unsaid (on one
//     computer: the turn is a lock of this computer's, which another computer saving into
//     a shared folder does not see);
//   - a save is said done only when the file in the target's place is the one it wrote:
//     where somebody put another file in the new file's place between the last check and
//     the rename (a drive open to everybody), the rename takes that one, and the save is
//     refused saying so (Kind::Disturbed, placeTaken());
//   - the private folder goes with what this save put there only: the new file while it is
//     still the one written, and a drive's hidden stand-ins for removed open files.
//     Whatever else somebody put in it stays, and the folder with it (logged).
#pragma once

#include <QByteArray>
#include <QString>

#include "core/system/filerights.h"
#include "core/system/replaceerror.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace platform {

// The new contents of target while they are written. The constructor resolves target (a
// link, even one whose file does not exist yet, stands for the file it names), refuses a
// file the user may not write, clears what interrupted saves of this program left in the
// folder, and makes the private folder with the new file in it, owner-only, already given
// target's owner and group (as the file system shows them: on a drive without Unix owners
// the ones every file there shows). Write through write(), or let a library open path() by name
// and write there (it reaches only the new file), or write through descriptor(). commit() puts it in
// target's place: it flushes the file to the disk, gives it target's owner, group,
// permission bits and access list as they are at that moment (a new target: what a file
// made in its folder gets), checks that it shows them and that its name still is the file
// written, and renames it over target, then checks that target is that file, and flushes
// the folder. Until the rename target is
// untouched; a replacement dropped without a commit, or a commit that fails, closes and
// removes the new file and its folder (which stays, with it, where somebody else put
// something there). Every failure throws FileReplaceError.
class FileReplacement {
public:
    explicit FileReplacement(const QString& target);
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    FileReplacement& operator=(FileReplacement&&) = delete;

    // The new file, by a name that reaches only it: this process's own handle on it
    // (/proc/self/fd/N). A library that opens it by name writes into the new file whatever
    // anybody puts in the private folder meanwhile; it cannot put a file of its own in its place.
    const QString& path() const { return path_; }
    // The new file's descriptor, open for reading and writing, for a library that writes
    // through a descriptor and for reading back what was written.
    int descriptor() const { return fd_; }
    const QString& target() const { return target_; } // the file it replaces, links resolved
    // Whether target existed when the replacement began.
    bool targetExisted() const { return existed_; }

    // Appends bytes to the new file. A write past the process's file-size limit fails
    // (EFBIG) instead of ending the program.
    void write(const QByteArray& bytes);
    // unchanged, when given, is asked while no other save into the folder may rename: false
    // refuses the commit (Kind::Changed).
    void commit(const std::function<bool()>& unchanged = {});
    // Refuses (Kind::Disturbed) when the private folder or the new file in it is no longer
    // where this save put it: for a writer whose library failed, to tell why.
    void ensureInPlace();

private:
    void start();
    std::string utf8Path() const;
    [[noreturn]] void fail(const FileReplaceError& error);
    [[noreturn]] void failWithErrno(const std::string& what);
    void makePrivateFolder();
    // Removes the folder name, made by this save and given up before it was its private
    // folder, while it still is the empty folder fd holds (fd -1: it could not be held);
    // where it stays, says why in the log.
    void removeGivenUpFolder(const std::string& name, int fd);
    // Whether the file system keeps the permission bits of the folder fd, just made.
    bool keepsModes(int fd);
    // Closes the new file and removes the private folder with what this save put there.
    void removePrivateFolder();
    // Closes every handle and removes the private folder with what this save put there.
    void release();
    int lockFolder();

    QString target_;
    QString path_;
    std::string folder_;      // target's folder, resolved
    std::string name_;        // target's name in it
    std::string privateName_; // the private folder's name in folder_
    int folderFd_ = -1;
    int privateFd_ = -1;
    int fd_ = -1;
    bool existed_ = false;
    bool committed_ = false;
    // What the file system keeps, learnt from the private folder: not on a drive that
    // shows every file with the owner or the bits it was mounted with.
    KeptRights kept_;
};

// target replaced by a file holding bytes, as FileReplacement does it.
void replaceFile(const QString& target, const QByteArray& bytes);

// Steps of every replacement in this process, for tests that act between them; the
// default does nothing. A test names only the steps it acts at ({.made = ...}); the others
// stay empty.
struct ReplacementSteps {
    // The new file exists in its private folder (real path given), before anything is
    // written to it.
    std::function<void(const QString& privateFolder)> made = {};
    // The file is found unchanged (when the caller asked) and is about to be renamed; the
    // folder's lock is held, so no other save into it can rename meanwhile.
    std::function<void()> checked = {};
    // The new file was last found under its name in the private folder; the rename comes next.
    std::function<void()> renaming = {};
    // Another save holds the folder's lock; told once per wait.
    std::function<void()> waiting = {};
};
// Sets the steps; returns the ones set before.
ReplacementSteps setReplacementSteps(ReplacementSteps steps);

} // namespace platform
