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
#include <csignal>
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

// What can be read from fd until its writers close it.
inline QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    return bytes;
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
    const QByteArray report = readToEnd(fds[0]);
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


// A save in a child, as this process's user or as uid with groups, that stops at a point
// of its own (where work calls pause) until told to go on: a save still running while
// another one is done. What it reports (failureOf's text, "" where it saved) comes back
// once it has ended.
class PausedSave {
public:
    using Work = std::function<void(const std::function<void()>& pause)>;
    using Ids = std::optional<std::pair<uid_t, std::vector<gid_t>>>;

    PausedSave(const QString& path, const Work& work, const Ids& as = {})
    {
        int paused[2], go[2], report[2];
        if (::pipe(paused) != 0 || ::pipe(go) != 0 || ::pipe(report) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(paused[0]);
            ::close(go[1]);
            ::close(report[0]);
            auto save = [&] {
                const QByteArray failure = failureOf(path, [&] {
                                               work([&] {
                                                   (void)!::write(paused[1], "p", 1);
                                                   char letGo;
                                                   (void)!::read(go[0], &letGo, 1);
                                               });
                                           }).toUtf8();
                (void)!::write(report[1], failure.constData(), std::size_t(failure.size()));
                return failure.isEmpty() ? 0 : 1;
            };
            int code = 99;
            try {
                code = as ? runAs(as->first, as->second, save) : save();
            } catch (...) {
            }
            ::_exit(code);
        }
        // Only the child holds these ends: a save that ends early is seen at once.
        ::close(paused[1]);
        ::close(go[0]);
        ::close(report[1]);
        paused_ = paused[0];
        go_ = go[1];
        report_ = report[0];
    }
    ~PausedSave() { finish(); }
    PausedSave(const PausedSave&) = delete;
    PausedSave& operator=(const PausedSave&) = delete;

    // Waits until the save has stopped; false where it ended before.
    bool paused()
    {
        char mark = 0;
        return paused_ >= 0 && ::read(paused_, &mark, 1) == 1;
    }
    // Lets the save go on and waits for it; true where it saved.
    bool finish()
    {
        if (child_ <= 0)
            return saved_;
        // A save that ended early reads no more: the write then fails instead of ending the tests.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        (void)!::write(go_, "g", 1);
        ::sigaction(SIGPIPE, &before, nullptr);
        const QByteArray report = readToEnd(report_);
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        ::close(paused_);
        ::close(go_);
        ::close(report_);
        saved_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        failure_ = QString::fromUtf8(report);
        if (!saved_ && failure_.isEmpty())
            failure_ = WIFEXITED(status) ? QStringLiteral("the save's process ended with %1").arg(WEXITSTATUS(status))
                                         : QStringLiteral("the save's process was ended by signal %1").arg(WTERMSIG(status));
        return saved_;
    }
    // Why it did not save, once finished.
    const QString& failure() const { return failure_; }

private:
    pid_t child_ = -1;
    int paused_ = -1;
    int go_ = -1;
    int report_ = -1;
    bool saved_ = false;
    QString failure_;
};

// A save of path that waits halfway: its private folder made, the first half of its bytes
// written.
class HalfwaySave : public PausedSave {
public:
    explicit HalfwaySave(const QString& path, const Ids& as = {})
        : PausedSave(path,
                     [path](const std::function<void()>& pause) {
                         platform::FileReplacement file(path);
                         file.write("first half ");
                         pause();
                         file.write("second half");
                         file.commit();
                     },
                     as)
    {
    }
    bool halfway() { return paused(); }
};

// A writer's save of path that waits as soon as its private folder is made, before
// anything is written: a save overtaken by another at a known point.
class SaveWaitingAtItsFolder : public PausedSave {
public:
    SaveWaitingAtItsFolder(const QString& path, const std::function<void(const QString&)>& write, const Ids& as = {})
        : PausedSave(path,
                     [path, write](const std::function<void()>& pause) {
                         bool once = false;
                         platform::ReplacementSteps steps;
                         steps.made = [&](const QString&) {
                             if (!std::exchange(once, true))
                                 pause();
                         };
                         platform::setReplacementSteps(steps);
                         write(path);
                         platform::setReplacementSteps({});
                     },
                     as)
    {
    }
};

} // namespace testsupport
