// Ending a worker thread that is no longer wanted (its window closing, its search
// stopped): the worker is asked to stop, waited for a bounded time and otherwise left
// to end by itself. Either way it is deleted once it has ended; whoever stopped it
// holds it no longer.
#pragma once

#include <chrono>
#include <functional>

class QThread;

namespace platform {

// How long a stop waits for its worker. A stopped worker ends within a fraction of a
// second: its transfer under way checks the stop several times a second.
inline constexpr std::chrono::milliseconds kWorkerStopWait{5000};

// Calls stop() (which asks worker to stop; may be empty), waits up to limit for
// worker to end, and has it deleted when it has ended. A worker still running after
// the wait is logged on lcCore and left to end by itself. True when it ended in time.
// On the thread worker belongs to (the one that made it). Only tests shorten limit.
bool stopWorker(QThread& worker, const std::function<void()>& stop,
                std::chrono::milliseconds limit = kWorkerStopWait);

} // namespace platform
