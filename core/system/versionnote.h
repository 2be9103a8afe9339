// File versions of our executables, read from the ELF note that the build puts in them.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

struct FileVersion {
    uint16_t major = 0, minor = 0, release = 0, build = 0;
    QString text;   // as embedded, e.g. "1.0.0.1"
};

// Reads a version written "a.b.c.d": four parts, each 1 to 5 decimal digits of at most
// 65535, nothing else. nullopt for any other text.
std::optional<FileVersion> parseFileVersion(const QString& text);

// Compares two versions part by part as numbers, the first part first: negative when a
// is older than b, 0 when the numbers are equal, positive when a is newer.
int compareFileVersions(const FileVersion& a, const FileVersion& b);

// Reads the version note of an executable without running it. Every offset and size in
// the file is checked against the file's bounds. On failure returns nullopt and sets
// errorCode (an errno value) and errorText.
std::optional<FileVersion> readFileVersion(const QString& path, int* errorCode = nullptr,
                                           QString* errorText = nullptr);

// "v1.0.0 build 1" for the file, or "GetFileVersionInfo failed: (code) message" when the
// file is missing or carries no version note.
QString fileVersionText(const QString& path);

} // namespace platform
