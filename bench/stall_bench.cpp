// The longest stall of the main thread over a scripted session in which everything the
// application waits on misbehaves: the clipboard's owner is frozen (SIGSTOP), PulseAudio is
// stopped (SIGSTOP) and the desktop portal never answers a key.
//
// First the whole application, `vozmo` on the test desktop with the stand-in servers: a thread
// asks its single-instance socket, which the main thread serves, every 5 ms and times each
// answer, while dictations go on with a frozen clipboard owner and then with PulseAudio stopped.
// The portal types only on Wayland desktops, so the application on X11 never calls it: the
// paste through a portal that never answers is measured in this process, with the application's
// own parts run as it runs them (capture, clipboard read ahead, microphone status, paste, the
// setup window's probes every second) and a 1 ms timer on the main thread timing the gaps.
// The figure leaves out the time the main thread spent ready to run but waiting for a processor
// (the kernel's per-thread run delay): on a shared, loaded machine that alone reaches 100 ms and
// more, and it is the machine's share, not a wait of the application on anything. The figure
// with it, and how late a thread that only sleeps wakes up meanwhile, are printed beside it.
#include "audio_input.h"
#include "bench_app.h"
#include "clipboard_x11.h"
#include "paste.h"
#include "portal_key_synth.h"
#include "recorder.h"
#include "standin.h"
#include "standin_portal.h"
#include "target_window_x11.h"
#include "temp_home.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vozmo::test::ChildProcess;
using Clock = std::chrono::steady_clock;

bool fileHas(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    return content.find(text) != std::string::npos;
}

bool pulseAnswers(const std::string& address) {
    return std::system(("pactl -s " + address + " info >/dev/null 2>&1").c_str()) == 0;
}

// A program owning the clipboard that then freezes, as a hung application does.
std::unique_ptr<ChildProcess> frozenOwner(const fs::path& folder, int round) {
    const fs::path out = folder / ("owner" + std::to_string(round) + ".out");
    auto owner = std::make_unique<ChildProcess>(
        std::vector<std::string>{CLIPBOARD_OWNER, "text/plain=del usuario",
                                 "text/html=<b>del usuario</b>"},
        std::map<std::string, std::string>{}, out);
    if (!QTest::qWaitFor([&] { return fileHas(out, "ready"); }, 10000)) {
        return nullptr;
    }
    QTest::qWait(100); // our own news of the new owner
    ::kill(owner->pid(), SIGSTOP);
    return owner;
}

// Nanoseconds a thread has waited, ready to run, for a processor: the second figure of its
// schedstat. Kept open, so that reading it costs the timed thread next to nothing.
class RunDelay {
public:
    explicit RunDelay(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    RunDelay(const RunDelay&) = delete;
    RunDelay& operator=(const RunDelay&) = delete;
    ~RunDelay() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // 0 where the kernel does not keep it: the gaps are then taken whole.
    long long nanoseconds() const { return read().second; }
    // Nanoseconds it has run on a processor.
    long long running() const { return read().first; }

private:
    std::pair<long long, long long> read() const {
        char text[128];
        const ssize_t got = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
        if (got <= 0) {
            return {0, 0};
        }
        text[got] = '\0';
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) {
            return {0, 0};
        }
        return {static_cast<long long>(running), static_cast<long long>(waiting)};
    }

    int fd_;
};

// Runs the event loop itself for `ms`, as the application's loop runs: QTest::qWait sleeps 10 ms
// between its passes over the events, and the beat would time those sleeps as stalls.
void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void thaw(ChildProcess& child) {
    ::kill(child.pid(), SIGCONT);
    child.stop(std::chrono::milliseconds(500));
}

// One question to the application's single-instance socket: a line it does not know, which the
// main thread reads and answers by closing the connection. The time to that close, or absent
// when the socket could not be reached.
std::optional<Clock::duration> askSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto start = Clock::now();
    std::optional<Clock::duration> answered;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "sonda\n", 6, MSG_NOSIGNAL) == 6) {
        // A main thread that never answers shows as a 10 s stall rather than a hang here.
        pollfd wait{fd, POLLIN, 0};
        char byte;
        while (::poll(&wait, 1, 10000) > 0) {
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            if (got <= 0) {
                break;
            }
        }
        answered = Clock::now() - start;
    }
    ::close(fd);
    return answered;
}

// Asks the socket every 5 ms on its own thread; the slowest answer so far.
class SocketProbe {
public:
    SocketProbe(std::string path, pid_t app)
        : thread_([this, path = std::move(path), app](std::stop_token stop) {
              // The probe's own wait for the processor is no stall of the application: on a
              // loaded machine it alone added up to 150 ms to answers the application had given
              // in time. A real-time thread that sleeps between its questions takes nothing from
              // anyone; where the system refuses, the probe runs as before.
              sched_param realtime{};
              realtime.sched_priority = 1;
              pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
              const std::string task =
                  "/proc/" + std::to_string(app) + "/task/" + std::to_string(app) + "/schedstat";
              const RunDelay mainThread(task);
              while (!stop.stop_requested()) {
                  const char* during = phase.load();
                  const long long delayBefore = mainThread.nanoseconds();
                  const long long ranBefore = mainThread.running();
                  if (const auto took = askSocket(path)) {
                      const long long whole = std::chrono::nanoseconds(*took).count();
                      const long long delay = mainThread.nanoseconds() - delayBefore;
                      const long long ns = std::max(0LL, whole - delay);
                      if (ns > 30'000'000) {
                          // Where the time went: working, or asleep waiting on something.
                          std::fprintf(stderr,
                                       "stall_bench: %.1f ms during %s: %.1f ms waiting for a "
                                       "processor, %.1f ms running\n",
                                       static_cast<double>(whole) / 1e6, during,
                                       static_cast<double>(delay) / 1e6,
                                       static_cast<double>(mainThread.running() - ranBefore) / 1e6);
                      }
                      if (ns > worst_) {
                          worst_ = ns;
                          worstPhase_ = during;
                      }
                      worstWhole_ = std::max(worstWhole_.load(), whole);
                      ++answers_;
                  } else {
                      ++unreached_;
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    // What the session is doing, for the report of where the slowest answer came.
    std::atomic<const char*> phase{"idle"};
    // Less the main thread's waits for a processor meanwhile.
    double worstMs() const { return static_cast<double>(worst_) / 1e6; }
    double worstWholeMs() const { return static_cast<double>(worstWhole_) / 1e6; }
    const char* worstPhase() const { return worstPhase_; }
    int answers() const { return answers_; }
    int unreached() const { return unreached_; }

private:
    std::atomic<long long> worst_{0};
    std::atomic<long long> worstWhole_{0};
    std::atomic<int> answers_{0};
    std::atomic<int> unreached_{0};
    std::atomic<const char*> worstPhase_{"none"};
    std::jthread thread_; // last: stopped and joined before the counters go
};

// How late a thread that does nothing but sleep 1 ms at a time wakes up: the delay the machine
// itself adds, which every gap above includes. On a loaded shared machine it alone can pass the
// target; printed beside the figure so that the two can be told apart.
class SchedulingFloor {
public:
    SchedulingFloor()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto before = Clock::now();
                  std::this_thread::sleep_for(1ms);
                  const long long late =
                      std::chrono::nanoseconds(Clock::now() - before - 1ms).count();
                  if (late > worst_) {
                      worst_ = late;
                  }
              }
          }) {}
    double worstMs() const { return static_cast<double>(worst_) / 1e6; }

private:
    std::atomic<long long> worst_{0};
    std::jthread thread_; // last: stopped and joined before the counter goes
};

struct AppStall {
    double worstMs = 0;
    double worstWholeMs = 0;
    const char* worstPhase = "";
    int answers = 0;
    int pasted = 0;
};

// The whole application: dictations pasted while the clipboard's owner is frozen, then key
// presses while PulseAudio is stopped, the main thread probed through its socket throughout.
std::optional<AppStall> appStall(const fs::path& folder, pid_t pulse) {
    // The feedback sounds on, as they are by default: they too go to the stopped PulseAudio.
    vozmo::bench::BenchApp run("stall_bench", {.sounds = true});
    if (!run.start()) {
        return std::nullopt;
    }
    if (!run.app().waitForLog("whisper listo en", 0, 120s) ||
        !run.app().waitForLog("llm listo en", 0, 120s)) {
        run.fail("the servers never got ready");
        return std::nullopt;
    }
    run.settle(2s); // the warm-up out of the way
    const auto environment = run.home().environment();
    const std::string socket =
        environment.at("XDG_RUNTIME_DIR") + "/vozmo-" + std::to_string(::getuid()) + ".sock";
    if (!askSocket(socket)) {
        run.fail("its single-instance socket does not answer");
        return std::nullopt;
    }

    const fs::path tone = vozmo::test::toneWav(folder / "tone.wav", 6.0, 0.0);
    const fs::path silence = vozmo::test::toneWav(folder / "silence.wav", 0.0, 0.1);
    AppStall result;
    auto probe = std::make_unique<SocketProbe>(socket, run.app().pid());
    constexpr int kFrozenRounds = 3;
    for (int round = 0; round < kFrozenRounds; ++round) {
        probe->phase = "owner starting";
        auto owner = frozenOwner(folder, round);
        if (!owner) {
            run.fail("the clipboard owner did not start");
            return std::nullopt;
        }
        // The tone already plays when the key goes down: the monitor of a null sink hands a new
        // recording its first sound late.
        probe->phase = "dictation, frozen clipboard owner";
        ChildProcess player(vozmo::test::playArguments(tone));
        QTest::qWait(1000);
        const auto held =
            vozmo::test::holdKeyUntilPaste(run.desk(), run.hud(), run.target(), silence, 1.6, 30s);
        player.stop();
        if (held.pasted) {
            ++result.pasted;
        } else {
            std::fprintf(stderr, "stall_bench: dictation %d not pasted (%s); the panel showed %s\n",
                         round + 1, held.failure.c_str(), run.hud().shownSince(0).c_str());
        }
        // Past the restore's limit: its wait on the frozen owner too.
        QTest::qWait(static_cast<int>(vozmo::kRestoreLimit.count()) + 500);
        thaw(*owner);
    }
    ::kill(pulse, SIGSTOP);
    probe->phase = "key presses, PulseAudio stopped";
    for (int round = 0; round < 2; ++round) {
        run.desk().key(vozmo::test::kDictationKey, true);
        QTest::qWait(1500);
        run.desk().key(vozmo::test::kDictationKey, false);
        QTest::qWait(3000);
    }
    ::kill(pulse, SIGCONT);
    probe->phase = "PulseAudio back";
    QTest::qWait(3000); // the stream's late answers
    result.worstMs = probe->worstMs();
    result.worstWholeMs = probe->worstWholeMs();
    result.answers = probe->answers();
    result.worstPhase = probe->worstPhase();
    const int unreached = probe->unreached();
    probe.reset();
    if (unreached > 0) {
        run.fail(std::to_string(unreached) + " questions to the socket found no one");
        return std::nullopt;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    vozmo::test::TempHome home;
    const fs::path folder = home.path();

    // A PulseAudio of our own, so that stopping it disturbs no one else; its runtime folder
    // must be private to it (0700).
    char pulseName[] = "/tmp/vozmo-stall-XXXXXX";
    const fs::path pulseFolder = ::mkdtemp(pulseName);
    const std::string pulseAddress = "unix:" + (pulseFolder / "native").string();
    ChildProcess pulse({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--load=module-null-sink sink_name=vsink",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                            (pulseFolder / "native").string()},
                       // Nothing of the test desktop's own server: not its configuration nor
                       // its bus name.
                       {{"XDG_RUNTIME_DIR", pulseFolder.string()},
                        {"HOME", pulseFolder.string()},
                        {"XDG_CONFIG_HOME", pulseFolder.string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                       folder / "pulse.out");
    if (!QTest::qWaitFor([&] { return pulseAnswers(pulseAddress); }, 15000)) {
        std::fprintf(stderr, "stall_bench: PulseAudio did not start\n");
        return 1;
    }
    // The default source a microphone over the sink's monitor, as on the test desktop: with the
    // monitor itself the panel warns of recording the computer's sound, and no dictation would
    // reach the paste.
    const auto pactl = [&](const QStringList& arguments) {
        // Its output (the new module's number) stays out of the figures on standard output.
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("pactl"),
                      QStringList{QStringLiteral("-s"), QString::fromStdString(pulseAddress)} +
                          arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-virtual-source"),
                QStringLiteral("source_name=vmic"), QStringLiteral("master=vsink.monitor")}) ||
        !pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")})) {
        std::fprintf(stderr, "stall_bench: no microphone over the sink's monitor\n");
        return 1;
    }
    // The application, its recorder and the tones played for it all use this server.
    ::setenv("PULSE_SERVER", pulseAddress.c_str(), 1);
    ::setenv("VOZMO_TEST_SINK", "vsink", 1);

    const SchedulingFloor floor;
    const std::optional<AppStall> whole = appStall(folder, pulse.pid());
    if (!whole) {
        return 1;
    }
    // Without a paste the session never reached the clipboard it is about.
    if (whole->pasted == 0) {
        std::fprintf(stderr, "stall_bench: no dictation was pasted\n");
        return 1;
    }

    // The stand-in portal: its session opens, its keys are never answered.
    const auto portal = vozmo::bench::startStandinPortal("stall_bench", folder,
                                                         R"({"hang": ["NotifyKeyboardKeysym"]})");
    if (!portal) {
        return 1;
    }
    auto bus = QDBusConnection::sessionBus();

    vozmo::SoundServer sound;
    vozmo::PortalKeySynth keys(bus);
    keys.begin();
    if (!QTest::qWaitFor(
            [&] {
                return keys.ready() &&
                       sound.microphoneStatus() == vozmo::MicrophoneStatus::authorized;
            },
            10000)) {
        std::fprintf(stderr, "stall_bench: not ready: %s\n", keys.problem().c_str());
        return 1;
    }
    vozmo::X11Clipboard clipboard;
    vozmo::X11TargetWindow windows;
    vozmo::Paster paster(clipboard, keys, windows);
    vozmo::Recorder recorder{[&] { return sound.makeInput(); }};

    ::kill(pulse.pid(), SIGSTOP);

    // The setup window's probes, every second as while its window is open.
    QTimer probes;
    probes.setInterval(1000);
    QObject::connect(&probes, &QTimer::timeout, [&] {
        sound.microphoneStatus();
        sound.running();
    });
    probes.start();

    QElapsedTimer clock;
    clock.start();
    const RunDelay mainThread("/proc/thread-self/schedstat");
    qint64 last = -1;
    long long lastDelay = 0;
    qint64 worst = 0;
    qint64 worstWhole = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const long long delay = mainThread.nanoseconds();
        if (last >= 0) {
            worstWhole = std::max(worstWhole, now - last);
            worst = std::max(worst, now - last - static_cast<qint64>(delay - lastDelay));
        }
        last = now;
        lastDelay = delay;
    });

    constexpr int rounds = 3;
    int pasted = 0;
    for (int round = 0; round < rounds; ++round) {
        beat.stop();
        auto owner = frozenOwner(folder, round);
        if (!owner) {
            std::fprintf(stderr, "stall_bench: the clipboard owner did not start\n");
            return 1;
        }
        last = -1;
        beat.start();
        // The key goes down: capture, clipboard read ahead, status for the panel.
        recorder.start();
        paster.prepare();
        sound.microphoneStatus();
        runLoopFor(1200); // speaking
        recorder.stop();
        runLoopFor(300); // transcribing
        pasted += paster.paste("dictado de prueba") ? 1 : 0;
        runLoopFor(2000);
        beat.stop();
        thaw(*owner);
    }
    beat.start();
    last = -1;
    runLoopFor(6000); // every late answer and restore
    beat.stop();

    ::kill(pulse.pid(), SIGCONT);
    pulse.stop();
    std::error_code ignored;
    fs::remove_all(pulseFolder, ignored);
    const double parts = static_cast<double>(worst) / 1e6;
    const double partsWhole = static_cast<double>(worstWhole) / 1e6;
    std::printf(
        "main_thread_stall_max: %.1f ms (target <= 50 ms; less the main thread's waits for a "
        "processor, %.1f ms with them; the application: slowest of %d answers on its socket over "
        "%d dictations with a frozen clipboard owner (%d pasted) and 2 with PulseAudio stopped: "
        "%.1f ms (%.1f ms whole), during %s; a paste through a portal that never answers keys, %d "
        "rounds (%d strokes accepted): %.1f ms (%.1f ms whole); meanwhile a thread that only "
        "sleeps woke up to %.1f ms late)\n",
        std::max(whole->worstMs, parts), std::max(whole->worstWholeMs, partsWhole), whole->answers,
        3, whole->pasted, whole->worstMs, whole->worstWholeMs, whole->worstPhase, rounds, pasted,
        parts, partsWhole, floor.worstMs());
    return 0;
}
