// Helpers shared by the engine tests.
#pragma once

#include "platform/httpclient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace enginetest {

// Sets the test redirect for one scope and clears it afterwards.
class RedirectScope {
public:
    explicit RedirectScope(const platform::TestRedirect& r) { platform::setTestRedirect(r); }
    ~RedirectScope() { platform::setTestRedirect({}); }
};

// A gate a fixture responder waits at (bounded) until the test opens it.
class Gate {
public:
    // Waits until open() or timeout; true when opened.
    bool waitOpen(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_);
        ++waiters_;
        const bool opened = cv_.wait_for(lock, timeout, [this] { return open_; });
        if (--waiters_ == 0)
            left_.notify_all();
        return opened;
    }
    // A responder may still be waiting when the test ends: let it out before the
    // gate goes away.
    ~Gate()
    {
        std::unique_lock<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
        left_.wait(lock, [this] { return waiters_ == 0; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable left_;
    int waiters_ = 0;
    bool open_ = false;
};

} // namespace enginetest
