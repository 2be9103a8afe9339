// The ten version texts of an executable, as the version check reads them.
#pragma once

#include <QString>

namespace updater {

struct VersionTexts {
    QString companyName;
    QString fileDescription;
    QString fileVersion;
    QString internalName;
    QString legalCopyright;
    QString legalTrademarks;
    QString originalFilename;
    QString productName;
    QString productVersion;
    QString comments;
};

// Reads the version of the executable at `path` (absolute) without running it, only where
// a plain file stands there (a pipe is never waited on). Returns true and fills the
// record when the file carries a version, else false with all ten texts empty. Our executables carry only their file version; it fills fileVersion and
// productVersion, the other texts stay empty.
bool readProgramVersion(const QString& path, VersionTexts& texts);

// The version text compared with the database: the file version without its dots.
QString versionWithoutDots(const QString& fileVersion);

// An update is due when the server's text sorts strictly after the local one, compared
// code unit by code unit (so "14710" sorts before "1479", and "" before everything).
bool updateDue(const QString& serverVersion, const QString& localVersion);

} // namespace updater
