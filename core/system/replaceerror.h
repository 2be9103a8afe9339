// A save of a user's file that failed or was refused, and the Korean sentences a window
// shows for it.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace platform {

// A replacement that failed or was refused; the file it was to replace is as it was and
// nothing of the new one is left, but where placeTaken(): something else was put in the
// new file's place just before its rename, which then put that in the file's place. what()
// is for the log; reason() says why in Korean.
class FileReplaceError : public std::runtime_error {
public:
    enum class Kind {
        System,       // a call failed: error() holds its errno (EFBIG: the file-size limit)
        NotAFile,     // a folder or a special file stands under the name
        ReadOnly,     // the user may not write the file
        OwnerNotKept, // the new file could not be given the old one's owner
        OwnerNotKeptByDrive, // ... because the drive keeps no owners it is given
        GroupNotKept, // ... its group
        ModeNotKept,  // ... its permission bits
        AclNotKept,   // ... its access list
        PrivateFolder, // no folder of this user's could be made beside the file
        Busy,         // another save into the folder did not finish in time
        Changed,      // the caller's check found the file changed since it was read
        Disturbed,    // the private folder or the new file in it was taken away meanwhile
    };

    FileReplaceError(const std::string& what, int error, Kind kind = Kind::System, const QString& detail = {});
    // A Disturbed one whose rename put another file in the place of the file.
    static FileReplaceError placeTakenError(const std::string& what);
    int error() const { return error_; }
    Kind kind() const { return kind_; }
    // Whether the file was replaced by another file than the one this save wrote.
    bool placeTaken() const { return placeTaken_; }
    // Why, in Korean, without a full stop: "읽기 전용 파일입니다", "디스크 공간이 부족합니다", ...
    QString reason() const;

private:
    int error_;
    Kind kind_;
    QString detail_; // the owner's or the group's name
    bool placeTaken_ = false;
};

// What a window says of a file whose place another file took as it was saved (Korean,
// full sentences), where it would otherwise say the file is as it was.
QString placeTakenNote();

// The Korean sentences a window shows for a save of path that failed: why, and that the
// file is as it was (when there was one), or where its place was taken what it is now.
QString notSavedText(const FileReplaceError& error, const QString& path);
// The same for a reason of the caller's own (Korean, without a full stop).
QString notSavedText(const QString& reason, const QString& path);

} // namespace platform
