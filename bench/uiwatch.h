// What the window benchmarks watch while the user-interface thread works: the longest gap
// between two turns of its event loop, and the process's memory.
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace bench {

// A 1 ms timer on the user-interface thread cannot fire while that thread is busy: the
// longest time between two of its ticks is the longest stall while watching.
class StallWatch {
public:
    StallWatch()
    {
        timer_.setInterval(1);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, sinceTick_.nsecsElapsed() / 1e6);
            sinceTick_.restart();
        });
    }
    void start()
    {
        longest_ = 0;
        sinceTick_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    double longest_ = 0;
};

// A line of /proc/self/status ("VmHWM" for the peak, "VmRSS" for now) in MB.
inline double statusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

} // namespace bench
