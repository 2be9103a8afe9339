// Loopback servers that fail the way real ones do: an address nobody listens on, a
// server that drips its answers too slowly to be read in time, one that answers every
// request with status 500 and one with 503, and a host that takes every request and
// never answers.
#pragma once

#include "httpfixture.h"
#include "silentserver.h"

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct FailingServers {
    // The slow and the broken servers answer GET requests to each of paths so.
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
            busyServer.on("GET", path, FixtureResponse::page("try later", "text/plain", 503));
        }
        stalls = hostOf(slowServer);
        answers500 = hostOf(brokenServer);
        answers503 = hostOf(busyServer);
        neverAnswers = QString::fromStdString(silentServer.hostPort());
    }

    // host:port of a server.
    static QString hostOf(const HttpFixture& server) { return QString::fromStdString(server.baseUrl().substr(7)); }

    HttpFixture slowServer;
    HttpFixture brokenServer;
    HttpFixture busyServer;
    SilentServer silentServer;
    QString refused;       // nobody listens there
    QString stalls;        // less than 100 bytes a second: a read time-out of 1 s ends it
    QString answers500;    // "HTTP/1.1 500"
    QString answers503;    // "HTTP/1.1 503"
    QString neverAnswers;  // takes the request and sends nothing: only a time-out or a stop ends it
};

} // namespace testsupport
