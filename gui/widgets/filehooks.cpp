/*
 * Routes the window's file dialogs and document opening through replaceable static hooks and
 * builds the save path on them. saveWorkbookAs asks for a name through the hook, completes and
 * confirms it with completeSavePath, writes it with writeWorkbook as a cancellable job, and opens
 * the result. An empty path at any step ends the save with false and nothing written.
 */
#include "gui/widgets/filehooks.h"

#include "gui/widgets/messagebox.h"
#include "gui/widgets/sheetimport.h"

#include <QRegularExpression>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace holdings {

namespace {

const QString kWritingCaption = QStringLiteral("엑셀 다운로드 중..");

QString defaultAskOpen(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString defaultAskSave(QWidget* parent, const QString& caption, const QString& defaultName, const QString& filter)
{
    // Whether an existing file may be replaced is asked afterwards (completeSavePath),
    // and not at all where the export writes into the file.
    return QFileDialog::getSaveFileName(parent, caption, defaultName, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void defaultOpenDocument(const QString& path)
{
    // Fails quietly when the desktop has no application for the file type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace

// Tests may assign other functions to these hooks; reset() puts back exactly these defaults.
FileHooks::AskOpen FileHooks::askOpenPath = defaultAskOpen;
FileHooks::AskSave FileHooks::askSavePath = defaultAskSave;
FileHooks::OpenDocument FileHooks::openDocument = defaultOpenDocument;

void FileHooks::reset()
{
    askOpenPath = defaultAskOpen;
    askSavePath = defaultAskSave;
    openDocument = defaultOpenDocument;
}

QString completeSavePath(const QString& chosen, const QString& extension, QWidget* parent, ExistingFile existing)
{
    if (chosen.isEmpty())
        return QString();
    // The extension test ignores case: "Report.XLSX" stays as it is, "report" becomes
    // "report.xlsx".
    const QString completed = chosen.endsWith(extension, Qt::CaseInsensitive) ? chosen : chosen + extension;
    // Existence is checked on the completed name, and declining gives the same empty result as a
    // cancelled dialog.
    if (existing == ExistingFile::AskToReplace && QFileInfo::exists(completed)
        && !platform::askYesNo(QStringLiteral("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg(completed), parent))
        return QString();
    return completed;
}

platform::CellOut exportCell(const QString& text, bool forceText)
{
    // Matches an optional minus and up to fifteen digits without a leading zero, so "42" and "-7"
    // become numbers while "007", "1.5" and a sixteen-digit value stay text.
    static const QRegularExpression plainInteger(QStringLiteral("^-?(0|[1-9][0-9]{0,14})$"));
    // An empty text gives an empty cell even when forceText is set.
    if (text.isEmpty())
        return {};
    if (!forceText && plainInteger.match(text).hasMatch())
        return platform::CellOut::number(text);
    return platform::CellOut::text(text);
}

bool writeWorkbook(QWidget* parent, const QString& path, const platform::SheetOut& sheet,
                   const QString& failurePrefix, ExistingFile existing)
{
    // Written on a thread of its own: the window keeps answering and the user may cancel.
    const WorkbookJobOutcome outcome =
        runWorkbookJob(parent, kWritingCaption, [&](const platform::ReadProgress& progress) {
            if (existing == ExistingFile::WriteInto)
                platform::exportIntoWorkbook(path, sheet, progress);
            else
                platform::writeXlsx(path, {sheet}, progress);
        });
    // A cancel returns false with no message; only a failure text is shown, after the prefix.
    if (outcome.cancelled)
        return false;
    if (!outcome.failure.isEmpty()) {
        platform::showError(failurePrefix + outcome.failure, parent);
        return false;
    }
    return true;
}

bool saveWorkbookAs(QWidget* parent, const QString& caption, const QVector<QVector<platform::CellOut>>& table,
                    const QString& defaultName, const std::function<void(bool)>& busy)
{
    const QString chosen = FileHooks::askSavePath(parent, caption, defaultName, QStringLiteral("Excel 통합 문서 (*.xlsx)"));
    const QString path = completeSavePath(chosen, QStringLiteral(".xlsx"), parent);
    if (path.isEmpty())
        return false;
    // busy may be empty; when given, it brackets the write, including a write that fails or is
    // cancelled.
    if (busy)
        busy(true);
    platform::SheetOut sheet;
    sheet.rows = table;
    const bool written = writeWorkbook(parent, path, sheet, QStringLiteral("처리 실패!!!\n"));
    if (busy)
        busy(false);
    if (!written)
        return false;
    // The file is opened only after a successful write.
    FileHooks::openDocument(path);
    return true;
}

} // namespace holdings
