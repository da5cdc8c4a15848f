// The sound server connection's choice of microphone and its warnings, on the test desktop's
// PulseAudio: a second null sink with a virtual source over its monitor stands in for a headset
// beside the default microphone, and tones played into one sink or the other show which source
// a capture records.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <memory>
#include <span>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "audio_input.h"
#include "desktop_support.h"

namespace vozmo {
namespace {

const std::string kHeadsetSink = "vozmo_headset_sink";
const std::string kHeadset = "vozmo_headset";
const std::string kHeadsetDescription = "Auriculares de prueba";

int pactl(std::vector<std::string> arguments, std::string* output = nullptr) {
    arguments.insert(arguments.begin(), "pactl");
    return test::run(arguments, output);
}

std::string defaultSink() {
    const char* sink = std::getenv("VOZMO_TEST_SINK");
    return sink != nullptr ? sink : "vsink";
}

// Raw 16 kHz mono 16-bit: a loud 440 Hz tone.
std::filesystem::path toneFile(const std::filesystem::path& folder, double seconds) {
    const auto path = folder / "tone.raw";
    std::ofstream out(path, std::ios::binary);
    const int frames = static_cast<int>(seconds * 16000);
    for (int i = 0; i < frames; ++i) {
        const auto value =
            static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return path;
}

// paplay of a file into a sink, stopped (by its pid) when this goes.
class Player {
public:
    explicit Player(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Player() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

private:
    pid_t pid_ = -1;
};

// One capture of the sound server's choice, and what it heard and warned of.
class Capture {
public:
    explicit Capture(SoundServer& server) : input_(server.makeInput()) {}
    ~Capture() { input_->stop(); }

    bool start() {
        AudioFormat format;
        if (input_->open(format)) {
            return false;
        }
        return !input_->start([this](std::span<const float> chunk) {
            float loudest = 0;
            for (float x : chunk) {
                loudest = std::max(loudest, std::abs(x));
            }
            chunks_ += 1;
            if (loudest > peak_.load()) {
                peak_ = loudest;
            }
        });
    }
    float peak() const { return peak_; }
    int chunks() const { return chunks_; }

private:
    std::unique_ptr<AudioInput> input_;
    std::atomic<float> peak_{0};
    std::atomic<int> chunks_{0};
};

class MicrophoneChoiceDesktop : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vozmo-mic-XXXXXX";
        folder_ = ::mkdtemp(name);
        ASSERT_EQ(load({"module-null-sink", "sink_name=" + kHeadsetSink}), 0);
        ASSERT_EQ(load({"module-virtual-source", "source_name=" + kHeadset,
                        "master=" + kHeadsetSink + ".monitor",
                        "source_properties='device.description=\"" + kHeadsetDescription + "\"'"}),
                  0);
        server_.setOnSourcesChanged([this] { listings_ += 1; });
        server_.setOnWarning([this](unsigned capture, InputWarning warning) {
            std::lock_guard guard(lock_);
            warnings_.emplace_back(capture, warning);
        });
        ASSERT_TRUE(test::waitFor([&] { return server_.has(kHeadset); }))
            << "the sound server never listed the second microphone";
    }

    void TearDown() override {
        server_.setOnSourcesChanged(nullptr);
        server_.setOnWarning(nullptr);
        pactl({"set-source-mute", kHeadset, "0"});
        // Newest first: the virtual source stands on the sink.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            pactl({"unload-module", *it});
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    int load(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "load-module");
        std::string index;
        const int status = pactl(arguments, &index);
        if (status == 0) {
            index.erase(index.find_last_not_of(" \n") + 1);
            modules_.push_back(index);
        }
        return status;
    }

    // The warnings of the last capture started, in order.
    std::vector<InputWarning> warnings() {
        std::lock_guard guard(lock_);
        std::vector<InputWarning> out;
        for (const auto& [capture, warning] : warnings_) {
            if (capture == server_.lastCapture()) {
                out.push_back(warning);
            }
        }
        return out;
    }

    std::unique_ptr<Player> player(const std::string& sink, double seconds) {
        return std::make_unique<Player>(std::vector<std::string>{
            "paplay", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
            "--latency-msec=30", "--device=" + sink, toneFile(folder_, seconds).string()});
    }

    std::filesystem::path folder_;
    std::vector<std::string> modules_;
    SoundServer server_;
    std::atomic<int> listings_{0};
    std::mutex lock_;
    std::vector<std::pair<unsigned, InputWarning>> warnings_;
};

TEST_F(MicrophoneChoiceDesktop, ListsTheDefaultFirstAndMarksMonitors) {
    const auto sources = server_.sources();
    ASSERT_FALSE(sources.empty());
    EXPECT_TRUE(sources.front().isDefault) << sources.front().name;
    EXPECT_EQ(std::count_if(sources.begin(), sources.end(), [](auto& s) { return s.isDefault; }),
              1);
    for (const InputSource& source : sources) {
        const bool monitorName = source.name.ends_with(".monitor");
        EXPECT_EQ(source.monitor, monitorName) << source.name;
        EXPECT_FALSE(source.description.empty()) << source.name;
    }
    auto headset =
        std::find_if(sources.begin(), sources.end(), [](auto& s) { return s.name == kHeadset; });
    ASSERT_NE(headset, sources.end());
    EXPECT_EQ(headset->description, kHeadsetDescription);
}

// The capture records the chosen source, and only it; without a choice, the default.
TEST_F(MicrophoneChoiceDesktop, RecordsTheChosenSource) {
    struct Case {
        std::string chosen;
        std::string playedInto;
        bool heard;
    };
    const std::vector<Case> cases = {
        {kHeadset, kHeadsetSink, true},
        {kHeadset, defaultSink(), false},
        {"", defaultSink(), true},
        {"", kHeadsetSink, false},
        {"no-such-source", defaultSink(), true}, // a choice that is not there: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("chosen \"" + c.chosen + "\", tone into " + c.playedInto);
        server_.choose(c.chosen);
        Capture capture(server_);
        ASSERT_TRUE(capture.start());
        // The idle null sink may take a couple of seconds to hand over its first sound.
        ASSERT_TRUE(test::waitFor([&] { return capture.chunks() > 0; }, 10));
        auto tone = player(c.playedInto, 3.0);
        const bool heard = test::waitFor([&] { return capture.peak() > 0.2f; }, 2.5);
        EXPECT_EQ(heard, c.heard) << "peak " << capture.peak();
    }
}

TEST_F(MicrophoneChoiceDesktop, FallsBackToTheDefaultWhenTheChosenSourceGoes) {
    server_.choose(kHeadset);
    const int before = listings_;
    ASSERT_EQ(pactl({"unload-module", modules_.back()}), 0);
    modules_.pop_back();
    ASSERT_TRUE(test::waitFor([&] { return !server_.has(kHeadset); }));
    EXPECT_GT(listings_.load(), before) << "nobody was told the list changed";
    EXPECT_EQ(server_.descriptionOf(kHeadset), kHeadsetDescription) << "for the notice";

    Capture capture(server_);
    ASSERT_TRUE(capture.start()) << "no fallback to the default source";
    ASSERT_TRUE(test::waitFor([&] { return capture.chunks() > 0; }, 10));
    auto tone = player(defaultSink(), 3.0);
    EXPECT_TRUE(test::waitFor([&] { return capture.peak() > 0.2f; }, 2.5));
}

// A monitor is said at once; a muted source at once, and no more once unmuted; silence once
// the first fifth of a second came all zero, and no more once sound arrives.
TEST_F(MicrophoneChoiceDesktop, WarnsOfMonitorsMutedSourcesAndSilence) {
    struct Case {
        std::string source;
        bool muted;
        InputWarning first;
    };
    const std::vector<Case> cases = {
        {kHeadsetSink + ".monitor", false, InputWarning::monitor},
        {kHeadset, true, InputWarning::muted},
        {kHeadset, false, InputWarning::silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + (c.muted ? " muted" : ""));
        ASSERT_EQ(pactl({"set-source-mute", kHeadset, c.muted ? "1" : "0"}), 0);
        ASSERT_TRUE(test::waitFor([&] {
            const auto sources = server_.sources();
            return std::any_of(sources.begin(), sources.end(),
                               [&](auto& s) { return s.name == kHeadset && s.muted == c.muted; });
        }));
        server_.choose(c.source);
        Capture capture(server_);
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(test::waitFor([&] { return !warnings().empty(); }, 10)) << "no warning at all";
        EXPECT_EQ(warnings().front(), c.first);
        if (c.first == InputWarning::monitor) {
            continue;
        }
        if (c.muted) {
            ASSERT_EQ(pactl({"set-source-mute", kHeadset, "0"}), 0);
        }
        auto tone = player(kHeadsetSink, 3.0);
        EXPECT_TRUE(test::waitFor([&] { return warnings().back() == InputWarning::none; }, 10))
            << "the warning stays after the sound came: " << static_cast<int>(warnings().back());
    }
}

} // namespace
} // namespace vozmo
