// Workbooks a user picked, maybe on a share where others write: a pipe (or a link to one)
// put where the workbook should be is refused at once, never waited on, also when it
// takes the workbook's place between a look at the name and the read.
#include "packagebuilder.h"
#include "core/system/plainfile.h"
#include "core/workbook/workbook.h"
#include "core/workbook/xlsreader.h"
#include "core/workbook/xlsxmerge.h"
#include "pipewatch.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace wbtest;
using testsupport::makePipe;
using testsupport::PipeWatch;

namespace {

QByteArray fixtureBytes(const char* name)
{
    QFile f(fixture(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

} // namespace

TEST(PipeRead, AWorkbookThatIsAPipeIsRefusedAtOnce)
{
    const QString refused = QStringLiteral("cannot open workbook: not a plain file");
    const struct {
        const char* what;
        const char* fixture;   // of the plain file; nullptr: a pipe
        bool link;             // the name is a link to it
        QString firstCell;     // or the reader's failure
    } cases[] = {
        {"an .xlsx file", "calc.xlsx", false, {}},
        {"a link to an .xlsx file", "calc.xlsx", true, {}},
        {"an .xls file", "basic.xls", false, QStringLiteral("연번")},
        {"a pipe", nullptr, false, refused},
        {"a link to a pipe", nullptr, true, refused},
    };
    const QString xlsxFirstCell = platform::readFirstSheet(fixture("calc.xlsx")).cell(1, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("목록"));
        const QString made = c.link ? dir.filePath(QStringLiteral("target")) : path;
        if (c.fixture)
            writeFile(made, fixtureBytes(c.fixture));
        else
            ASSERT_TRUE(makePipe(made));
        if (c.link) {
            ASSERT_TRUE(QFile::link(made, path));
        }
        const PipeWatch watch(c.fixture ? QStringList() : QStringList{made});
        QString got;
        try {
            got = platform::readFirstSheet(path).cell(1, 1);
        } catch (const platform::WorkbookError& e) {
            got = QString::fromUtf8(e.what());
        }
        EXPECT_FALSE(watch.freed()) << "the reader waited on the pipe until a writer came";
        EXPECT_EQ(got.toStdString(), (c.firstCell.isEmpty() ? xlsxFirstCell : c.firstCell).toStdString());
    }
}

// The .xls reader program reads the file the caller opened and checked: a pipe put under
// its name since is neither read nor waited on.
TEST(PipeRead, TheXlsReaderProgramReadsTheFileHeldNotItsName)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("목록.xls"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    writeFile(path, fixtureBytes("basic.xls"));
    QFile held;
    ASSERT_TRUE(platform::openPlainFile(held, path));
    ASSERT_TRUE(makePipe(pipe));
    ASSERT_EQ(std::rename(QFile::encodeName(pipe).constData(), QFile::encodeName(path).constData()), 0);
    const PipeWatch watch(path);

    std::vector<platform::SheetCell> cells;
    platform::detail::MemoryBudget budget;
    int rows = 0;
    try {
        rows = platform::detail::readXls(path, held.handle(), [&](std::vector<platform::SheetCell>& batch) {
            cells.insert(cells.end(), batch.begin(), batch.end());
        }, budget);
    } catch (const platform::WorkbookError& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_FALSE(watch.freed()) << "the reader program waited on the pipe until a writer came";
    EXPECT_EQ(rows, 7);
    EXPECT_FALSE(cells.empty());
}

// The export looks at the workbook, then reads it; at the commit it looks again whether
// the file holds what was read. A pipe that takes the workbook's place in between is
// refused, and neither waits on it (the commit does so while it holds the folder, where
// other saves wait for it).
TEST(PipeRead, AWorkbookSwappedForAPipeWhileTheExportReadsItIsNeverWaitedOn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    writeFile(path, fixtureBytes("calc.xlsx"));
    ASSERT_TRUE(makePipe(pipe));
    const platform::detail::OriginalFile original = platform::detail::readOriginalFile(path);
    ASSERT_TRUE(platform::detail::holdsWhatWasRead(original));

    long refused = 0;
    const struct {
        const char* what;
        std::function<void()> read;
    } readers[] = {
        {"the read before the export", [&] {
             try {
                 platform::detail::readOriginalFile(path);
             } catch (const platform::detail::ExportRefusal&) {
                 ++refused;
             }
         }},
        {"the look at the commit", [&] { refused += platform::detail::holdsWhatWasRead(original) ? 0 : 1; }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        long reads = 0;
        refused = 0;
        const auto waited = testsupport::waitedOnASwappedPipe(path, pipe, r.read, &reads);
        if (!waited)
            GTEST_SKIP() << "this file system cannot swap two names";
        EXPECT_FALSE(*waited) << "the reader waited on the pipe until a writer came (" << reads << " reads, "
                              << refused << " refused)";
        EXPECT_TRUE(platform::detail::holdsWhatWasRead(original)) << "the workbook is back in its place";
    }
}
