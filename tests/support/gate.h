// A gate that fixture responders wait at (bounded) until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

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
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void close()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = false;
    }
    bool isOpen()
    {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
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

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable left_;
    int waiters_ = 0;
    bool open_ = false;
};

} // namespace testsupport
