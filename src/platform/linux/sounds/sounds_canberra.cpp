#include "sounds.h"

#include <canberra.h>

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace vozmo {

namespace {

// libcanberra's ALSA driver plays every sound in a detached thread of its own module. Destroying
// the context cancels those threads and waits until each has left its list, but each still runs
// a few instructions of the module after that, while the context unloads the module (and ALSA
// its plugins): a quit right after a sound then crashed in unmapped code. The modules are kept
// loaded until the process ends instead; each is mapped once, whatever the number of sounds.
bool isSoundModule(std::string_view path) {
    return path.find("/libcanberra-0") != std::string_view::npos ||
           path.find("libasound_module_") != std::string_view::npos;
}

void keepSoundModulesLoaded(std::set<std::string>& kept) {
    std::set<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && isSoundModule(info->dlpi_name)) {
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            }
            return 0;
        },
        &loaded);
    for (const auto& path : loaded) {
        if (kept.contains(path)) {
            continue;
        }
        // Only a module already there: RTLD_NOLOAD loads nothing, RTLD_NODELETE marks it for
        // good, and the reference taken here is given back at once.
        if (void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
            dlclose(handle);
            kept.insert(path);
        }
    }
}

// A sound asked for and not yet played.
struct Request {
    Sound sound;
    std::chrono::steady_clock::time_point asked;
};

// libcanberra's PulseAudio driver waits for the server's answer to every sound, and to the
// connection when it opens: a stopped or hung sound server holds the caller until libpulse gives
// up, half a minute later. The context therefore lives on a thread of its own, and play() only
// hands the sound over.
//
// Its end has to wait for that thread, which destroys the context there (see above), and that
// waits for the sounds still playing: through ALSA's PulseAudio plugin each waits on the server
// until its buffer has drained, a couple of seconds after it began, and half a minute when the
// server answers nothing. When the thread is not done in a moment, the connections to the server
// are cut, which ends those waits at once; a sound cut short matters nothing at the end.
class CanberraPlayer final : public SoundPlayer {
public:
    explicit CanberraPlayer(std::function<void()> cutServer)
        : cutServer_(std::move(cutServer)), worker_([this](std::stop_token stop) { run(stop); }) {}
    ~CanberraPlayer() override {
        worker_.request_stop();
        std::unique_lock guard(lock_);
        if (!finished_.wait_for(guard, kEndGrace, [this] { return done_; }) && cutServer_) {
            guard.unlock();
            cutServer_();
        }
        // worker_ joins once this body is done.
    }
    CanberraPlayer(const CanberraPlayer&) = delete;
    CanberraPlayer& operator=(const CanberraPlayer&) = delete;

    void play(Sound sound) override {
        {
            std::lock_guard guard(lock_);
            // Behind a server that does not answer, the sounds would only pile up.
            if (waiting_.size() >= kMostWaiting) {
                return;
            }
            waiting_.push_back({sound, std::chrono::steady_clock::now()});
        }
        wake_.notify_one();
    }

private:
    // A feedback sound means something only at its moment; one that waited longer behind a slow
    // server is dropped rather than played late.
    static constexpr auto kStale = std::chrono::milliseconds(500);
    static constexpr std::size_t kMostWaiting = 4;
    // Time enough for a context at rest to go.
    static constexpr auto kEndGrace = std::chrono::milliseconds(500);

    void run(std::stop_token stop) {
        ca_context* context = open();
        for (;;) {
            Request next;
            {
                std::unique_lock guard(lock_);
                // Sounds still waiting at the end are not played: each could wait on the server
                // again.
                if (!wake_.wait(guard, stop, [this] { return !waiting_.empty(); }) ||
                    stop.stop_requested()) {
                    break;
                }
                next = waiting_.front();
                waiting_.pop_front();
            }
            if (context != nullptr && std::chrono::steady_clock::now() - next.asked <= kStale) {
                playNow(context, next.sound);
            }
        }
        if (context != nullptr) {
            // Cancels the sounds still playing and waits until their threads are done with it.
            ca_context_destroy(context);
        }
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        finished_.notify_all();
    }

    ca_context* open() {
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) {
            return nullptr;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Vozmo", CA_PROP_APPLICATION_ID,
                                "vozmo", nullptr);
        // The driver is loaded now rather than by the first sound, so it is kept from the start.
        if (ca_context_open(context) == CA_SUCCESS) {
            keepSoundModulesLoaded(kept_);
        }
        return context;
    }

    void playNow(ca_context* context, Sound sound) {
        // Short, distinct sounds of the freedesktop theme for the three roles.
        const char* event = "dialog-error";
        const char* description = "error";
        switch (sound) {
        case Sound::start:
            event = "audio-volume-change";
            description = "start";
            break;
        case Sound::stop:
            event = "complete";
            description = "stop";
            break;
        case Sound::error:
            break;
        }
        ca_context_play(context, 0, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION, description,
                        nullptr);
        // ALSA loads its output plugins when the first sound opens the device.
        keepSoundModulesLoaded(kept_);
    }

    std::function<void()> cutServer_;
    std::set<std::string> kept_; // modules already marked to stay; the worker's
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<Request> waiting_;
    std::condition_variable finished_;
    bool done_ = false;   // the worker has destroyed the context
    std::jthread worker_; // last: stopped and joined before the rest goes
};

} // namespace

std::unique_ptr<SoundPlayer> makeSystemSoundPlayer(std::function<void()> cutServer) {
    return std::make_unique<CanberraPlayer>(std::move(cutServer));
}

} // namespace vozmo
