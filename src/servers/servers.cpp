#include "servers.h"

#include "child_process.h"
#include "config.h"
#include "http.h"
#include "launch_records.h"
#include "log.h"
#include "main_thread.h"
#include "polish_speed.h"
#include "prefs.h"
#include "secret_store.h"
#include "server.h"
#include "vocabulary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace vozmo {

namespace {

constexpr auto kReadinessLimit = std::chrono::seconds(300);
// The warm-up evaluates the whole prompt prefix from a cold cache: on a slow processor that
// takes far longer than a dictation's polish may.
constexpr double kWarmUpLimitSeconds = 300;
constexpr auto kSpeechIdleWait = std::chrono::seconds(1);

} // namespace

// One role's server on another machine, as configured and as it went. Guarded by Core::lock.
struct RemoteSlot {
    std::optional<RemoteServer> server;
    std::string apiKey;
    std::optional<std::chrono::steady_clock::time_point> fellBackAt;
    std::optional<double> roundTripMs;
    bool unanswered = false; // the last attempt got no answer
};

struct Servers::Core : std::enable_shared_from_this<Servers::Core> {
    // Main thread only.
    std::function<void()> onChange;
    std::shared_ptr<PolishSpeed> polishSpeed = std::make_shared<PolishSpeed>();
    std::shared_ptr<Server> speech;
    std::shared_ptr<Server> polish;
    mutable std::mutex lock;
    bool sweepStarted = false;
    bool swept = false;
    std::array<RemoteSlot, 2> remotes;
    // Waits seconds for a leftover server to end, which the main thread must not; then launches
    // ours, once the ports are free. Set and joined under sweepLock, which it never takes:
    // stopAll() may end it from another thread.
    std::mutex sweepLock;
    std::jthread sweeper;

    std::array<Server*, 2> both() const { return {speech.get(), polish.get()}; }
    Server& server(ServerUse use) const { return use == ServerUse::speech ? *speech : *polish; }
    RemoteSlot& slot(ServerUse use) { return remotes[use == ServerUse::speech ? 0 : 1]; }
    const RemoteSlot& slot(ServerUse use) const {
        return remotes[use == ServerUse::speech ? 0 : 1];
    }
    // The remote server takes the role now (it is set and no fallback lasts). Lock held.
    bool remoteActive(ServerUse use) const;
    bool remoteActiveNow(ServerUse use) const {
        std::lock_guard guard(lock);
        return remoteActive(use);
    }
    Server::Hooks hooks();
    void warmUp(std::stop_token stop);
    void startLocal() {
        for (ServerUse use : {ServerUse::speech, ServerUse::polish}) {
            // A role served elsewhere starts no local server, unless it has fallen back to it.
            if (!remoteActiveNow(use)) {
                server(use).start();
            }
        }
    }
};

Server::Hooks Servers::Core::hooks() {
    Server::Hooks hooks;
    hooks.changed = [weak = weak_from_this()] {
        postToMain([weak] {
            if (auto core = weak.lock(); core && core->onChange) {
                core->onChange();
            }
        });
    };
    return hooks;
}

// Loads the model's weights and the prompt prefix before the first dictation, once no
// transcription runs, and keeps the speed the server reports. A warm-up without an answer
// leaves polishing off: a dictation would only queue behind a server that does not answer.
void Servers::Core::warmUp(std::stop_token stop) {
    // A new model, or the same one restarted, is measured afresh.
    polishSpeed->reset();
    while (!polishSpeed->waitForSpeechIdle(kSpeechIdleWait)) {
        if (stop.stop_requested()) {
            return;
        }
    }
    auto vocabulary = Vocabulary::load();
    auto answer =
        polishMeasured(*polishSpeed, "hola qué tal esto es una prueba de arranque",
                       vocabulary.words, LLM_PORT, kWarmUpLimitSeconds, stop, polish->apiKey());
    if (stop.stop_requested()) {
        return;
    }
    if (!answer) {
        log("IA: falló el calentamiento (" + answer.error().detail + "); se dicta sin pulir");
        return;
    }
    polishSpeed->setWarmedUp(true);
    if (auto timings = polishSpeed->speeds()) {
        char line[160];
        std::snprintf(line, sizeof line, "IA: %.0f tokens/s de entrada, %.1f tokens/s de salida",
                      timings->promptPerSecond, timings->predictedPerSecond);
        log(line);
    }
}

namespace {

// A library that ends the process with exit() goes past every owner's clean-up, and the servers
// would run on without us. exit() still calls its handlers, so every supervisor alive then is
// stopped from one; the lost display's handler stops them the same way. atexit takes no
// context: hence this one registry, of the supervisors and nothing else; each keeps its servers'
// state itself. The supervisors' threads are joined there too: exit() goes on to destroy static
// objects, which they must not be using by then.
struct LiveServers {
    std::mutex lock;
    std::set<Servers*> all;
};

LiveServers& liveServers() {
    // Built before the handler is registered, so it is destroyed only after the handler ran.
    static LiveServers live;
    static const bool registered = [] {
        // No waiting there: exit() must not hang on a server slow to go.
        return std::atexit([] { Servers::stopAll(std::chrono::milliseconds(0)); }) == 0;
    }();
    (void)registered;
    return live;
}

} // namespace

void Servers::stopAll(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<ChildProcess>> running;
    std::vector<std::shared_ptr<Server>> servers;
    {
        LiveServers& live = liveServers();
        std::lock_guard guard(live.lock);
        for (Servers* one : live.all) {
            // Its requests must end before the HTTP library is cleaned up at exit.
            if (one->remoteProbe_.joinable()) {
                one->remoteProbe_.request_stop();
                one->remoteProbe_.join();
            }
            one->endSweep();
            for (const auto& server : {one->core_->speech, one->core_->polish}) {
                server->stop();
                server->endThreads();
                servers.push_back(server);
                if (auto process = server->process()) {
                    running.push_back(std::move(process));
                }
            }
        }
    }
    // Their watcher threads notice the exits; nothing else is left to wake us.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(running.begin(), running.end(),
                       [](const auto& process) { return process->isRunning(); })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A server that ends after this goes unnoticed; its record is swept by the next run.
    for (auto& server : servers) {
        server->close();
    }
}

bool Servers::Core::remoteActive(ServerUse use) const {
    const RemoteSlot& one = slot(use);
    return one.server &&
           (!one.fellBackAt || std::chrono::steady_clock::now() - *one.fellBackAt >= kFallbackHold);
}

namespace {

const char* roleName(ServerUse use) {
    return use == ServerUse::speech ? "Voz" : "IA";
}

} // namespace

void Servers::loadRemoteSettings(SecretStore& secrets) {
    std::vector<std::pair<ServerUse, RemoteServer>> probes;
    bool polishRemote = false;
    {
        std::lock_guard guard(core_->lock);
        for (ServerUse use : {ServerUse::speech, ServerUse::polish}) {
            RemoteSlot fresh;
            fresh.server = Prefs::remoteServer(use);
            if (fresh.server) {
                const std::string name = use == ServerUse::speech ? "speech" : "polish";
                auto key = secrets.read(name);
                if (!key) {
                    log(std::string(roleName(use)) + ": no se pudo leer la clave del servidor");
                }
                fresh.apiKey = key.value_or("");
                probes.emplace_back(use, *fresh.server);
                log(std::string(roleName(use)) + ": servidor en " + fresh.server->host +
                    (fresh.apiKey.empty() ? " sin clave" : " con clave"));
                polishRemote = polishRemote || use == ServerUse::polish;
            }
            core_->slot(use) = std::move(fresh);
        }
    }
    // A remote language model is the user's own and already loaded: nothing to warm up.
    if (polishRemote) {
        core_->polishSpeed->setWarmedUp(true);
    }
    if (remoteProbe_.joinable()) {
        remoteProbe_.request_stop();
        remoteProbe_.join();
    }
    if (probes.empty()) {
        return;
    }
    // Any answer at all, an error status included, shows the server is there.
    remoteProbe_ = std::jthread([core = core_, probes](std::stop_token stop) {
        for (const auto& [use, server] : probes) {
            HttpRequest request;
            // The root: no work is asked for, and no key is needed there.
            request.url = (server.https ? "https://" : "http://") + server.host + "/";
            request.timeoutSeconds = 10;
            request.connectTimeoutSeconds = kRemoteConnectSeconds;
            request.stop = stop;
            const HttpResponse response = http(request);
            if (stop.stop_requested()) {
                return;
            }
            std::lock_guard guard(core->lock);
            RemoteSlot& slot = core->slot(use);
            if (!slot.server || slot.server->endpoint != server.endpoint) {
                continue;
            }
            if (response.status == 0) {
                slot.unanswered = true;
                log(std::string(roleName(use)) + ": el servidor " + server.host + " no responde (" +
                    failureText(response.failure) + ")");
                continue;
            }
            slot.unanswered = false;
            slot.roundTripMs = response.roundTripSeconds * 1000.0;
            char line[200];
            std::snprintf(line, sizeof line, "%s: el servidor %s responde (ida y vuelta %.1f ms)",
                          roleName(use), server.host.c_str(), *slot.roundTripMs);
            log(line);
        }
    });
}

std::optional<RemoteUse> Servers::remote(ServerUse use) const {
    std::lock_guard guard(core_->lock);
    if (!core_->remoteActive(use)) {
        return std::nullopt;
    }
    const RemoteSlot& slot = core_->slot(use);
    return RemoteUse{*slot.server, slot.apiKey};
}

void Servers::remoteAnswered(ServerUse use, double roundTripSeconds) {
    std::lock_guard guard(core_->lock);
    RemoteSlot& slot = core_->slot(use);
    slot.unanswered = false;
    slot.fellBackAt.reset();
    if (roundTripSeconds > 0) {
        slot.roundTripMs = roundTripSeconds * 1000.0;
    }
}

bool Servers::fallBack(ServerUse use) {
    Server& local = core_->server(use);
    {
        std::lock_guard guard(core_->lock);
        RemoteSlot& slot = core_->slot(use);
        slot.unanswered = true;
        slot.fellBackAt = std::chrono::steady_clock::now();
        if (slot.server) {
            log(std::string(roleName(use)) + ": el servidor " + slot.server->host +
                " no responde; se usa el local");
        }
    }
    if (!local.available()) {
        log(std::string(roleName(use)) + ": no hay servidor local al que pasar");
        return false;
    }
    local.start();
    return true;
}

std::vector<std::string> Servers::remoteLines() const {
    std::vector<std::string> lines;
    std::lock_guard guard(core_->lock);
    for (ServerUse use : {ServerUse::speech, ServerUse::polish}) {
        const RemoteSlot& slot = core_->slot(use);
        if (!slot.server) {
            continue;
        }
        std::string line =
            std::string(use == ServerUse::speech ? "Voz" : "Pulido") + ": " + slot.server->host;
        if (!core_->remoteActive(use)) {
            line += " · sin respuesta, se usa el local";
        } else if (slot.unanswered) {
            line += " · sin respuesta";
        } else if (slot.roundTripMs) {
            char rtt[48];
            std::snprintf(rtt, sizeof rtt, " · %.0f ms", std::max(1.0, *slot.roundTripMs));
            line += rtt;
        } else {
            line += " · midiendo…";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

Servers::Servers() : Servers(Limits{kReadinessLimit}) {}

Servers::Servers(Limits limits) : core_(std::make_shared<Core>()) {
    core_->speech = std::make_shared<Server>(kSpeechServer, core_->hooks(), limits.readiness);
    Server::Hooks polishHooks = core_->hooks();
    // The probe's thread runs it, and the supervisor joins that thread before the core goes.
    polishHooks.ready = [core = core_.get()](std::stop_token stop) { core->warmUp(stop); };
    core_->polish =
        std::make_shared<Server>(kPolishServer, std::move(polishHooks), limits.readiness);
    // Before the exit handler is registered: the probes' requests must end before their HTTP
    // library is cleaned up at exit.
    httpSetUp();
    LiveServers& live = liveServers();
    std::lock_guard guard(live.lock);
    live.all.insert(this);
}

Servers::~Servers() {
    if (remoteProbe_.joinable()) {
        remoteProbe_.request_stop();
        remoteProbe_.join();
    }
    {
        LiveServers& live = liveServers();
        std::lock_guard guard(live.lock);
        live.all.erase(this);
    }
    endSweep();
    for (Server* server : core_->both()) {
        server->release();
    }
}

bool Servers::whisperAvailable() const {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return true;
    }
    return core_->speech->available();
}

bool Servers::llmAvailable() const {
    if (core_->remoteActiveNow(ServerUse::polish)) {
        return true;
    }
    return core_->polish->available();
}

bool Servers::whisperReady() const {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return true;
    }
    return core_->speech->ready();
}

bool Servers::llmReady() const {
    if (core_->remoteActiveNow(ServerUse::polish)) {
        return true;
    }
    return core_->polish->ready();
}

bool Servers::whisperGaveUp() const {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return false;
    }
    return core_->speech->state() == Server::State::gaveUp;
}

bool Servers::llmGaveUp() const {
    if (core_->remoteActiveNow(ServerUse::polish)) {
        return false;
    }
    return core_->polish->state() == Server::State::gaveUp;
}

bool Servers::whisperLaunched() const {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return true;
    }
    return core_->speech->launched();
}

bool Servers::whisperPortBusy() const {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return false;
    }
    return core_->speech->state() == Server::State::portBusy;
}

bool Servers::llmPortBusy() const {
    if (core_->remoteActiveNow(ServerUse::polish)) {
        return false;
    }
    return core_->polish->state() == Server::State::portBusy;
}

Outcome Servers::portsFree() const {
    for (const Server* server : core_->both()) {
        if (server->state() == Server::State::portBusy) {
            return Error{server->role().portBusy, std::to_string(server->role().port)};
        }
    }
    return Done{};
}

Outcome Servers::problem() const {
    if (Outcome ports = portsFree(); !ports) {
        return ports;
    }
    for (const Server* server : core_->both()) {
        if (server->state() == Server::State::gaveUp) {
            return Error{server->role().gaveUp, {}};
        }
    }
    return Done{};
}

bool Servers::whisperIsOurs() const {
    return core_->speech->answersAreOurs();
}

std::string Servers::llmApiKey() const {
    return core_->polish->apiKey();
}

void Servers::setOnChange(std::function<void()> onChange) {
    core_->onChange = std::move(onChange);
}

bool Servers::inUseByAnotherRun() const {
    return anotherRunsServers();
}

void Servers::killOrphans() {
    sweepLeftoverServers();
}

void Servers::start() {
    bool sweep = false;
    bool swept = false;
    {
        std::lock_guard guard(core_->lock);
        sweep = !core_->sweepStarted;
        core_->sweepStarted = true;
        swept = core_->swept;
    }
    if (sweep && !leftoverServersRun()) {
        // Only stale records to remove: nothing to wait for.
        sweepLeftoverServers();
        std::lock_guard guard(core_->lock);
        core_->swept = swept = true;
    } else if (sweep) {
        // The thread never outlives the core: stop() and the destructor end it.
        std::lock_guard guard(core_->sweepLock);
        core_->sweeper = std::jthread([core = core_.get()](std::stop_token stop) {
            sweepLeftoverServers(stop);
            if (stop.stop_requested()) {
                return;
            }
            {
                std::lock_guard guard(core->lock);
                core->swept = true;
            }
            core->startLocal();
        });
        return;
    }
    // Until the sweep is over, the sweeper launches them.
    if (!swept) {
        return;
    }
    core_->startLocal();
}

void Servers::endSweep() {
    std::lock_guard guard(core_->sweepLock);
    if (core_->sweeper.joinable()) {
        core_->sweeper.request_stop();
        core_->sweeper.join();
    }
}

void Servers::reloadChangedModels() {
    {
        std::lock_guard guard(core_->lock);
        if (!core_->swept) {
            return;
        }
    }
    for (Server* server : core_->both()) {
        server->reloadIfModelChanged();
    }
    // A server whose model has only now arrived.
    start();
}

std::shared_ptr<PolishSpeed> Servers::polishSpeed() const {
    return core_->polishSpeed;
}

void Servers::stop() {
    endSweep();
    for (Server* server : core_->both()) {
        server->stop();
    }
}

Servers::Wait Servers::waitForWhisper(std::stop_token stop, std::chrono::milliseconds limit) {
    if (core_->remoteActiveNow(ServerUse::speech)) {
        return Wait::ready;
    }
    return core_->speech->waitUntilReady(stop, limit);
}

} // namespace vozmo
