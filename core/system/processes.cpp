/*
 * Finds, checks and ends this user's processes through /proc and kill(2). A pid is told apart from
 * a later process reusing it by the start time in /proc/PID/stat. processRunsSince accepts a pid
 * only while that time still matches and the process is not a zombie. terminateProcess checks it
 * before each signal. listOwnProcesses walks /proc for this user's live processes, sorted by pid,
 * and findProcessesByExecutable filters that list by resolved executable path.
 */
#include "core/system/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString procPath(pid_t pid, const char* leaf)
{
    // An empty leaf gives the process's own /proc folder, which ownedByMe stats.
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(leaf));
}

// The fields of /proc/PID/stat after the command name, from the state on (field 3 of the
// kernel's numbering is [0], the start time, field 22, is [19]); empty when unreadable.
QList<QByteArray> statFields(pid_t pid)
{
    QFile f(procPath(pid, "stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray s = f.readAll();
    // "pid (comm) S ..." - comm may hold blanks and parentheses, so look for the last ')'.
    const int close = s.lastIndexOf(')');
    if (close < 0)
        return {};
    // simplified collapses blanks and drops the trailing newline, so split yields one entry per
    // field, the state first.
    return s.mid(close + 1).simplified().split(' ');
}

// State letter from /proc/PID/stat ('Z' for a zombie), 0 when unreadable.
char processState(pid_t pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.first().isEmpty() ? 0 : fields.first().at(0);
}

bool ownedByMe(pid_t pid)
{
    struct stat st {};
    if (::stat(procPath(pid, "").toLocal8Bit().constData(), &st) != 0)
        return false;
    return st.st_uid == ::getuid();
}

QString exeOf(pid_t pid)
{
    QString target = QFile::symLinkTarget(procPath(pid, "exe"));
    // A replaced or removed executable shows as "path (deleted)".
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

QString commOf(pid_t pid)
{
    QFile f(procPath(pid, "comm"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

} // namespace

bool processAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    // EPERM means the pid exists under another user, so only ESRCH ends the check here. The state
    // letter then rules out 'Z' and 'X', and an unreadable stat counts as not alive.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

unsigned long long processStartTime(pid_t pid)
{
    const QList<QByteArray> fields = statFields(pid);
    bool ok = false;
    // 0 when the field is missing or does not parse, which processRunsSince takes as no start
    // time.
    const unsigned long long started = fields.size() > 19 ? fields.at(19).toULongLong(&ok) : 0;
    return ok ? started : 0;
}

bool processRunsSince(pid_t pid, unsigned long long started)
{
    if (pid <= 0)
        return false;
    // With a readable start time, the pid must match it and be alive, so a started of 0 never
    // matches. Without one, kill alone decides, with EPERM counting as running.
    if (const unsigned long long now = processStartTime(pid))
        return now == started && processAlive(pid);
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

QList<ProcessEntry> listOwnProcesses()
{
    QList<ProcessEntry> out;
    const pid_t self = ::getpid();
    const QStringList dirs = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& d : dirs) {
        bool ok = false;
        const long v = d.toLong(&ok);
        if (!ok || v <= 0)
            continue;
        const pid_t pid = static_cast<pid_t>(v);
        if (pid == self || !ownedByMe(pid) || !processAlive(pid))
            continue;
        ProcessEntry e;
        e.pid = pid;
        e.started = processStartTime(pid);
        e.exePath = exeOf(pid);
        // Without a readable exe link the name falls back to comm; a process with neither is left
        // out.
        e.name = e.exePath.isEmpty() ? commOf(pid) : QFileInfo(e.exePath).fileName();
        if (e.name.isEmpty())
            continue;
        out << e;
    }
    std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return out;
}

QList<ProcessEntry> findProcessesByExecutable(const QString& path)
{
    QList<ProcessEntry> out;
    if (path.trimmed().isEmpty())
        return out;
    // The kernel names a process's executable with every link resolved; so does the
    // wanted path, through its folder (the file itself may be gone or replaced).
    const QFileInfo fi(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Only the folder is made canonical; the file name stays as given, so a removed or replaced
    // executable still matches.
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || fi.fileName().isEmpty())
        return out;
    const QString wanted = QDir(folder).filePath(fi.fileName());
    for (const ProcessEntry& e : listOwnProcesses())
        if (e.exePath == wanted)
            out << e;
    return out;
}

static bool waitGone(pid_t pid, unsigned long long started, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (processRunsSince(pid, started)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Polls every 20 ms until the process is gone, true, or limit passes, false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool terminateProcess(pid_t pid, unsigned long long started, std::chrono::milliseconds grace)
{
    if (pid <= 0 || pid == ::getpid() || !ownedByMe(pid))
        return false;
    // Already gone, or the pid now belongs to a later process: nothing to end, so this counts as
    // success.
    if (!processRunsSince(pid, started))
        return true;
    // ESRCH here means the process ended between the check and the signal.
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitGone(pid, started, grace))
        return true;
    // SIGKILL is sent only after the start time is checked again, so a pid reused during the grace
    // period is not killed; the same grace is then given for it to go.
    if (processRunsSince(pid, started) && ::kill(pid, SIGKILL) != 0 && errno != ESRCH)
        return false;
    return waitGone(pid, started, grace);
}

} // namespace platform
