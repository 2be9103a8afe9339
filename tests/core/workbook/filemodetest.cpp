// A workbook the user keeps to themselves stays theirs while the program replaces it: what
// is made beside it while it is written is a folder of the user's alone, with files in it
// that nobody else may open, at any moment of the write.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::CellOut;
using platform::SheetOut;
using namespace wbtest;

namespace {

// Returns only the permission bits, the lowest twelve mode bits. lstat does not follow a link, so
// a link left in the folder is judged by its own mode. A failed lstat is recorded as a test
// failure and yields 0, which the caller's mode checks then also report.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Builds a sheet of count rows, each a number cell holding the row index and a text cell built
// from the same index; for example, count 3 gives rows 0, 1 and 2.
SheetOut rows(const QString& name, int count)
{
    SheetOut sheet;
    sheet.name = name;
    for (int r = 0; r < count; ++r)
        sheet.rows << QVector<CellOut>{CellOut::number(QString::number(r)), CellOut::text(QStringLiteral("책 %1").arg(r))};
    return sheet;
}

TEST(ReplacingAWorkbook, NoFileBesideItGivesMoreThanItAtAnyMoment)
{
    using Write = std::function<void(const QString& path, const platform::ReadProgress& progress)>;
    struct Case {
        const char* name;
        Write write;
    };
    const Case cases[] = {
        {"a new workbook in its place",
         [](const QString& path, const platform::ReadProgress& progress) {
             platform::writeXlsx(path, {rows(QStringLiteral("결과"), 6000)}, progress);
         }},
        {"the rows exported into it",
         [](const QString& path, const platform::ReadProgress& progress) {
             platform::exportIntoWorkbook(path, rows(QStringLiteral("결과"), 50), progress);
         }},
    };
    for (const Case& c : cases) {
        // Both a private mode and a group-readable one are tried: the folder made beside the
        // workbook must be 0700 either way, while the workbook must end with the mode it started
        // with.
        for (const mode_t mode : {mode_t(0600), mode_t(0640)}) {
            SCOPED_TRACE(std::string(c.name) + (mode == 0600 ? ", 0600" : ", 0640"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
            platform::writeXlsx(path, {rows(QStringLiteral("결과"), 3000)});
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);

            int seen = 0;
            const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
            // The progress callback runs while the write is under way, so these checks see the
            // directory mid-write; returning true lets the write continue.
            c.write(path, [&](int, int) {
                for (const QString& name : QDir(dir.path()).entryList(everything)) {
                    if (name == QStringLiteral("목록.xlsx"))
                        continue;
                    const QString made = dir.filePath(name);
                    // Every entry but the workbook must be a hidden directory of mode 0700, and
                    // every entry inside it must have no group or other bits (mode & 077 == 0).
                    EXPECT_TRUE(name.startsWith(QLatin1Char('.')) && QFileInfo(made).isDir()) << name.toStdString();
                    EXPECT_EQ(modeOf(made), mode_t(0700)) << name.toStdString();
                    for (const QString& inside : QDir(made).entryList(everything)) {
                        const mode_t found = modeOf(made + QLatin1Char('/') + inside);
                        EXPECT_EQ(found & 077, 0u) << inside.toStdString() << " has mode 0" << std::oct << found;
                    }
                    ++seen;
                }
                return true;
            });
            // seen counts sightings across all callbacks, so zero means no callback ever found the
            // folder and the checks above proved nothing.
            EXPECT_GT(seen, 0) << "the folder the workbook is written in was there while it was written";
            EXPECT_EQ(modeOf(path), mode);
            // Once the write returns, nothing but the workbook may be left in the directory.
            EXPECT_EQ(QDir(dir.path()).entryList(everything), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
}

} // namespace
