#include "audio_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

namespace vozmo {

namespace {

constexpr auto openTimeout = std::chrono::seconds(3);
constexpr auto statusTimeout = std::chrono::milliseconds(1500);
// A server that accepts the connection but never answers (stopped, or hung) is reported after
// this long; a lost server is looked for again this often.
constexpr pa_usec_t connectLimit = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t retryEvery = 1 * PA_USEC_PER_SEC;
// Small chunks: the first one arrives this soon after the stream starts.
constexpr std::uint32_t chunksPerSecond = 100;
// A recording whose first fifth of a second is all below this level gets nothing from its
// source: a real microphone always hears some noise, far above the last bit of 24-bit audio.
constexpr std::uint32_t silenceCheckPerSecond = 5;
constexpr float digitalSilence = 1.0f / (1 << 20);

AudioInputError noInput(const std::string& why) {
    return AudioInputError{true, "no hay entrada de audio: " + why};
}

// A timer on the server's loop, `after` from now.
pa_time_event* startTimer(pa_threaded_mainloop* loop, pa_usec_t after, pa_time_event_cb_t callback,
                          void* data) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, after);
    return api->time_new(api, &when, callback, data);
}

void freeTimer(pa_threaded_mainloop* loop, pa_time_event*& timer) {
    if (timer != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        api->time_free(timer);
        timer = nullptr;
    }
}

// The socket path of a libpulse server string ("unix:/run/user/1000/pulse/native", or a bare
// path); "" for a server over the network.
std::string localSocketPath(std::string_view server) {
    if (server.starts_with("unix:")) {
        server.remove_prefix(5);
    }
    return server.starts_with('/') ? std::string(server) : std::string();
}

// Whether `fd` is a socket connected to the local socket at `path` (`server`: that file's
// status, when it could be read).
bool connectedTo(int fd, const std::string& path, const struct stat* server) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISSOCK(own.st_mode)) {
        return false;
    }
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sun_family != AF_UNIX) {
        return false;
    }
    const std::size_t offset = offsetof(sockaddr_un, sun_path);
    const std::size_t named = std::min<std::size_t>(length, sizeof peer);
    // Unnamed and abstract peers are not a server's socket file.
    if (named <= offset || peer.sun_path[0] == '\0') {
        return false;
    }
    const std::string peerPath(peer.sun_path, ::strnlen(peer.sun_path, named - offset));
    if (peerPath == path) {
        return true;
    }
    // The same socket file by another spelling (a symbolic link on the way).
    struct stat file {};
    return server != nullptr && ::stat(peerPath.c_str(), &file) == 0 &&
           file.st_dev == server->st_dev && file.st_ino == server->st_ino;
}

// Shuts down, without closing, every socket of this process connected to the local socket at
// `path`. Whoever owns one sees its connection end, fails what waited on it, and closes its
// descriptor itself.
void shutDownSocketsTo(const std::string& path) {
    struct stat server {};
    const bool seen = ::stat(path.c_str(), &server) == 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        int number = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc()) {
            continue;
        }
        // The duplicate holds on to the socket: the number itself may be closed and given to
        // another file meanwhile by another thread, the duplicate may not.
        const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        if (connectedTo(fd, path, seen ? &server : nullptr)) {
            ::shutdown(fd, SHUT_RDWR);
        }
        ::close(fd);
    }
}

// Holds the loop's lock for a scope. The loop thread only holds it while it dispatches, never
// while it waits for the server, so taking it is brief even with a hung server.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

// A listed source, with what a capture needs of it.
struct PulseSource {
    InputSource about;
    pa_sample_spec spec{};
};

// Fields under the loop's lock are used on the loop's thread or with the lock held; what the
// main thread reads without waiting on the loop sits under `known`.
struct SoundServer::State {
    pa_threaded_mainloop* loop = nullptr;

    // Under the loop's lock.
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    pa_time_event* connectTimer = nullptr;
    bool stopping = false;
    // A listing of the sources is under way; `listAgain`: something changed meanwhile.
    bool listing = false;
    bool listAgain = false;
    std::string pendingDefault;
    std::vector<PulseSource> pending;
    std::function<void()> sourcesChanged;
    std::function<void(unsigned, InputWarning)> warned;

    // Under `known`.
    mutable std::mutex known;
    mutable std::condition_variable settledChanged;
    bool settled = false; // the first attempt has an answer
    std::function<void()> onSettled;
    bool connected = false; // a server answers
    bool haveSource = false;
    std::string why; // why there is no input, for the log line
    std::string defaultName;
    std::vector<PulseSource> sources; // the default first
    std::uint64_t listings = 0;       // counts the listings: a capture sees that its source changed
    std::string chosen;
    std::map<std::string, std::string> seen; // every source's description since the start
    unsigned captures = 0;
    std::string address; // the server's local socket, as last tried; "" over the network

    void noteAddress() {
        const char* server = pa_context_get_server(context);
        std::string path = server != nullptr ? localSocketPath(server) : std::string();
        std::lock_guard guard(known);
        address = std::move(path);
    }

    void setKnown(bool isConnected, bool hasSource, const std::string& reason) {
        std::function<void()> first;
        {
            std::lock_guard guard(known);
            if (!settled) {
                first = std::exchange(onSettled, nullptr);
            }
            settled = true;
            connected = isConnected;
            haveSource = hasSource;
            why = reason;
        }
        settledChanged.notify_all();
        if (first) {
            first();
        }
    }

    // Loop thread or lock held from here on.
    void connect() {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Vozmo");
        if (context == nullptr) {
            setKnown(false, false, "no se pudo crear el contexto de PulseAudio");
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &State::contextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            lost(std::string("servidor de sonido no disponible (") +
                 pa_strerror(pa_context_errno(context)) + ")");
            return;
        }
        noteAddress();
        connectTimer = startTimer(loop, connectLimit, &State::connectTimedOut, this);
    }

    void dropContext() {
        freeTimer(loop, connectTimer);
        listing = false;
        listAgain = false;
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
    }

    void lost(const std::string& reason) {
        freeTimer(loop, connectTimer);
        {
            std::lock_guard guard(known);
            sources.clear();
            defaultName.clear();
            ++listings;
        }
        setKnown(false, false, reason);
        scheduleRetry();
        if (sourcesChanged) {
            sourcesChanged();
        }
    }

    void scheduleRetry() {
        if (!stopping && retry == nullptr) {
            retry = startTimer(loop, retryEvery, &State::retryNow, this);
        }
    }

    // Lists the default source and every source; a listing asked for while one is under way
    // follows it, so the last change is always seen.
    void listSources() {
        if (listing) {
            listAgain = true;
            return;
        }
        listing = true;
        listAgain = false;
        pending.clear();
        pendingDefault.clear();
        pa_operation* op = pa_context_get_server_info(context, &State::serverInfo, this);
        if (op != nullptr) {
            pa_operation_unref(op);
        } else {
            listing = false;
        }
    }

    void listed() {
        std::stable_partition(pending.begin(), pending.end(), [this](const PulseSource& s) {
            return s.about.name == pendingDefault;
        });
        const bool hasDefault = !pending.empty() && pending.front().about.name == pendingDefault &&
                                !pendingDefault.empty();
        {
            std::lock_guard guard(known);
            for (PulseSource& source : pending) {
                source.about.isDefault = source.about.name == pendingDefault;
            }
            sources = pending;
            defaultName = pendingDefault;
            ++listings;
            for (const PulseSource& source : sources) {
                seen[source.about.name] = source.about.description;
            }
        }
        setKnown(true, hasDefault,
                 hasDefault               ? std::string()
                 : pendingDefault.empty() ? std::string("no hay fuente de sonido predeterminada")
                                          : std::string("la fuente predeterminada no existe"));
        listing = false;
        if (sourcesChanged) {
            sourcesChanged();
        }
        if (listAgain && context != nullptr) {
            listSources();
        }
    }

    void warn(unsigned capture, InputWarning warning) {
        if (warned) {
            warned(capture, warning);
        }
    }

    static void retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
        auto* self = static_cast<State*>(data);
        api->time_free(event);
        self->retry = nullptr;
        self->dropContext();
        if (!self->stopping) {
            self->connect();
        }
    }

    static void connectTimedOut(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                void* data) {
        auto* self = static_cast<State*>(data);
        api->time_free(event);
        self->connectTimer = nullptr;
        // The attempt goes on: a server that was only slow is taken when it answers.
        self->setKnown(false, false, "el servidor de sonido no responde");
    }

    static void contextState(pa_context* context, void* data) {
        auto* self = static_cast<State*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            freeTimer(self->loop, self->connectTimer);
            // The server that answered, of those libpulse may have tried in turn.
            self->noteAddress();
            pa_context_set_subscribe_callback(context, &State::serverEvent, self);
            pa_operation* op =
                pa_context_subscribe(context,
                                     static_cast<pa_subscription_mask_t>(
                                         PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                                     nullptr, nullptr);
            if (op != nullptr) {
                pa_operation_unref(op);
            }
            self->listSources();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lost(std::string("servidor de sonido no disponible (") +
                       pa_strerror(pa_context_errno(context)) + ")");
            break;
        default:
            break;
        }
    }

    // A new default source, or a source that came, went or changed (a mute): the next capture
    // uses what is listed then, and a capture under way sees its source's mute.
    static void serverEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
        static_cast<State*>(data)->listSources();
    }

    // A listing the server let time out (it hung meanwhile) tells nothing: what is known stays.
    // Taken as an empty answer, it would report every source gone (the chosen microphone
    // unplugged, no default source) when the server has only stopped answering.
    void listingFailed(pa_context* on) {
        listing = false;
        pending.clear();
        pendingDefault.clear();
        if (listAgain && on == context && pa_context_get_state(on) == PA_CONTEXT_READY) {
            listSources();
        }
    }

    static void serverInfo(pa_context* context, const pa_server_info* info, void* data) {
        auto* self = static_cast<State*>(data);
        if (info == nullptr) {
            self->listingFailed(context);
            return;
        }
        if (info->default_source_name != nullptr) {
            self->pendingDefault = info->default_source_name;
        }
        pa_operation* op = pa_context_get_source_info_list(context, &State::sourceInfo, self);
        if (op != nullptr) {
            pa_operation_unref(op);
        } else {
            self->listed();
        }
    }

    static void sourceInfo(pa_context* context, const pa_source_info* info, int eol, void* data) {
        auto* self = static_cast<State*>(data);
        if (eol < 0) {
            self->listingFailed(context);
            return;
        }
        if (eol != 0 || info == nullptr) {
            self->listed();
            return;
        }
        PulseSource source;
        source.about.name = info->name != nullptr ? info->name : "";
        source.about.description = info->description != nullptr && *info->description != '\0'
                                       ? info->description
                                       : source.about.name;
        source.about.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        source.about.muted = info->mute != 0;
        source.spec = info->sample_spec;
        if (!source.about.name.empty()) {
            self->pending.push_back(std::move(source));
        }
    }
};

namespace {

// A record stream on the default source in its own rate and channel count, as 32-bit floats,
// run by the server's loop thread: its callbacks, and so the chunk handler, run there with the
// loop's lock held.
class PulseAudioInput final : public AudioInput {
public:
    explicit PulseAudioInput(SoundServer::State& server,
                             std::unique_ptr<SoundServer> owned = nullptr)
        : owned_(std::move(owned)), server_(server) {}
    ~PulseAudioInput() override { stop(); }

    std::optional<AudioInputError> open(AudioFormat& format) override {
        if (owned_) {
            owned_->waitSettled(std::chrono::duration_cast<std::chrono::milliseconds>(openTimeout));
        }
        {
            std::lock_guard guard(server_.known);
            if (!server_.connected) {
                return noInput(server_.settled
                                   ? server_.why
                                   : std::string("el servidor de sonido aún no responde"));
            }
            // The chosen source while it is there, else the default one.
            const PulseSource* source = nullptr;
            for (const std::string& wanted : {server_.chosen, server_.defaultName}) {
                auto found = std::find_if(server_.sources.begin(), server_.sources.end(),
                                          [&](const PulseSource& s) {
                                              return !wanted.empty() && s.about.name == wanted;
                                          });
                if (found != server_.sources.end()) {
                    source = &*found;
                    break;
                }
            }
            if (source == nullptr) {
                return noInput(server_.why.empty() ? std::string("la fuente elegida no existe")
                                                   : server_.why);
            }
            sourceName_ = source->about.name;
            monitor_ = source->about.monitor;
            muted_ = source->about.muted;
            listing_ = server_.listings;
            spec_ = pa_sample_spec{PA_SAMPLE_FLOAT32NE, source->spec.rate, source->spec.channels};
        }
        if (!pa_sample_spec_valid(&spec_)) {
            return noInput("la fuente no tiene un formato válido");
        }
        format.channels = spec_.channels;
        format.sampleRate = static_cast<double>(spec_.rate);
        return std::nullopt;
    }

    std::optional<AudioInputError> start(ChunkHandler handler) override {
        if (sourceName_.empty() || server_.loop == nullptr) {
            return noInput("no hay entrada de audio abierta");
        }
        stop();
        LoopLock lock(server_.loop);
        pa_context* context = server_.context;
        if (context == nullptr || pa_context_get_state(context) != PA_CONTEXT_READY) {
            return noInput("servidor de sonido no disponible");
        }
        handler_ = std::move(handler);
        broken_ = false;
        {
            std::lock_guard guard(server_.known);
            capture_ = ++server_.captures;
        }
        silence_ = Silence::checking;
        silentFrames_ = 0;
        warning_ = InputWarning::none;
        stream_ = pa_stream_new(context, "Dictado", &spec_, nullptr);
        if (stream_ == nullptr) {
            return failure(context, "no se pudo crear la captura");
        }
        pa_stream_set_read_callback(stream_, &PulseAudioInput::readable, this);
        pa_stream_set_state_callback(stream_, &PulseAudioInput::stateChanged, this);
        // A recording stays on the source it began with: the server would otherwise move it
        // to whatever becomes the default (a monitor, when the microphone is unplugged).
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(
            pa_frame_size(&spec_) * std::max<std::uint32_t>(1, spec_.rate / chunksPerSecond));
        if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attr,
                                     static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                                    PA_STREAM_DONT_MOVE)) < 0) {
            auto error = failure(context, "no se pudo conectar la captura");
            release();
            return error;
        }
        startTimer_ = startTimer(server_.loop, connectLimit, &PulseAudioInput::startTimedOut, this);
        // What the listing says is told at once, before any sound arrives.
        updateWarning();
        return std::nullopt;
    }

    void stop() override {
        if (server_.loop == nullptr) {
            return;
        }
        {
            LoopLock lock(server_.loop);
            release();
        }
        handler_ = nullptr;
    }

private:
    // Lock held.
    void release() {
        freeTimer(server_.loop, startTimer_);
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }

    static AudioInputError failure(pa_context* context, const std::string& what) {
        return AudioInputError{false, what + " (" + pa_strerror(pa_context_errno(context)) + ")"};
    }

    // Loop thread: the stream will deliver nothing more.
    void broke(const std::string& why) {
        freeTimer(server_.loop, startTimer_);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        if (!broken_ && onBroken) {
            broken_ = true;
            onBroken(why);
        }
    }

    static void startTimedOut(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                              void* data) {
        auto* self = static_cast<PulseAudioInput*>(data);
        api->time_free(event);
        self->startTimer_ = nullptr;
        if (self->stream_ != nullptr && pa_stream_get_state(self->stream_) != PA_STREAM_READY) {
            self->broke("la captura no empezó a tiempo");
        }
    }

    // A sound server that dies or restarts fails the stream; without this the recording would
    // go on, silent, until the key is let go.
    static void stateChanged(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseAudioInput*>(data);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            freeTimer(self->server_.loop, self->startTimer_);
            return;
        }
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
            return;
        }
        self->broke(std::string("la captura se interrumpió (") +
                    pa_strerror(pa_context_errno(pa_stream_get_context(stream))) + ")");
    }

    static void readable(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<PulseAudioInput*>(data);
        const size_t frameBytes = pa_frame_size(&self->spec_);
        const void* bytes = nullptr;
        size_t length = 0;
        self->followSource();
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) {
                return;
            }
            // A null pointer with a length is a hole in the stream: nothing to hand on.
            if (bytes != nullptr) {
                const size_t frames = length / frameBytes;
                const std::span<const float> chunk(static_cast<const float*>(bytes),
                                                   frames * self->spec_.channels);
                self->listen(chunk, frames);
                if (self->handler_) {
                    self->handler_(chunk);
                }
            }
            pa_stream_drop(stream);
        }
    }

    // Loop thread: the source's mute as the latest listing has it.
    void followSource() {
        bool muted = muted_;
        {
            std::lock_guard guard(server_.known);
            if (server_.listings == listing_) {
                return;
            }
            listing_ = server_.listings;
            for (const PulseSource& source : server_.sources) {
                if (source.about.name == sourceName_) {
                    muted = source.about.muted;
                }
            }
        }
        if (muted != muted_) {
            muted_ = muted;
            updateWarning();
        }
    }

    // Loop thread: whether the start of the recording is digital silence. Only the start is
    // judged; the first sound ends the judgement for good.
    void listen(std::span<const float> chunk, size_t frames) {
        if (silence_ == Silence::heard) {
            return;
        }
        const bool quiet = std::all_of(chunk.begin(), chunk.end(), [](float x) {
            return std::abs(x) < digitalSilence; // NaN is not silence either way: judged heard
        });
        if (!quiet) {
            silence_ = Silence::heard;
            updateWarning();
            return;
        }
        silentFrames_ += frames;
        if (silence_ == Silence::checking &&
            silentFrames_ >= std::max<std::uint32_t>(1, spec_.rate / silenceCheckPerSecond)) {
            silence_ = Silence::silent;
            updateWarning();
        }
    }

    // Lock held: tells the warning when it changed.
    void updateWarning() {
        const InputWarning now = monitor_                      ? InputWarning::monitor
                                 : muted_                      ? InputWarning::muted
                                 : silence_ == Silence::silent ? InputWarning::silent
                                                               : InputWarning::none;
        if (now != warning_) {
            warning_ = now;
            server_.warn(capture_, now);
        }
    }

    std::unique_ptr<SoundServer> owned_; // first: the connection outlives the stream
    SoundServer::State& server_;
    std::string sourceName_;
    pa_sample_spec spec_{};
    bool monitor_ = false;
    // Under the loop's lock once started, like everything below.
    bool muted_ = false;
    std::uint64_t listing_ = 0; // the listing muted_ comes from
    unsigned capture_ = 0;
    enum class Silence { checking, silent, heard };
    Silence silence_ = Silence::checking;
    std::size_t silentFrames_ = 0;
    InputWarning warning_ = InputWarning::none;
    // Under the loop's lock once started.
    pa_stream* stream_ = nullptr;
    pa_time_event* startTimer_ = nullptr;
    ChunkHandler handler_;
    bool broken_ = false;
};

} // namespace

SoundServer::SoundServer() : state_(std::make_unique<State>()) {
    state_->loop = pa_threaded_mainloop_new();
    if (state_->loop == nullptr) {
        state_->setKnown(false, false, "no se pudo crear el bucle de PulseAudio");
        return;
    }
    pa_threaded_mainloop_set_name(state_->loop, "vozmo-pulse");
    LoopLock lock(state_->loop);
    if (pa_threaded_mainloop_start(state_->loop) < 0) {
        state_->setKnown(false, false, "no se pudo iniciar el bucle de PulseAudio");
        return;
    }
    state_->connect();
}

SoundServer::~SoundServer() {
    if (state_->loop == nullptr) {
        return;
    }
    {
        LoopLock lock(state_->loop);
        state_->stopping = true;
        freeTimer(state_->loop, state_->retry);
        state_->dropContext();
    }
    pa_threaded_mainloop_stop(state_->loop);
    pa_threaded_mainloop_free(state_->loop);
}

std::unique_ptr<AudioInput> SoundServer::makeInput() {
    return std::make_unique<PulseAudioInput>(*state_);
}

MicrophoneStatus SoundServer::microphoneStatus() const {
    std::lock_guard guard(state_->known);
    return state_->connected && state_->haveSource ? MicrophoneStatus::authorized
                                                   : MicrophoneStatus::restricted;
}

std::vector<InputSource> SoundServer::sources() const {
    std::lock_guard guard(state_->known);
    std::vector<InputSource> out;
    out.reserve(state_->sources.size());
    for (const PulseSource& source : state_->sources) {
        out.push_back(source.about);
    }
    return out;
}

void SoundServer::choose(const std::string& name) {
    std::lock_guard guard(state_->known);
    state_->chosen = name;
}

bool SoundServer::has(const std::string& name) const {
    std::lock_guard guard(state_->known);
    return std::any_of(state_->sources.begin(), state_->sources.end(),
                       [&](const PulseSource& s) { return s.about.name == name; });
}

std::optional<std::string> SoundServer::descriptionOf(const std::string& name) const {
    std::lock_guard guard(state_->known);
    auto found = state_->seen.find(name);
    if (found == state_->seen.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SoundServer::setOnSourcesChanged(std::function<void()> changed) {
    if (state_->loop == nullptr) {
        return;
    }
    LoopLock lock(state_->loop);
    state_->sourcesChanged = std::move(changed);
}

void SoundServer::setOnWarning(std::function<void(unsigned, InputWarning)> warned) {
    if (state_->loop == nullptr) {
        return;
    }
    LoopLock lock(state_->loop);
    state_->warned = std::move(warned);
}

unsigned SoundServer::lastCapture() const {
    std::lock_guard guard(state_->known);
    return state_->captures;
}

void SoundServer::cutConnections() {
    if (state_->loop != nullptr) {
        LoopLock lock(state_->loop);
        state_->stopping = true;
        freeTimer(state_->loop, state_->retry);
        state_->dropContext();
    }
    state_->setKnown(false, false, "conexión con el servidor de sonido cortada");
    std::string path;
    {
        std::lock_guard guard(state_->known);
        path = state_->address;
    }
    if (!path.empty()) {
        shutDownSocketsTo(path);
    }
}

bool SoundServer::running() const {
    std::lock_guard guard(state_->known);
    return state_->connected;
}

void SoundServer::waitSettled(std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->known);
    state_->settledChanged.wait_for(guard, limit, [this] { return state_->settled; });
}

void SoundServer::whenSettled(std::function<void()> settled) {
    {
        std::lock_guard guard(state_->known);
        if (!state_->settled) {
            state_->onSettled = std::move(settled);
            return;
        }
    }
    settled();
}

std::unique_ptr<AudioInput> makeAudioInput() {
    auto server = std::make_unique<SoundServer>();
    SoundServer::State& state = *server->state_;
    return std::make_unique<PulseAudioInput>(state, std::move(server));
}

bool soundServerRunning() {
    SoundServer server;
    server.waitSettled(std::chrono::duration_cast<std::chrono::milliseconds>(statusTimeout));
    return server.running();
}

MicrophoneStatus microphoneStatus() {
    SoundServer server;
    server.waitSettled(std::chrono::duration_cast<std::chrono::milliseconds>(statusTimeout));
    return server.microphoneStatus();
}

} // namespace vozmo
