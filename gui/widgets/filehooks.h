// File dialogs and document opening of the search window, replaceable for tests.
#pragma once

#include "core/workbook/workbook.h"

#include <QString>
#include <functional>

class QWidget;

namespace holdings {

struct FileHooks {
    // The chosen file, or an empty string when the user cancels.
    using AskOpen = std::function<QString(QWidget* parent, const QString& caption, const QString& filter)>;
    using AskSave = std::function<QString(QWidget* parent, const QString& caption, const QString& defaultName,
                                          const QString& filter)>;
    // Shows a written document in the desktop's default application, when there is one.
    using OpenDocument = std::function<void(const QString& path)>;

    static AskOpen askOpenPath;
    static AskSave askSavePath;
    static OpenDocument openDocument;

    // Restores the dialog and desktop defaults.
    static void reset();
};

// What a save does with a file that is already there: replace it after asking, or
// write into it (an export that keeps the workbook's other sheets asks nothing).
enum class ExistingFile { AskToReplace, WriteInto };

// Appends the extension (".txt", ".xlsx") when the name does not end with it already.
// When the name names an existing file and existing is AskToReplace, asks before
// overwriting it; returns an empty string when the user declines. (The save dialog
// itself asks nothing: the question is asked here, once, where it applies.)
QString completeSavePath(const QString& chosen, const QString& extension, QWidget* parent,
                         ExistingFile existing = ExistingFile::AskToReplace);

// One exported cell: empty, a number cell for a plain whole number (unless forceText),
// else a text cell.
platform::CellOut exportCell(const QString& text, bool forceText);

// Asks for an .xlsx file (extension completed, overwrite confirmed), writes the table as
// its first sheet and opens it. busy(true)/busy(false) bracket the writing. A failure
// shows "처리 실패!!!" with the reason. True when the file was written.
// Writes sheet to path on a thread of its own behind a progress dialog that can
// cancel it: a new workbook in place of any file there, or with WriteInto the sheet
// written into the workbook already there (platform::exportIntoWorkbook). A failure
// is shown as failurePrefix and the writer's text. True when the file was written.
bool writeWorkbook(QWidget* parent, const QString& path, const platform::SheetOut& sheet,
                   const QString& failurePrefix = {}, ExistingFile existing = ExistingFile::AskToReplace);

bool saveWorkbookAs(QWidget* parent, const QString& caption, const QVector<QVector<platform::CellOut>>& table,
                    const QString& defaultName, const std::function<void(bool)>& busy = {});

} // namespace holdings
