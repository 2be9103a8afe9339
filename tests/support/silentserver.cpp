/*
 * One background thread polls a wake pipe, the listening socket and every accepted client, reads
 * and discards what arrives, counts a request at each "\r\n\r\n", and never writes back. The
 * counters are guarded by a mutex and announced through a condition variable, so the waitFor
 * methods wake on each change. The constructor binds and starts the thread; the destructor writes
 * to the pipe, joins the thread, then closes the descriptors.
 */
#include "silentserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

struct SilentServer::Impl {
    int listener = -1;
    int wake[2] = {-1, -1};  // written to stop the loop
    int port = 0;
    std::thread loop;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t requests = 0;
    std::size_t dropped = 0;
    std::size_t open = 0;

    struct Client {
        int fd;
        std::string pending;  // bytes after the last complete request head
    };

    void run()
    {
        std::vector<Client> clients;
        for (;;) {
            // Rebuilt on every pass because clients change: fds[0] is the wake pipe, fds[1] the
            // listener, and fds[i] is clients[i - 2].
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const Client& c : clients)
                fds.push_back({c.fd, POLLIN, 0});
            // A failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    clients.push_back({fd, {}});
                    note([this] { ++open; });
                }
            }
            // Walks backwards so that erasing clients[i - 2] does not shift the clients still to
            // be visited.
            for (std::size_t i = fds.size(); i-- > 2;) {
                if (!fds[i].revents)
                    continue;
                Client& c = clients[i - 2];
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                // 0 means the client closed the connection; an error is counted as a drop too.
                if (n <= 0) {
                    ::close(c.fd);
                    clients.erase(clients.begin() + std::ptrdiff_t(i - 2));
                    note([this] {
                        --open;
                        ++dropped;
                    });
                    continue;
                }
                c.pending.append(buffer, std::size_t(n));
                std::size_t end;
                // A head split across reads is completed through pending; for example "GET /
                // HTTP/1.1\r\n\r\nGET" counts 1 and keeps "GET".
                while ((end = c.pending.find("\r\n\r\n")) != std::string::npos) {
                    c.pending.erase(0, end + 4);
                    note([this] { ++requests; });
                }
            }
        }
        for (const Client& c : clients)
            ::close(c.fd);
    }

    template <class Change>
    void note(Change change)
    {
        {
            std::lock_guard lock(mutex);
            change();
        }
        // Notifies after the lock is released, so woken waiters can take the lock at once.
        changed.notify_all();
    }

    template <class Reached>
    bool waitFor(Reached reached, std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(mutex);
        // The predicate form copes with spurious wakeups and returns the predicate's value when
        // the timeout passes.
        return changed.wait_for(lock, timeout, reached);
    }
};

SilentServer::SilentServer() : d(std::make_unique<Impl>())
{
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listener < 0 || ::pipe2(d->wake, O_CLOEXEC) != 0)
        throw std::runtime_error("silentserver: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(d->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(d->listener, 16) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("silentserver: cannot listen on 127.0.0.1");
    d->port = ntohs(address.sin_port);
    // The raw Impl pointer outlives the thread because the destructor joins the thread before d
    // goes.
    d->loop = std::thread([impl = d.get()] { impl->run(); });
}

SilentServer::~SilentServer()
{
    const char stop = 1;
    (void)!::write(d->wake[1], &stop, 1);
    d->loop.join();
    ::close(d->listener);
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

int SilentServer::port() const { return d->port; }

std::string SilentServer::hostPort() const { return "127.0.0.1:" + std::to_string(d->port); }

std::size_t SilentServer::requestCount() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

std::size_t SilentServer::droppedCount() const
{
    std::lock_guard lock(d->mutex);
    return d->dropped;
}

std::size_t SilentServer::openCount() const
{
    std::lock_guard lock(d->mutex);
    return d->open;
}

bool SilentServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    return d->waitFor([&] { return d->requests >= count; }, timeout);
}

bool SilentServer::waitForDropped(std::size_t count, std::chrono::milliseconds timeout) const
{
    return d->waitFor([&] { return d->dropped >= count; }, timeout);
}

} // namespace testsupport
