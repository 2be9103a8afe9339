// Answers a window's file dialogs with fixed paths and records the documents it opens,
// for the life of the object; the dialogs come back after it.
#pragma once

#include "gui/widgets/filehooks.h"

#include <QString>
#include <QStringList>

namespace testsupport {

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
    explicit FileAnswers(const QString& open) : FileAnswers() { openPath = open; }
    ~FileAnswers() { holdings::FileHooks::reset(); }
    FileAnswers(const FileAnswers&) = delete;
    FileAnswers& operator=(const FileAnswers&) = delete;

    QString openPath;
    QString savePath;
    QStringList defaultNames;
    QStringList opened;
};

} // namespace testsupport
