// The workbook import the windows share. A sheet is read on a thread of its own
// while the window keeps answering; a progress dialog (objectName
// "importProgress") shows the rows read and lets the user cancel.
// The search windows' book-list import reads the first sheet of a workbook,
// skips its header row and hands over the book rows, with the reading caption,
// the row counter and the gauge kept up to date.
// The rows go straight into column arrays as they are read, on that thread, so
// that the window takes the finished list over in one step and a cancel or a
// failure leaves nothing behind.
#pragma once

#include "core/workbook/workbook.h"

#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

namespace holdings {

// What an import shows: the caption while it reads, "<rows>   /   <rows>" when done,
// and the gauge.
struct ImportDisplay {
    QLabel* status = nullptr;
    QLabel* counter = nullptr;
    QProgressBar* gauge = nullptr;
};

struct BookList {
    platform::SheetColumns books;  // sheet rows 2 .. the last holding a value, `columns` text arrays
    QString error;              // why the file could not be read (the user's words)
    bool cancelled = false;     // the user cancelled the read: nothing was read
    bool ok() const { return error.isEmpty() && !cancelled; }
};

// Reads path's first sheet; row 1 is the header, every further row down to the last one
// with a value in the first `columns` columns is one book of `columns` cells. On success
// the counter and gauge show all rows done; on failure or cancel the caption is hidden
// and the gauge is empty and still.
// Returns once the read has ended; the event loop runs meanwhile.
BookList readBookList(const QString& path, int columns, const ImportDisplay& display);

// A whole first sheet read the same way (on its own thread behind the progress
// dialog with its cancel), for the windows that take every cell of it.
struct SheetRead {
    platform::SheetData sheet;
    QString failure;         // why the file could not be read, in the user's words (workbookFailureReason)
    bool cancelled = false;  // the user cancelled the read: nothing was read
};
SheetRead readSheet(const QString& path, QWidget* owner);

// Any long workbook work (an export, say) the same way: work runs on a thread of its
// own and reports its rows through the progress it is given, which answers false
// once the user has cancelled (the work then throws platform::WorkbookCancelled).
struct WorkbookJobOutcome {
    QString failure;         // the work's own text when it failed
    bool cancelled = false;  // the user cancelled
};
WorkbookJobOutcome runWorkbookJob(QWidget* owner, const QString& caption,
                                  const std::function<void(const platform::ReadProgress&)>& work);

// The user's words for a workbook reader's failure, followed by its own text.
QString workbookFailureReason(const QString& readerText);

// Shows the gauge empty and still (it never runs as "busy").
void resetGauge(QProgressBar* gauge);

} // namespace holdings
