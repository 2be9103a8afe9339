// The ten version texts of an executable, as the version check reads them.
#pragma once

#include <QString>

namespace updater {

struct TVersionInfo {
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTradeMarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
};

// Reads the version of the executable `AppName` (an absolute path) without running it.
// Returns 0 and fills the record when the file carries a version, else -1 with all ten
// texts empty. Our executables carry only their file version; it fills FileVersion and
// ProductVersion, the other texts stay empty.
int ExeGetFileVersionInfo(const QString& AppName, TVersionInfo& verInfo);

// The version text compared with the database: the file version without its dots.
QString versionWithoutDots(const QString& fileVersion);

// An update is due when the server's text sorts strictly after the local one, compared
// code unit by code unit (so "14710" sorts before "1479", and "" before everything).
bool updateDue(const QString& serverVersion, const QString& localVersion);

} // namespace updater
