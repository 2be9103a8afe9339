// Program-wide values of the main program.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// The current user, set once at start-up from copyprobe.ini and only read afterwards.
extern QString sUserID;
extern QString sUserLevel;
extern QString sOfficeCode;

// The folder of the program and the updater's path, set at start-up.
extern QString sProgramDir;
extern QString sUpdaterPath;

// Single instances of the tool windows. A closed window clears its pointer by itself,
// so a late reader never reaches a freed window.
extern QPointer<QWidget> frmLibrarySearch;
extern QPointer<QWidget> frmMultiSite;
extern QPointer<QWidget> frmSojang;
extern QPointer<QWidget> frmKyobobook;
extern QPointer<QWidget> frmKyoboExtIndex;
extern QPointer<QWidget> frmAladinSearch;
extern QPointer<QWidget> frmchucheonOrg;
extern QPointer<QWidget> frmkpcbook;
