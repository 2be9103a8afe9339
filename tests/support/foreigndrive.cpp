/*
 * Mounts the drives described by ForeignDrive. The constructor first checks that it runs as the
 * administrator, that /dev/fuse can be used and that the test folder can be reached. It then
 * builds an image or a served folder and mounts it through run(), which leaves in whyNot_ the
 * reason a step failed. For shares the bindfs options are kept in shareArguments_, so
 * mountSecondComputer can mount the same served folder again with the same options. The destructor
 * undoes in reverse order: second mount, first mount, then any loop device.
 */
#include "foreigndrive.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Fallback search folders, used when the program is not found on the PATH of the test run.
const QStringList kSystemPaths = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                                  QStringLiteral("/bin")};

QString findProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    // The PATH is searched first. The system folders are tried only when that finds nothing, and
    // the result is empty when neither has the program.
    return found.isEmpty() ? QStandardPaths::findExecutable(name, kSystemPaths) : found;
}

} // namespace

// Readable name of each kind, for test messages. "?" is returned only for a value outside the
// enum.
const char* ForeignDrive::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::UsbStick:
        return "a USB stick (exFAT)";
    case Kind::WindowsDrive:
        return "a Windows drive (NTFS)";
    case Kind::WindowsShare:
        return "a Windows share (bindfs)";
    case Kind::ShareKeepingOwners:
        return "a share that keeps its owners (bindfs)";
    case Kind::ShareSquashingRoot:
        return "a share that shows root's new files as nobody's (bindfs)";
    }
    return "?";
}

bool ForeignDrive::run(const QString& program, const QStringList& arguments, QString* output)
{
    const QString path = findProgram(program);
    if (path.isEmpty()) {
        whyNot_ = program + QStringLiteral(" is not installed");
        return false;
    }
    QProcess process;
    process.start(path, arguments);
    // Waits up to 60000 ms, one minute. On a time-out the process is killed and the call counts as
    // a failure.
    const bool ended = process.waitForFinished(60000);
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!ended)
            process.kill();
        // The failure reason is the command line followed by what the program wrote, standard
        // error first and then standard output.
        whyNot_ = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
                  + QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput()).trimmed();
        return false;
    }
    // Output is read only on success, trimmed. For losetup --show this is the loop device path.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

ForeignDrive::ForeignDrive(Kind kind, uid_t uid, gid_t gid, int sizeMiB, Writers writers)
{
    // Each early return leaves mounted_ false, so mounted() is false and whyNot() gives the
    // reason.
    if (::geteuid() != 0) {
        whyNot_ = QStringLiteral("mounting a drive image takes the administrator");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = QStringLiteral("this machine has no /dev/fuse");
        return;
    }
    // The clerk reaches the drive through the test's folder.
    if (!dir_.isValid()) {
        whyNot_ = QStringLiteral("no folder for the drive: ") + dir_.errorString();
        return;
    }
    if (!dir_.whyUnreachable().isEmpty()) {
        whyNot_ = QStringLiteral("the user it is mounted for could not reach it: ") + dir_.whyUnreachable();
        return;
    }
    // The image lives in the temporary folder, so it is removed with that folder.
    const QString image = dir_.filePath(QStringLiteral("drive.img"));
    const QString mountPoint = root();
    QDir().mkpath(mountPoint);
    // For example, uid 64101 and gid 64201 give "uid=64101,gid=64201".
    const QString ids = QStringLiteral("uid=%1,gid=%2").arg(uid).arg(gid);
    const bool everybody = writers == Writers::Everybody;
    auto makeImage = [&] {
        QFile file(image);
        // Creates the image and sizes it. The default 32 MiB is 33554432 bytes. Returns false if
        // opening or resizing fails.
        return file.open(QIODevice::WriteOnly) && file.resize(qint64(sizeMiB) * 1024 * 1024);
    };
    switch (kind) {
    case Kind::UsbStick:
        // exfat-fuse run by the administrator wants a block device: a loop device over the image.
        if (!makeImage() || !run(QStringLiteral("mkfs.exfat"), {image})
            || !run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), image}, &loopDevice_))
            return;
        // With MountUser, dmask 0077 and fmask 0177 give folders 0700 and files 0600. With
        // Everybody, dmask 0000 and fmask 0111 give folders 0777 and files 0666.
        mounted_ = run(QStringLiteral("mount.exfat-fuse"),
                       {QStringLiteral("-o"),
                        ids + (everybody ? QStringLiteral(",dmask=0000,fmask=0111") : QStringLiteral(",dmask=0077,fmask=0177")),
                        loopDevice_, mountPoint});
        break;
    case Kind::WindowsDrive:
        // The && chain stops at the first step that fails.
        mounted_ = makeImage()
                   && run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q"), image})
                   && run(QStringLiteral("ntfs-3g"), {QStringLiteral("-o"),
                                                   ids + (everybody ? QStringLiteral(",umask=000") : QStringLiteral(",umask=077")),
                                                   image, mountPoint});
        break;
    case Kind::WindowsShare: {
        const QString source = dir_.filePath(QStringLiteral("served"));
        QDir().mkpath(source);
        // Locks stay in each mount (stated: a later bindfs may forward them by default), as
        // locks taken on one computer stay there.
        shareArguments_ = {QStringLiteral("--force-user=%1").arg(uid), QStringLiteral("--force-group=%1").arg(gid),
                           everybody ? QStringLiteral("--perms=0777") : QStringLiteral("--perms=0700"),
                           QStringLiteral("--chmod-ignore"), QStringLiteral("--chown-ignore"), QStringLiteral("--chgrp-ignore"),
                           QStringLiteral("--xattr-none"), QStringLiteral("--disable-lock-forwarding")};
        // The served folder and the mount point go after the options. This is how shareArguments_
        // can be reused for the second mount.
        mounted_ = run(QStringLiteral("bindfs"), shareArguments_ + QStringList{source, mountPoint});
        break;
    }
    case Kind::ShareKeepingOwners: {
        const QString source = dir_.filePath(QStringLiteral("served"));
        QDir().mkpath(source);
        // No forced ids here, so files show their real owners and new files belong to whoever made
        // them.
        shareArguments_ = {QStringLiteral("--create-as-user"), QStringLiteral("--chown-ignore"),
                           QStringLiteral("--chgrp-ignore"), QStringLiteral("--xattr-none"),
                           QStringLiteral("--disable-lock-forwarding")};
        mounted_ = run(QStringLiteral("bindfs"), shareArguments_ + QStringList{source, mountPoint});
        break;
    }
    case Kind::ShareSquashingRoot: {
        const QString source = dir_.filePath(QStringLiteral("served"));
        QDir().mkpath(source);
        // Files the administrator creates appear as nobody:nogroup. Other files keep their real
        // owners.
        shareArguments_ = {QStringLiteral("--create-for-user=nobody"), QStringLiteral("--create-for-group=nogroup"),
                           QStringLiteral("--xattr-none"), QStringLiteral("--disable-lock-forwarding")};
        mounted_ = run(QStringLiteral("bindfs"), shareArguments_ + QStringList{source, mountPoint});
        break;
    }
    }
}

bool ForeignDrive::mountSecondComputer()
{
    // A second call after a successful mount does nothing more and reports success.
    if (secondMounted_)
        return true;
    if (!mounted_ || shareArguments_.isEmpty()) {
        // When nothing is mounted, the earlier reason in whyNot_ is kept rather than replaced.
        whyNot_ = mounted_ ? QStringLiteral("only a share is mounted a second time") : whyNot_;
        return false;
    }
    QDir().mkpath(secondRoot());
    secondMounted_ = run(QStringLiteral("bindfs"),
                         shareArguments_ + QStringList{dir_.filePath(QStringLiteral("served")), secondRoot()});
    return secondMounted_;
}

QString ForeignDrive::secondRoot() const { return dir_.filePath(QStringLiteral("second")); }

void ForeignDrive::unmount(const QString& mountPoint)
{
    // A FUSE daemon may still be finishing the last request: a few tries, then a lazy unmount.
    bool done = false;
    // Up to 20 tries, 100 ms apart, about two seconds in all. A lazy unmount then detaches the
    // mount even if it is still busy.
    for (int attempt = 0; attempt < 20 && !done; ++attempt) {
        done = run(QStringLiteral("umount"), {mountPoint});
        if (!done)
            QThread::msleep(100);
    }
    if (!done)
        run(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint});
}

ForeignDrive::~ForeignDrive()
{
    // The loop device is detached only after the exFAT mount using it is gone.
    if (secondMounted_)
        unmount(secondRoot());
    if (mounted_)
        unmount(root());
    if (!loopDevice_.isEmpty())
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), loopDevice_});
}

// The mount point is "drive" inside the test folder. The constructor creates it before mounting.
QString ForeignDrive::root() const { return dir_.filePath(QStringLiteral("drive")); }

} // namespace testsupport
