#include "app/session.h"

QString sUserID;
QString sUserLevel;
QString sOfficeCode;
QString sProgramDir;
QString sUpdaterPath;

QPointer<QWidget> frmLibrarySearch;
QPointer<QWidget> frmMultiSite;
QPointer<QWidget> frmSojang;
QPointer<QWidget> frmKyobobook;
QPointer<QWidget> frmKyoboExtIndex;
QPointer<QWidget> frmAladinSearch;
QPointer<QWidget> frmchucheonOrg;
QPointer<QWidget> frmkpcbook;
