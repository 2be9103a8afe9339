/*
 * Answers whether Qt's network information reads this computer as disconnected, and wraps that
 * answer as a probe.
 */
#include "core/checker/university/offlineprobe.h"

#include <QNetworkInformation>

namespace university {

bool systemIsOffline()
{
    // The backend load runs once, on the first call.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)
        || QNetworkInformation::loadDefaultBackend();
    QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return false;
    // Only Disconnected counts; Unknown or any other reading answers online.
    return info->reachability() == QNetworkInformation::Reachability::Disconnected;
}

std::function<bool()> systemOfflineProbe()
{
    return [] { return systemIsOffline(); };
}

} // namespace university
