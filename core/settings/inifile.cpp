#include "core/settings/inifile.h"

#include "core/system/descriptors.h"
#include "core/system/filewrite.h"
#include "core/system/plainfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The copy of the text, in memory; -1 with error set where it could not be made.
int copyInMemory(const QByteArray& text, int* error)
{
    const int fd = ::memfd_create("copyprobe-settings", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    *error = writeFully(fd, text.constData(), std::size_t(text.size())).error;
    // QSettings keeps what it read under the name it read it by, and reads again only a
    // file whose size or time of change differ from what it kept. Every copy is named
    // /proc/self/fd/N, N coming back once a copy is closed: each copy gets a time of
    // change that no earlier one had, or a copy of the same size would show the settings
    // of another.
    static std::atomic<time_t> stamp{1};
    const timespec times[2] = {{0, UTIME_OMIT}, {stamp++, 0}};
    if (!*error && ::futimens(fd, times) != 0)
        *error = errno;
    if (*error) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

IniFile::IniFile(const QString& path, const QLoggingCategory& (*category)())
    : path_(QFileInfo(path).absoluteFilePath())
{
    QString name;
    QFile file;
    if (openPlainFile(file, path, &error_)) {
        const QByteArray text = file.readAll();
        if (file.error() != QFileDevice::NoError)
            error_ = EIO;
        else
            copy_ = copyInMemory(text, &error_);
        if (copy_ >= 0) {
            name = QFile::decodeName(QByteArray::fromStdString(pathThroughHandle(copy_)));
            if (name.isEmpty())
                error_ = ENOSYS;   // /proc does not show this process's files
        }
    }
    // Named nothing, the settings read nothing and every value keeps its default.
    settings_ = std::make_unique<QSettings>(error_ ? QString() : name, QSettings::IniFormat);
    if (error_ && error_ != ENOENT)
        qCWarning(category).noquote()
            << "settings not read, the defaults apply:" << path_
            << (error_ == ENOSYS ? QStringLiteral("/proc is not there") : plainFileErrorText(error_));
}

QString IniFile::notReadText() const { return settingsNotReadText(path_, error_); }

QString settingsNotReadText(const QString& path, int error)
{
    if (error == 0 || error == ENOENT)
        return {};
    QString why;
    switch (error) {
    case kNotAPlainFile: why = QStringLiteral("일반 파일이 아닙니다"); break;
    case EWOULDBLOCK: why = QStringLiteral("다른 프로그램(파일 공유 서버)이 파일을 잡고 놓지 않습니다"); break;
    case EACCES:
    case EPERM: why = QStringLiteral("읽을 권한이 없습니다"); break;
    case ENOSYS: why = QStringLiteral("/proc를 쓸 수 없습니다"); break;
    default: why = plainFileErrorText(error); break;
    }
    return QStringLiteral("설정 파일을 읽을 수 없습니다: %1.\n파일: %2").arg(why, path);
}

IniFile::~IniFile()
{
    settings_.reset();   // before its copy goes: the settings name the copy's handle
    if (copy_ >= 0)
        ::close(copy_);
}

} // namespace platform
