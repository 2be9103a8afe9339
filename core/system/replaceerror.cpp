/*
 * Turns a failed replacement into the Korean text a window shows. FileReplaceError carries an
 * errno, a Kind and an owner or group name, and reason() picks one sentence per Kind, falling back
 * to the errno for System. notSavedText() wraps that reason into the full message, with either the
 * place-taken note or, when the file still exists, a line saying it is unchanged, and always ends
 * with the path.
 */
#include "core/system/replaceerror.h"

#include "core/system/writefailure.h"

#include <QFileInfo>

#include <cerrno>

namespace platform {

FileReplaceError::FileReplaceError(const std::string& what, int error, Kind kind, const QString& detail)
    : std::runtime_error(what), error_(error), kind_(kind), detail_(detail)
{
}

FileReplaceError FileReplaceError::placeTakenError(const std::string& what)
{
    // Error 0 and Kind::Disturbed with placeTaken_ set make reason() give the place-taken sentence
    // rather than the removed-folder one.
    FileReplaceError error(what, 0, Kind::Disturbed);
    error.placeTaken_ = true;
    return error;
}

QString FileReplaceError::reason() const
{
    switch (kind_) {
    case Kind::NotAFile:
        return QStringLiteral("같은 이름의 폴더나 특수 파일이 있습니다");
    case Kind::ReadOnly:
        return QStringLiteral("읽기 전용 파일입니다(이 사용자에게 쓰기 권한이 없습니다)");
    case Kind::OwnerNotKept:
        return QStringLiteral("다른 사용자(%1)의 파일이라 소유자를 그대로 두고 바꿀 수 없습니다").arg(detail_);
    case Kind::OwnerNotKeptByDrive:
        return QStringLiteral("이 드라이브는 파일의 소유자를 바꿀 수 없어 다른 사용자(%1)의 파일을 바꿀 수 없습니다").arg(detail_);
    case Kind::GroupNotKept:
        return QStringLiteral("파일의 그룹(%1)에 속하지 않아 그룹을 그대로 두고 바꿀 수 없습니다").arg(detail_);
    case Kind::ModeNotKept:
        return QStringLiteral("파일의 읽기·쓰기 권한을 그대로 둘 수 없습니다");
    case Kind::AclNotKept:
        return QStringLiteral("파일의 접근 권한 목록(ACL)을 그대로 둘 수 없습니다");
    case Kind::PrivateFolder:
        return QStringLiteral("파일 옆에 저장에 쓸 임시 폴더를 만들 수 없습니다");
    case Kind::Busy:
        return QStringLiteral("다른 창이나 프로그램이 같은 폴더에 저장하고 있습니다. 잠시 뒤에 다시 저장하세요");
    case Kind::Changed:
        return QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바꾸었습니다");
    case Kind::Disturbed:
        if (placeTaken_)
            return QStringLiteral("저장하는 사이에 다른 파일이 새 파일의 자리를 차지했습니다");
        return QStringLiteral("저장하는 사이에 다른 컴퓨터나 프로그램이 저장에 쓰던 임시 폴더를 지우거나 바꾸었습니다");
    // System has no sentence of its own, so it leaves the switch and is worded from its errno
    // below.
    case Kind::System:
        break;
    }
    // Both permission errnos get the one folder-permission sentence; any other errno goes to
    // writeFailureReason().
    if (error_ == EACCES || error_ == EPERM)
        return QStringLiteral("폴더에 쓸 권한이 없습니다");
    return writeFailureReason(error_);
}

QString placeTakenNote()
{
    return QStringLiteral("파일 자리에는 이 프로그램이 쓰지 않은 파일이 놓였습니다. 내용을 확인한 뒤 다시 저장하세요.");
}

namespace {

// Why a save of path failed, and a sentence on what the file is now (none: there is none).
QString notSaved(const QString& reason, const QString& fileNow, const QString& path)
{
    // reason comes without a full stop, so one is added here; the message is that line, then
    // fileNow when not empty, then the path.
    QString text = QStringLiteral("파일을 저장하지 못했습니다: %1.").arg(reason);
    if (!fileNow.isEmpty())
        text += QLatin1Char('\n') + fileNow;
    return text + QStringLiteral("\n파일: ") + path;
}

} // namespace

QString notSavedText(const FileReplaceError& error, const QString& path)
{
    if (error.placeTaken())
        return notSaved(error.reason(), placeTakenNote(), path);
    return notSavedText(error.reason(), path);
}

QString notSavedText(const QString& reason, const QString& path)
{
    // The unchanged sentence depends on the path existing when this runs: a failed save of a file
    // that never existed gets only the reason and the path.
    return notSaved(reason, QFileInfo::exists(path) ? QStringLiteral("파일은 바뀌지 않았습니다.") : QString(), path);
}

} // namespace platform
