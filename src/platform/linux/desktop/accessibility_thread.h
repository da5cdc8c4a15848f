#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace vozmo {

// The one thread that talks to the accessibility bus. libatspi keeps process-wide state with no
// locks, and dispatches the bus's messages on a GLib main context, so every call into it runs
// here, one after the other, and the bus's messages are dispatched here too, on a context of
// this thread. The main thread never waits on a frozen application this way, unless it asks
// with call().
class AccessibilityThread {
public:
    AccessibilityThread();
    // The task running finishes (its bus calls have time limits); those still queued are dropped.
    ~AccessibilityThread();
    AccessibilityThread(const AccessibilityThread&) = delete;
    AccessibilityThread& operator=(const AccessibilityThread&) = delete;

    // Runs `task` on the thread after every task posted before it. Any thread.
    void post(std::function<void()> task);

    // Runs `task` there and waits for its answer, for callers that cannot go on without it;
    // a dropped task answers `fallback`. Never from a task of this thread.
    template <typename T> T call(std::function<T()> task, T fallback) {
        auto answer = std::make_shared<std::promise<T>>();
        std::future<T> result = answer->get_future();
        post([answer, task = std::move(task)] { answer->set_value(task()); });
        try {
            return result.get();
        } catch (const std::future_error&) {
            return fallback; // dropped at shutdown: the promise went unanswered
        }
    }

private:
    struct Loop;
    void attach(std::function<void()> task, bool evenWhenStopping);

    std::unique_ptr<Loop> loop_;
    std::jthread thread_; // last: joined before the loop goes
};

} // namespace vozmo
