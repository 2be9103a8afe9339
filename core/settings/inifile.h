// copyprobe.ini read as QSettings without QSettings ever opening its name. The program
// folder may be one others write, where a pipe put in the file's place would hold the
// reader for good (before the updater's window shows, or the program's): the file is
// opened only as a plain file (openPlainFile), its text is copied into a file of this
// process's own in memory, and the settings read that copy.
#pragma once

#include "core/system/logging.h"

#include <QString>

#include <memory>

class QSettings;

namespace platform {

class IniFile {
public:
    // Reads the file at path. Where it cannot be read as a plain file the settings are
    // empty, so every value keeps its default; unless there is no file at all, that is
    // logged on category (the reader's layer).
    explicit IniFile(const QString& path, const QLoggingCategory& (*category)() = lcCore);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    QSettings& settings() const { return *settings_; }
    // The file as named, with its full path: what messages about its settings name
    // (settings().fileName() names the copy).
    const QString& path() const { return path_; }
    // 0 where the file was read; otherwise the errno that left the settings empty:
    // ENOENT where there is no file, kNotAPlainFile where something else stands there,
    // EWOULDBLOCK where a file server's lease on it was not let go.
    int error() const { return error_; }
    // settingsNotReadText() of this file: empty where it was read or is not there.
    QString notReadText() const;

private:
    QString path_;
    int error_ = 0;
    int copy_ = -1;
    std::unique_ptr<QSettings> settings_;
};

// What a user reads where a settings file is there but could not be read (its values then
// are missing and the defaults stand in): why, and the file with its full path. Empty where
// error is 0 (read) or ENOENT (no file: the defaults are what is meant).
QString settingsNotReadText(const QString& path, int error);

} // namespace platform
