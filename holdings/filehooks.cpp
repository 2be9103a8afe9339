/*
 * Keeps the file dialogs and the opening of a document behind replaceable static function
 * pointers, which start as and are put back by reset() to Qt's dialogs and desktop services.
 * completeSavePath adds a missing extension and asks before overwriting the completed name, since
 * the dialog only confirmed the name it returned.
 */
#include "holdings/filehooks.h"

#include "platform/messagebox.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace holdings {

namespace {

QString defaultAskOpen(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString defaultAskSave(QWidget* parent, const QString& caption, const QString& defaultName, const QString& filter)
{
    // The dialog confirms overwriting the name it returns.
    return QFileDialog::getSaveFileName(parent, caption, defaultName, filter);
}

void defaultOpenDocument(const QString& path)
{
    // Fails quietly when the desktop has no application for the file type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

FileHooks::AskOpen FileHooks::askOpenPath = defaultAskOpen;
FileHooks::AskSave FileHooks::askSavePath = defaultAskSave;
FileHooks::OpenDocument FileHooks::openDocument = defaultOpenDocument;

void FileHooks::reset()
{
    askOpenPath = defaultAskOpen;
    askSavePath = defaultAskSave;
    openDocument = defaultOpenDocument;
}

QString completeSavePath(const QString& chosen, const QString& extension, QWidget* parent)
{
    if (chosen.isEmpty())
        return QString();
    // Case-insensitive, so "book.XLSX" with ".xlsx" is returned as it stands.
    if (chosen.endsWith(extension, Qt::CaseInsensitive))
        return chosen;
    const QString completed = chosen + extension;
    // "book" with ".xlsx" becomes "book.xlsx"; when that file exists and the user answers no, the
    // empty result means the same as a cancelled dialog.
    if (QFileInfo::exists(completed)
        && !platform::askYesNo(QStringLiteral("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg(completed), parent))
        return QString();
    return completed;
}

} // namespace holdings
