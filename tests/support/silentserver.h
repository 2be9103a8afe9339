// A loopback host that takes every connection, reads what the client sends and never
// answers: a server that hangs. It counts the requests that arrived and the
// connections the client dropped, so a test can tell that a client gave up.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

class SilentServer {
public:
    // Listens on 127.0.0.1 at an ephemeral port. Throws std::runtime_error when it
    // cannot.
    SilentServer();
    ~SilentServer();  // closes every connection and stops
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const;
    std::string hostPort() const;  // "127.0.0.1:<port>"

    // Requests whose head arrived (a blank line after the request line), in all.
    std::size_t requestCount() const;
    // Connections the client has closed.
    std::size_t droppedCount() const;
    // Connections still open from the client's side.
    std::size_t openCount() const;

    // Wait until the count is reached or timeout passes; true when reached.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForDropped(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testsupport
