// Running processes of the current user, found by their executable, and their end.
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <sys/types.h>

namespace platform {

struct ProcessEntry {
    pid_t pid = 0;
    unsigned long long started = 0;   // when it started (processStartTime): with pid, this process alone
    QString exePath;   // the executable's path, empty when it cannot be read
    QString name;      // bare executable name (from exePath, else the kernel's short name)
};

// Live processes (zombies left out) that belong to the current user, in process-id
// order, never the calling process itself.
QList<ProcessEntry> listOwnProcesses();

// The entries of listOwnProcesses() that run the executable file at `path`: the path of
// their executable (a replaced or removed one included) is that file's, both with links
// resolved. Processes that run a copy of the same name elsewhere do not count.
QList<ProcessEntry> findProcessesByExecutable(const QString& path);

// Asks the process pid that started at `started` (processStartTime) to end (SIGTERM),
// waits up to `grace` for it to go, then kills it (SIGKILL) and waits up to `grace` again.
// Each signal goes only while that process still runs (processRunsSince): a later process
// given its id once it ended is never signalled. True when the process is gone at the end.
// Refuses (false) for the calling process and for processes of other users.
bool terminateProcess(pid_t pid, unsigned long long started,
                      std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

// True while the process exists and is not a zombie.
bool processAlive(pid_t pid);

// When the process started, in clock ticks after boot (as /proc/PID/stat gives it); 0
// where it cannot be read.
unsigned long long processStartTime(pid_t pid);

// Whether the process pid that started at `started` still runs: not ended, not a zombie,
// not a later process given its id. Where /proc does not show it (another user's process
// behind hidepid) one that exists counts as running.
bool processRunsSince(pid_t pid, unsigned long long started);

} // namespace platform
