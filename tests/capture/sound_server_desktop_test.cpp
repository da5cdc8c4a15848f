// The sound server connection the application keeps, against a PulseAudio of the test's own that
// it stops, kills and starts again: nothing waits on the server, a capture that cannot start or
// breaks is reported, and the connection comes back with the server. At the end, nothing waits
// on a hung server either: the feedback sounds and other libraries' connections are cut.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio_input.h"
#include "desktop_support.h"
#include "recorder.h"
#include "sounds.h"
#include "wait.h"

namespace vozmo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A PulseAudio with one null sink, on a socket in a private folder; only this test talks to it.
class PrivatePulse {
public:
    PrivatePulse() {
        char name[] = "/tmp/vozmo-pulse-XXXXXX";
        folder_ = ::mkdtemp(name);
    }
    ~PrivatePulse() {
        kill();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    std::string address() const { return "unix:" + (folder_ / "native").string(); }
    const std::filesystem::path& folder() const { return folder_; }
    pid_t pid() const { return pid_; }

    bool start() {
        std::vector<std::string> argv = {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--load=module-null-sink sink_name=psink",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                (folder_ / "native").string()};
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_.string(),
                                        "HOME=" + folder_.string(),
                                        "PATH=" + std::string(std::getenv("PATH"))};
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& var : env) {
            envp.push_back(var.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned =
            ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        return test::waitFor(
                   [&] {
                       return test::run({"pactl", "-s", address(), "info"}) == 0;
                   },
                   15) &&
               test::run({"pactl", "-s", address(), "set-default-source", "psink.monitor"}) == 0;
    }

    void signal(int number) const {
        if (pid_ > 0) {
            ::kill(pid_, number);
        }
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

struct ServerAddress {
    explicit ServerAddress(const std::string& address) {
        if (const char* value = std::getenv("PULSE_SERVER")) {
            saved = value;
        }
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerAddress() {
        if (saved.empty()) {
            ::unsetenv("PULSE_SERVER");
        } else {
            ::setenv("PULSE_SERVER", saved.c_str(), 1);
        }
    }
    std::string saved;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SoundServerDesktop, NothingWaitsOnAServerThatHangsDiesOrComesBack) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.start());
    ServerAddress address(pulse.address());

    SoundServer server;
    ASSERT_TRUE(test::waitFor(
        [&] { return server.microphoneStatus() == MicrophoneStatus::authorized; }, 15));
    EXPECT_TRUE(server.running());

    std::atomic<int> levels{0};
    std::atomic<int> lost{0};
    Recorder recorder{[&] { return server.makeInput(); }};
    recorder.onLevel = [&](float) { ++levels; };
    recorder.onLost = [&](unsigned, const std::string&) { ++lost; };
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(test::waitFor([&] { return levels.load() > 0; }, 10));
    recorder.stop();

    // A hung server: the press and the status queries answer from what is known, and the
    // capture that cannot start is reported rather than left recording nothing.
    pulse.signal(SIGSTOP);
    const auto pressed = Clock::now();
    const auto started = recorder.start();
    const MicrophoneStatus status = server.microphoneStatus();
    server.running();
    EXPECT_LT(secondsSince(pressed), 0.5) << "the start waited on a stopped server";
    EXPECT_FALSE(started);
    EXPECT_EQ(status, MicrophoneStatus::authorized); // nothing has told it otherwise yet
    ASSERT_TRUE(test::waitFor([&] { return lost.load() == 1; }, 15));
    const auto stopping = Clock::now();
    recorder.stop();
    EXPECT_LT(secondsSince(stopping), 0.5);

    // A server gone: known at once, and a press fails at once with the reason.
    pulse.kill();
    ASSERT_TRUE(test::waitFor([&] { return !server.running(); }, 15));
    EXPECT_EQ(server.microphoneStatus(), MicrophoneStatus::restricted);
    const auto refused = recorder.start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Recorder::RecError::noInput);
    EXPECT_NE(refused->description.find("servidor"), std::string::npos) << refused->description;

    // The server back: the same connection object finds it and records again.
    ASSERT_TRUE(pulse.start());
    ASSERT_TRUE(test::waitFor(
        [&] { return server.microphoneStatus() == MicrophoneStatus::authorized; }, 15));
    levels = 0;
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(test::waitFor([&] { return levels.load() > 0; }, 10));
    recorder.stop();
    EXPECT_EQ(lost.load(), 1);
}

// The first answer of the server is told once, when it comes, whatever it is: the start of the
// application waits on it before it judges whether the microphone is there.
TEST(SoundServerDesktop, TheFirstAnswerIsToldOnceWhenItComes) {
    struct Case {
        const char* what;
        bool serverUp;
        double silentFor; // seconds the server accepts the connection and answers nothing
        MicrophoneStatus told;
    };
    const Case cases[] = {
        {"a server slow to answer", true, 1.5, MicrophoneStatus::authorized},
        // Past the connection's limit the answer is that there is none, and the server's late
        // answer is not told again.
        {"a server silent for long", true, 5.0, MicrophoneStatus::restricted},
        {"no server", false, 0.0, MicrophoneStatus::restricted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivatePulse pulse;
        if (c.serverUp) {
            ASSERT_TRUE(pulse.start());
            pulse.signal(SIGSTOP);
        }
        ServerAddress address(pulse.address());

        SoundServer server;
        std::atomic<int> told{0};
        std::atomic<MicrophoneStatus> status{MicrophoneStatus::notDetermined};
        server.whenSettled([&] {
            status = server.microphoneStatus();
            ++told;
        });
        const auto made = Clock::now();
        if (c.serverUp) {
            test::waitFor([&] { return secondsSince(made) >= c.silentFor; }, 10);
            if (c.silentFor < 2.5) {
                EXPECT_EQ(told.load(), 0) << "told before the server answered";
            }
            pulse.signal(SIGCONT);
        }
        ASSERT_TRUE(test::waitFor([&] { return told.load() > 0; }, 10));
        EXPECT_EQ(status.load(), c.told);
        // The server answers by now; asked again, the answer comes at once, on this thread.
        if (c.serverUp) {
            ASSERT_TRUE(test::waitFor(
                [&] { return server.microphoneStatus() == MicrophoneStatus::authorized; }, 10));
        }
        bool atOnce = false;
        server.whenSettled([&] { atOnce = true; });
        EXPECT_TRUE(atOnce);
        EXPECT_EQ(told.load(), 1);
    }
}

// A local connection that has nothing to do with the sound server: listening socket, client and
// the accepted end.
class OtherConnection {
public:
    explicit OtherConnection(const std::filesystem::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        const auto* named = reinterpret_cast<const sockaddr*>(&address);
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        client_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listening_, named, sizeof address) == 0 && ::listen(listening_, 1) == 0 &&
            ::connect(client_, named, sizeof address) == 0) {
            accepted_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    ~OtherConnection() {
        for (int fd : {accepted_, client_, listening_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    // A byte each way goes through.
    bool works() const {
        char byte = 'x';
        return accepted_ >= 0 && ::send(client_, &byte, 1, MSG_NOSIGNAL) == 1 &&
               ::recv(accepted_, &byte, 1, MSG_DONTWAIT) == 1 &&
               ::send(accepted_, &byte, 1, MSG_NOSIGNAL) == 1 &&
               ::recv(client_, &byte, 1, MSG_DONTWAIT) == 1;
    }

private:
    int listening_ = -1;
    int client_ = -1;
    int accepted_ = -1;
};

// Other clients of the server in this process (libcanberra, ALSA's PulseAudio plugin) make
// blocking libpulse calls, which wait half a minute on a stopped server: one drains a stream it
// opened before the stop, one connects after it. Cutting the connections ends both waits at
// once, and leaves every other connection of the process alone.
TEST(SoundServerDesktop, CutConnectionsEndsWhatWaitsOnAHungServerAndNothingElse) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.start());
    ServerAddress address(pulse.address());
    OtherConnection other(pulse.folder() / "other");
    ASSERT_TRUE(other.works());

    SoundServer server;
    ASSERT_TRUE(test::waitFor(
        [&] { return server.microphoneStatus() == MicrophoneStatus::authorized; }, 15));
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
    int error = 0;
    pa_simple* opened = pa_simple_new(nullptr, "Vozmo", PA_STREAM_PLAYBACK, nullptr, "antes", &spec,
                                      nullptr, nullptr, &error);
    ASSERT_NE(opened, nullptr) << pa_strerror(error);
    const std::vector<std::int16_t> tone(spec.rate / 2, 1000);
    ASSERT_EQ(pa_simple_write(opened, tone.data(), tone.size() * sizeof tone[0], &error), 0)
        << pa_strerror(error);

    pulse.signal(SIGSTOP);
    std::atomic<int> ended{0};
    std::atomic<bool> lateConnected{false};
    std::thread draining([&] {
        int ignored = 0;
        pa_simple_drain(opened, &ignored);
        ++ended;
    });
    std::thread connecting([&] {
        int ignored = 0;
        if (pa_simple* late = pa_simple_new(nullptr, "Vozmo", PA_STREAM_PLAYBACK, nullptr,
                                            "después", &spec, nullptr, nullptr, &ignored)) {
            lateConnected = true;
            pa_simple_free(late);
        }
        ++ended;
    });
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ended.load(), 0) << "nothing waited on the stopped server";

    const auto cut = Clock::now();
    server.cutConnections();
    EXPECT_TRUE(test::waitFor([&] { return ended.load() == 2; }, 10))
        << "still waiting on the stopped server after the cut";
    EXPECT_LT(secondsSince(cut), 1.0);
    // Whatever the outcome, a server that answers again lets the threads end.
    pulse.signal(SIGCONT);
    draining.join();
    connecting.join();
    pa_simple_free(opened);
    EXPECT_FALSE(lateConnected);
    EXPECT_TRUE(other.works()) << "a connection to something else was cut";
    // Cut for good: the server that answers again is not taken back.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(server.running());
}

// The feedback sounds' end. At rest it neither waits nor cuts anything. A sound still playing
// (through ALSA's PulseAudio plugin its drain takes a couple of seconds) or one waiting on a hung
// server would hold it: the connections are cut after a moment, and the end comes at once.
TEST(SoundPlayerDesktop, EndsAtOnceAndCutsTheServerOnlyWhenASoundHoldsIt) {
    struct Case {
        const char* name;
        std::chrono::milliseconds after; // from the last sound to the end
        bool hung;
        int cuts;
    };
    const Case cases[] = {
        {"at rest", 5s, false, 0},
        {"a sound playing", 100ms, false, 1},
        {"a sound waiting on a hung server", 500ms, true, 1},
    };
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.start());
    ServerAddress address(pulse.address());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundServer server;
        ASSERT_TRUE(test::waitFor([&] { return server.running(); }, 15));
        std::atomic<int> cuts{0};
        auto player = makeSystemSoundPlayer([&] {
            ++cuts;
            server.cutConnections();
        });
        if (c.hung) {
            player->play(Sound::stop);
            std::this_thread::sleep_for(5s);
            pulse.signal(SIGSTOP);
        }
        player->play(Sound::start);
        std::this_thread::sleep_for(c.after);
        const auto ending = Clock::now();
        player.reset();
        const double took = secondsSince(ending);
        pulse.signal(SIGCONT);
        EXPECT_LT(took, 2.0);
        EXPECT_EQ(cuts.load(), c.cuts);
    }
}

} // namespace
} // namespace vozmo
