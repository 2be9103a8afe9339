// The writer of a file the update job fetches into the staging folder.
#pragma once

#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include <sys/types.h>

namespace updater {

// A new file of the staging folder that hashes every byte on its way to the disk and
// keeps the reason of the first failure, in Korean: that of a write, an fsync or the
// file's making, a write past the process's file-size limit (which fails here instead of
// ending the updater), or a write that took nothing.
class StagedFileWriter : public QIODevice {
public:
    // fd: the new file, open for writing; the writer closes it. A negative fd: the file
    // could not be made, for the reason openError (an errno).
    StagedFileWriter(int fd, int openError);
    ~StagedFileWriter() override;

    bool ok() const { return fd_ >= 0 && failure_.isEmpty(); }
    QString failure() const { return failure_; }
    QByteArray digest() const { return hash_.result(); }
    qint64 written() const { return written_; }
    // Syncs, gives the file its mode and closes it; false with failure() set.
    bool finish(mode_t mode);

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    // Keeps the first failure: what failed (may be empty) and why (an errno, 0 for none).
    bool failed(const QString& what, int err);

    int fd_ = -1;
    QCryptographicHash hash_;
    qint64 written_ = 0;
    QString failure_;
};

} // namespace updater
