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
        return cv_.wait_for(lock, timeout, [this] { return open_; });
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
    bool open_ = false;
};

} // namespace enginetest
