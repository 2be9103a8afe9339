// What a save killed while it made its private folder leaves in a Linux folder: the folder
// as the save's probe of whether the file system keeps modes left it (read and search for
// its owner only, nothing in it yet), which the next save into that folder clears.
#include "core/system/filereplace.h"
#include "fileaccess.h"
#include "qstringprint.h"
#include "userfilewriters.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

TEST(SaveFolders, AFolderLeftByASaveKilledWhileItProbedModesIsClearedByTheNextSave)
{
    QTemporaryDir dir;
    const QString left = dir.filePath(QStringLiteral(".copyprobe-save.Pr0be5"));
    ASSERT_TRUE(QDir().mkdir(left));
    chmodPath(left, 0500);

    platform::replaceFile(dir.filePath(QStringLiteral("notes.txt")), "saved");

    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("notes.txt")});
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("notes.txt"))), QByteArray("saved"));
}

} // namespace
