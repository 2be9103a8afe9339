// The writers of a user's file (the notepad's save, a harvested file, a new workbook, the
// export into a workbook) as one table, and work run as another user or in a child, for
// the suites that try them where a user saves.
#pragma once

#include "core/harvest/harvestfiles.h"
#include "core/system/filereplace.h"
#include "core/workbook/workbook.h"
#include "fileaccess.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

using platform::CellOut;
using platform::SheetOut;

inline SheetOut rowsOf(const QString& text, int count)
{
    SheetOut sheet;
    sheet.name = QStringLiteral("결과");
    for (int r = 0; r < count; ++r)
        sheet.rows << QVector<CellOut>{CellOut::text(QStringLiteral("%1 %2").arg(text).arg(r))};
    return sheet;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// What a writer says when it does not write: its Korean text as the window shows it.
template<typename Work>
QString failureOf(const QString& path, Work work)
{
    try {
        work();
        return {};
    } catch (const platform::FileReplaceError& e) {
        return platform::notSavedText(e, path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// One writer of a user's file, and how to tell that the file holds what it wrote.
struct Writer {
    const char* name;
    std::function<void(const QString& path)> write;
    std::function<bool(const QString& path)> wrote;
    bool needsTheFile = false; // the export writes into a workbook that is there
};

inline bool firstCellIs(const QString& path, const QString& text)
{
    try {
        return platform::readFirstSheet(path).cell(1, 1) == text;
    } catch (const std::exception&) {
        return false;
    }
}

inline const std::vector<Writer>& writers()
{
    static const std::vector<Writer> all = {
        {"the notepad's save", [](const QString& path) { platform::replaceFile(path, "new notes\r\n"); },
         [](const QString& path) { return readFile(path) == "new notes\r\n"; }},
        {"a harvested file", [](const QString& path) { harvest::writeFileReplacing(path, "contents of a book"); },
         [](const QString& path) { return readFile(path) == "contents of a book"; }},
        {"a new workbook", [](const QString& path) { platform::writeXlsx(path, {rowsOf(QStringLiteral("새 행"), 10)}); },
         [](const QString& path) { return firstCellIs(path, QStringLiteral("새 행 0")); }},
        {"the export into the workbook",
         [](const QString& path) { platform::exportIntoWorkbook(path, rowsOf(QStringLiteral("새 행"), 10)); },
         [](const QString& path) { return firstCellIs(path, QStringLiteral("새 행 0")); }, true},
    };
    return all;
}

// The user's workbook as it is before each write: one sheet "결과" of three old rows.
inline void makeWorkbook(const QString& path)
{
    platform::writeXlsx(path, {rowsOf(QStringLiteral("옛 행"), 3)});
}

// Runs work as uid with groups; what it reports ("" when everything held) comes back
// through a pipe. No value where this run cannot take other ids.
inline std::optional<QString> reportAs(uid_t uid, std::vector<gid_t> groups, const std::function<QString()>& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("no pipe");
    const int code = runAs(uid, std::move(groups), [&] {
        ::close(fds[0]);
        const QByteArray report = work().toUtf8();
        const bool sent = ::write(fds[1], report.constData(), std::size_t(report.size())) == report.size();
        return sent ? 0 : 1;
    });
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    ::close(fds[0]);
    if (code < 0)
        return std::nullopt;
    if (code != 0)
        return QStringLiteral("the child ended with %1: %2").arg(code).arg(QString::fromUtf8(report));
    return QString::fromUtf8(report);
}

// Runs work in a child of this process's user; its exit code, or 128 + the signal that
// ended it.
inline int inChild(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            work();
        } catch (...) {
            ::_exit(99);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}


// A save of path in a child, as this process's user or as uid with groups, that waits
// halfway (its private folder made, the first half of its bytes written) until told to go
// on: a save still running while another one clears what killed saves left.
class HalfwaySave {
public:
    explicit HalfwaySave(const QString& path, std::optional<std::pair<uid_t, std::vector<gid_t>>> as = {})
    {
        int made[2], go[2];
        if (::pipe(made) != 0 || ::pipe(go) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(made[0]);
            ::close(go[1]);
            auto save = [&] {
                platform::FileReplacement file(path);
                file.write("first half ");
                (void)!::write(made[1], "m", 1);
                char letGo;
                (void)!::read(go[0], &letGo, 1);
                file.write("second half");
                file.commit();
                return 0;
            };
            int code = 99;
            try {
                code = as ? runAs(as->first, as->second, save) : save();
            } catch (...) {
            }
            ::_exit(code);
        }
        // Only the child holds these ends: a save that ends early is seen at once.
        ::close(made[1]);
        ::close(go[0]);
        made_ = made[0];
        go_ = go[1];
    }
    ~HalfwaySave() { finish(); }
    HalfwaySave(const HalfwaySave&) = delete;
    HalfwaySave& operator=(const HalfwaySave&) = delete;

    // Waits until the save is halfway; false where it ended before.
    bool halfway()
    {
        char made = 0;
        return made_ >= 0 && ::read(made_, &made, 1) == 1;
    }
    // Lets the save go on and waits for it; true where it saved its bytes whole.
    bool finish()
    {
        if (child_ <= 0)
            return saved_;
        (void)!::write(go_, "g", 1);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        ::close(made_);
        ::close(go_);
        saved_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return saved_;
    }

private:
    pid_t child_ = -1;
    int made_ = -1;
    int go_ = -1;
    bool saved_ = false;
};

} // namespace testsupport
