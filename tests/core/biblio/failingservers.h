// Loopback servers that fail the way real ones do: an address nobody listens on, a
// server that drips its answers too slowly to be read in time, and one that answers
// every request with status 500.
#pragma once

#include "httpfixture.h"

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct FailingServers {
    // The slow and the broken server answer GET requests to each of paths so.
    explicit FailingServers(const std::vector<std::string>& paths)
    {
        {
            HttpFixture gone;
            refused = hostOf(gone);
        }
        FixtureResponse drip = FixtureResponse::page(std::string(20, 'x'));
        drip.dripInterval = std::chrono::milliseconds(600);
        for (const std::string& path : paths) {
            slowServer.on("GET", path, drip);
            brokenServer.on("GET", path, FixtureResponse::page("busy", "text/plain", 500));
        }
        stalls = hostOf(slowServer);
        answers500 = hostOf(brokenServer);
    }

    // host:port of a server.
    static QString hostOf(const HttpFixture& server) { return QString::fromStdString(server.baseUrl().substr(7)); }

    HttpFixture slowServer;
    HttpFixture brokenServer;
    QString refused;     // nobody listens there
    QString stalls;      // less than 100 bytes a second: a read time-out of 1 s ends it
    QString answers500;  // "HTTP/1.1 500"
};

} // namespace testsupport
