/*
 * Passes each byte written through writeFully to the descriptor and into the SHA-256 hash, and
 * keeps the first failure as the device's error string. The constructor opens the device only for
 * a valid descriptor, so a writer made without one stays closed and carries the open error;
 * finish() then syncs, sets the mode and closes, in that order.
 */
#include "updater/stagedfilewriter.h"

#include "core/system/filewrite.h"
#include "core/system/writefailure.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

StagedFileWriter::StagedFileWriter(int fd, int openError) : fd_(fd), hash_(QCryptographicHash::Sha256)
{
    if (fd_ < 0)
        failed(QStringLiteral("파일을 만들 수 없습니다"), openError);
    else
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

StagedFileWriter::~StagedFileWriter()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool StagedFileWriter::finish(mode_t mode)
{
    if (!ok())
        return false;
    if (::fsync(fd_) != 0)
        return failed(QStringLiteral("디스크에 기록하지 못했습니다(fsync)"), errno);
    if (::fchmod(fd_, mode) != 0)
        return failed(QStringLiteral("파일 권한을 바꿀 수 없습니다"), errno);
    // The descriptor is cleared before close, so the destructor never closes it a second time,
    // even where close fails.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        return failed(QStringLiteral("파일을 닫을 수 없습니다"), errno);
    return true;
}

qint64 StagedFileWriter::writeData(const char* data, qint64 len)
{
    // After any failure, nothing more reaches the file or the hash.
    if (!ok())
        return -1;
    // A write past the file-size limit fails with EFBIG instead of ending the updater.
    const platform::WriteOutcome outcome = platform::writeFully(fd_, data, std::size_t(len));
    const qint64 done = qint64(outcome.written);
    // Only the bytes that reached the file are hashed, so digest() matches the disk after a short
    // write.
    hash_.addData(QByteArrayView(data, done));
    if (outcome.error != 0)
        failed(QString(), outcome.error);
    written_ += done;
    return done;
}

bool StagedFileWriter::failed(const QString& what, int err)
{
    // Only the first failure is kept; a later one returns false without replacing it.
    if (!failure_.isEmpty())
        return false;
    QString why;
    if (err != 0)
        why = QStringLiteral("%1 (%2)").arg(platform::writeFailureReason(err), QString::fromLocal8Bit(std::strerror(err)));
    // For example, "X" with an errno gives "X: reason (strerror)", and an empty `what` leaves only
    // that reason.
    failure_ = what.isEmpty() ? why : why.isEmpty() ? what : what + QStringLiteral(": ") + why;
    setErrorString(failure_);
    return false;
}

} // namespace updater
