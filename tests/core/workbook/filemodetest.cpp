// A workbook the user keeps to themselves stays theirs while the program replaces it: no file
// beside it gives anyone more than the workbook does, at any moment of the write.
#include "packagebuilder.h"
#include "core/workbook/workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::CellOut;
using platform::SheetOut;
using namespace wbtest;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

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
        for (const mode_t mode : {mode_t(0600), mode_t(0640)}) {
            SCOPED_TRACE(std::string(c.name) + (mode == 0600 ? ", 0600" : ", 0640"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
            platform::writeXlsx(path, {rows(QStringLiteral("결과"), 3000)});
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);

            int seen = 0;
            c.write(path, [&](int, int) {
                for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
                    const mode_t found = modeOf(dir.filePath(name));
                    EXPECT_EQ(found & ~mode, 0u) << name.toStdString() << " has mode 0" << std::oct << found;
                    seen += name.startsWith(QLatin1Char('.'));
                }
                return true;
            });
            EXPECT_GT(seen, 0) << "the file the workbook is written to was there while it was written";
            EXPECT_EQ(modeOf(path), mode);
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
}

} // namespace
