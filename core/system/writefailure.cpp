/*
 * Turns an errno value into a short Korean reason a user can read: each listed error has fixed
 * text, and any other value gets a general write error naming its number.
 */
#include "core/system/writefailure.h"

#include <cerrno>

namespace platform {

QString writeFailureReason(int err)
{
    switch (err) {
    case ENOSPC:
        return QStringLiteral("디스크 공간이 부족합니다");
    case EDQUOT:
        return QStringLiteral("디스크 할당량을 넘었습니다");
    case EFBIG:
        return QStringLiteral("파일 크기 제한을 넘었습니다");
    case EROFS:
        return QStringLiteral("읽기 전용 파일 시스템입니다");
    case EIO:
        return QStringLiteral("디스크 입출력 오류입니다");
    case EACCES:
    case EPERM:
        return QStringLiteral("권한이 없습니다");
    // A missing path part and a path part that is not a folder both read as a missing folder.
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("폴더가 없습니다");
    case ENAMETOOLONG:
        return QStringLiteral("파일 이름이 너무 깁니다");
    case EISDIR:
        return QStringLiteral("같은 이름의 폴더가 있습니다");
    case ELOOP:
        return QStringLiteral("바로 가기(링크)가 너무 여러 번 이어집니다");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("열린 파일이 너무 많습니다");
    case ENOMEM:
        return QStringLiteral("메모리가 부족합니다");
    // Any unlisted value, including 0 or a negative one, gets err's decimal number in the text, so
    // the result is never empty.
    default:
        return QStringLiteral("쓰기 오류(시스템 오류 %1)").arg(err);
    }
}

} // namespace platform
