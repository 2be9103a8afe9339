// Putting a new file in the place of a user's file: the new bytes go to a hidden file
// beside it that nobody may read whom the old file did not let, reach the disk, and only
// then take the old file's place, so that a failure or a power cut leaves the old file or
// the new one whole, never an empty or half-written one.
#pragma once

#include <QByteArray>
#include <QString>

#include "core/system/filewrite.h"

#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace platform {

// A replacement that failed; the file it was to replace is as it was and the temporary
// file is gone. error() is the errno of the step that failed (EFBIG: the file-size limit).
class FileReplaceError : public std::runtime_error {
public:
    FileReplaceError(const std::string& what, int error) : std::runtime_error(what), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// The new contents of target while they are written. The constructor creates the hidden
// temporary file beside target (a link to target resolved: the file it names is the one
// replaced) with target's permission bits, owner and group where they can be kept, from
// the start; for a new target, with the mode a plain file gets (0666 less the umask). Write
// through write(), or let a library open path() by name and write there (truncating it
// keeps its mode). commit() puts it in target's place: it flushes the file to the disk,
// renames it over target and flushes the folder. Until then target is untouched; a
// replacement dropped without a commit, or a commit that fails, removes the temporary file.
// Every failure throws FileReplaceError.
class FileReplacement {
public:
    explicit FileReplacement(const QString& target);
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    const QString& path() const { return path_; }     // the temporary file
    const QString& target() const { return target_; } // the file it replaces, links resolved

    // Appends bytes to the temporary file. A write past the process's file-size limit fails
    // (EFBIG) instead of ending the program.
    void write(const QByteArray& bytes);
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error);
    // fail() for the errno the last call left.
    [[noreturn]] void failWithErrno(const char* what, const QString& file);
    void removeTemporary();

    QString target_;
    QString path_;
    int fd_ = -1;
    mode_t mode_ = 0;
    bool committed_ = false;
};

// target replaced by a file holding bytes, as FileReplacement does it.
void replaceFile(const QString& target, const QByteArray& bytes);

} // namespace platform
