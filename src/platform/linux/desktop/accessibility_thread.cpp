#include "accessibility_thread.h"

#include "atspi_support.h"

#include <atomic>

namespace vozmo {

struct AccessibilityThread::Loop {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::atomic<bool> stopping{false};
    bool busTaken = false; // the bus's messages are dispatched on `context`; thread only

    Loop() = default;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // After the thread: the tasks still queued go with the context, unrun.
    ~Loop() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // The first task connects, and brings the bus's messages over to this thread.
    void takeBus() {
        if (!busTaken && atspi::connected()) {
            atspi_set_main_context(context);
            busTaken = true;
        }
    }
};

AccessibilityThread::AccessibilityThread() : loop_(std::make_unique<Loop>()) {
    thread_ = std::jthread([loop = loop_.get()] {
        g_main_context_push_thread_default(loop->context);
        g_main_loop_run(loop->loop);
        // The bus goes back to the default context, which the application's event loop runs:
        // this context goes away, and a later owner of the bus takes it from there.
        if (loop->busTaken) {
            atspi_set_main_context(g_main_context_default());
        }
        g_main_context_pop_thread_default(loop->context);
    });
}

AccessibilityThread::~AccessibilityThread() {
    loop_->stopping = true;
    // Quit from inside the loop: a quit before the loop runs would be forgotten.
    attach([loop = loop_.get()] { g_main_loop_quit(loop->loop); }, true);
    thread_.join();
}

void AccessibilityThread::post(std::function<void()> task) {
    attach(std::move(task), false);
}

void AccessibilityThread::attach(std::function<void()> task, bool evenWhenStopping) {
    struct Posted {
        Loop* loop;
        std::function<void()> task;
        bool evenWhenStopping;
    };
    auto posted = std::make_unique<Posted>(Posted{loop_.get(), std::move(task), evenWhenStopping});
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Posted*>(data);
            if (p->evenWhenStopping) {
                p->task();
            } else if (!p->loop->stopping) {
                p->loop->takeBus();
                p->task();
            }
            return G_SOURCE_REMOVE;
        },
        posted.release(),
        [](gpointer data) { std::unique_ptr<Posted>(static_cast<Posted*>(data)); });
    g_source_attach(source, loop_->context);
    g_source_unref(source);
}

} // namespace vozmo
