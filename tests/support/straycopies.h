// What may stand under the name of a program's waiting copy ("copyprobe.temp" beside
// "copyprobe", "probeupdate.temp" beside "probeupdate") other than a copy an install left
// there: the strays that the updater's close sequence and the main program's start leave as
// they are, and the record an install writes of the copy it leaves.
#pragma once

#include "core/system/journalnames.h"
#include "core/system/waitingcopy.h"
#include "pipewatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <unistd.h>

namespace testsupport {

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The paths of the waiting copy of `program` in the program folder dir and of its record.
inline QString waitingCopyPath(const QString& dir, const QByteArray& program)
{
    return QDir(dir).filePath(QFile::decodeName(platform::waitingCopyName(program)));
}
inline QString waitingRecordPath(const QString& dir, const QByteArray& program)
{
    return QDir(dir).filePath(QFile::decodeName(platform::waitingCopyRecordName(program)));
}

// Writes the record an install leaves of the copy of `program` holding `bytes`.
inline void writeWaitingRecord(const QString& dir, const QByteArray& program, const QByteArray& bytes)
{
    writeBytes(waitingRecordPath(dir, program),
               platform::waitingCopyRecord(bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
}

// The copy of `program` holding `bytes` and its record, as an install leaves them.
inline void writeWaitingCopy(const QString& dir, const QByteArray& program, const QByteArray& bytes)
{
    writeBytes(waitingCopyPath(dir, program), bytes);
    writeWaitingRecord(dir, program, bytes);
}

struct StrayCopy {
    const char* name;
    // Puts it under the name of the waiting copy of `program` in the program folder dir;
    // whole: what the copy an install leaves there would hold.
    std::function<void(const QString& dir, const QByteArray& program, const QByteArray& whole)> put;
};

// Every stray kind: none of them may take the program's place.
inline std::vector<StrayCopy> strayCopies()
{
    using P = const QByteArray&;
    const auto copy = [](const QString& dir, P program) { return waitingCopyPath(dir, program); };
    // The copy and its record as an install leaves them, and a journal of that name in the
    // staging folder.
    const auto whileAJournalWaits = [](const char* journal) {
        return [journal](const QString& dir, P program, P whole) {
            writeWaitingCopy(dir, program, whole);
            writeBytes(QDir(dir).filePath(QStringLiteral("%1/%2").arg(QLatin1String(platform::kStagingFolderName),
                                                                         QLatin1String(journal))),
                       "copyprobe install journal 2\n");
        };
    };
    return {
        {"an empty file", [=](const QString& dir, P program, P) { writeBytes(copy(dir, program), {}); }},
        {"a text", [=](const QString& dir, P program, P) { writeBytes(copy(dir, program), "hello\n"); }},
        {"half of the whole copy",
         [=](const QString& dir, P program, P whole) { writeBytes(copy(dir, program), whole.left(whole.size() / 2)); }},
        {"half of the whole copy, the record naming the whole",
         [=](const QString& dir, P program, P whole) {
             writeBytes(copy(dir, program), whole.left(whole.size() / 2));
             writeWaitingRecord(dir, program, whole);
         }},
        {"a link to the whole copy, with its record",
         [=](const QString& dir, P program, P whole) {
             writeBytes(QDir(dir).filePath("new build"), whole);
             writeWaitingRecord(dir, program, whole);
             ASSERT_TRUE(QFile::link(QStringLiteral("new build"), copy(dir, program)));
         }},
        {"a pipe, with the record of the whole copy",
         [=](const QString& dir, P program, P whole) {
             ASSERT_TRUE(makePipe(copy(dir, program)));
             writeWaitingRecord(dir, program, whole);
         }},
        {"the whole copy with a second name, with its record",
         [=](const QString& dir, P program, P whole) {
             writeBytes(QDir(dir).filePath("kept build"), whole);
             writeWaitingRecord(dir, program, whole);
             ASSERT_EQ(::link(QFile::encodeName(QDir(dir).filePath("kept build")).constData(),
                              QFile::encodeName(copy(dir, program)).constData()),
                       0);
         }},
        {"the whole copy, its record with a second name",
         [=](const QString& dir, P program, P whole) {
             writeBytes(copy(dir, program), whole);
             writeWaitingRecord(dir, program, whole);
             ASSERT_EQ(::link(QFile::encodeName(waitingRecordPath(dir, program)).constData(),
                              QFile::encodeName(QDir(dir).filePath("kept record")).constData()),
                       0);
         }},
        {"the whole copy and its record while an install's journal waits", whileAJournalWaits(platform::kJournalName)},
        {"the whole copy and its record while an undo's journal waits", whileAJournalWaits(platform::kUndoJournalName)},
    };
}

} // namespace testsupport
