// Why a file could not be written, in words a user follows: the Korean reason for the
// errno a write, a flush or a rename left.
#pragma once

#include <QString>

namespace platform {

// The reason for err (ENOSPC: "디스크 공간이 부족합니다", EDQUOT, EFBIG, EROFS, EIO, a
// permission refused, a folder or name that is not there ...); a reason of its own, with
// the system's number, for anything else. Never empty.
QString writeFailureReason(int err);

} // namespace platform
