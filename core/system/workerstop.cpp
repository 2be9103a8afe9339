#include "core/system/workerstop.h"

#include "core/system/logging.h"

#include <QDeadlineTimer>
#include <QThread>

namespace platform {

bool stopWorker(QThread& worker, const std::function<void()>& stop, std::chrono::milliseconds limit)
{
    // Connected before the stop, so that an end after this point deletes it.
    QObject::connect(&worker, &QThread::finished, &worker, &QObject::deleteLater, Qt::UniqueConnection);
    if (stop)
        stop();
    if (worker.wait(QDeadlineTimer(limit))) {
        // It may have ended before the connection above was made.
        worker.deleteLater();
        return true;
    }
    const QString name = worker.objectName().isEmpty() ? QString::fromLatin1(worker.metaObject()->className())
                                                       : worker.objectName();
    qCWarning(lcCore, "%s still running %lld ms after its stop; left to end by itself", qPrintable(name),
              static_cast<long long>(limit.count()));
    return false;
}

} // namespace platform
