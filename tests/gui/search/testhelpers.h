// Shared helpers of the search-window tests: file-dialog answers and fixture workbooks.
#pragma once

#include "gate.h"
#include "redirectscope.h"
#include "waituntil.h"
#include "gui/widgets/filehooks.h"
#include "core/workbook/workbook.h"

#include <QStringList>
#include <QVector>

namespace holdingstest {

// Answers the window's file dialogs with fixed paths and records opened documents.
class FileAnswers {
public:
    FileAnswers()
    {
        holdings::FileHooks::askOpenPath = [this](QWidget*, const QString&, const QString&) { return openPath; };
        holdings::FileHooks::askSavePath = [this](QWidget*, const QString&, const QString& defaultName,
                                                  const QString&) {
            defaultNames << defaultName;
            return savePath;
        };
        holdings::FileHooks::openDocument = [this](const QString& path) { opened << path; };
    }
    ~FileAnswers() { holdings::FileHooks::reset(); }
    FileAnswers(const FileAnswers&) = delete;
    FileAnswers& operator=(const FileAnswers&) = delete;

    QString openPath;
    QString savePath;
    QStringList defaultNames;
    QStringList opened;
};

// A workbook of text cells; an empty text leaves the cell out.
inline void writeTextSheet(const QString& path, const QVector<QStringList>& rows)
{
    platform::SheetOut sheet;
    for (const QStringList& row : rows) {
        QVector<platform::CellOut> line;
        for (const QString& text : row)
            line << (text.isEmpty() ? platform::CellOut{} : platform::CellOut::text(text));
        sheet.rows << line;
    }
    platform::writeXlsx(path, {sheet});
}

inline QStringList bookListHeader()
{
    return {"연번", "발행처", "ISBN", "부가코드", "도서명", "저자", "출판사", "발행일", "정가", "비고(메모)", "페이지", "판형", "기타"};
}

} // namespace holdingstest

// --- run helpers -------------------------------------------------------------

#include "core/net/httpclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace holdingstest {

using testsupport::waitUntil;

using RedirectScope = testsupport::RedirectScope;

using Gate = testsupport::Gate;

} // namespace holdingstest
