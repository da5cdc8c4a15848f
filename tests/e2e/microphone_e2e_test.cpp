// The microphone as the user meets it: a second microphone (a null sink and a virtual source over
// its monitor) beside the test desktop's default one, chosen in the preferences; the stand-in
// speech server hears tone words, so its transcript tells which source was recorded. What the
// panel warned of is read from its window title.
#include "harness_fixture.h"
#include "wav.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace vozmo {
namespace {

using namespace std::chrono_literals;
using test::AppHome;
using test::kDictationKey;
using test::StandinKind;
using test::waitUntil;

const std::string kDefaultSource = "vmic"; // tests/desktop/with-desktop
const std::string kHeadsetSink = "vozmo_headset_sink";
const std::string kHeadset = "vozmo_headset";
const std::string kHeadsetDescription = "Auriculares de prueba";
const std::string kListening = "Escuchando";

std::string testSink() {
    const char* sink = std::getenv("VOZMO_TEST_SINK");
    return sink != nullptr ? sink : "vsink";
}

class MicrophoneE2e : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(load({"module-null-sink", "sink_name=" + kHeadsetSink}));
        ASSERT_TRUE(
            load({"module-virtual-source", "source_name=" + kHeadset,
                  "master=" + kHeadsetSink + ".monitor",
                  "source_properties='device.description=\"" + kHeadsetDescription + "\"'"}));
    }

    void TearDown() override {
        AppFixture::TearDown();
        pactl({"set-source-mute", kDefaultSource, "0"});
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            pactl({"unload-module", *it});
        }
    }

    static bool pactl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), test::programPath("pactl"));
        return test::runProgram(arguments, 10s) == 0;
    }

    bool load(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {test::programPath("pactl"), "load-module"});
        const auto index = test::programOutput(arguments);
        if (!index) {
            return false;
        }
        modules_.push_back(index->substr(0, index->find_first_of(" \n")));
        return true;
    }

    // A private account whose preferences choose `microphone`, the target window, then the
    // application, until it is ready to dictate.
    void launch(const std::string& microphone) {
        standins_.configure(StandinKind::Whisper, {{"tone_words", test::toneWordNames()}});
        home_ = std::make_unique<AppHome>(
            AppHome::Options{.polish = false, .prefs = {{"microphone", microphone}}});
        target_ = std::make_unique<test::Target>(desk_);
        ASSERT_TRUE(target_->ready()) << "the target window never got the focus";
        ASSERT_EQ(test::launchApp(desk_, *home_, standins_, *target_, false, app_, hud_), "");
        ASSERT_TRUE(hud_->waitFor("Listo · mantén Alt derecha", 0, 20s)) << hud_->shownSince(0);
    }

    std::filesystem::path toneWav(const std::string& name,
                                  const std::vector<test::TonePhrase>& phrases) {
        const auto wav = home_->root() / (name + ".wav");
        std::ofstream(wav, std::ios::binary) << *wavData(test::toneWordAudio(phrases));
        return wav;
    }

    static std::vector<std::string> playInto(const std::string& sink,
                                             const std::filesystem::path& wav) {
        // A generous buffer: a player that misses its turn on a loaded machine leaves a gap,
        // and a gap splits a tone word in two.
        return {test::programPath("paplay"), "--latency-msec=500", "--device=" + sink,
                wav.string()};
    }

    // Holds the key while each file plays into its sink, all at once, then lets it go; the
    // text the target then holds.
    std::string dictate(const std::vector<std::pair<std::string, std::filesystem::path>>& sounds) {
        EXPECT_TRUE(target_->setText(""));
        const auto from = hud_->mark();
        EXPECT_TRUE(desk_.key(kDictationKey, true));
        EXPECT_TRUE(hud_->waitFor(kListening, from)) << hud_->shownSince(from);
        {
            std::vector<std::unique_ptr<test::ChildProcess>> players;
            for (const auto& [sink, wav] : sounds) {
                players.push_back(std::make_unique<test::ChildProcess>(playInto(sink, wav)));
            }
            for (auto& player : players) {
                player->wait(30s);
            }
        }
        test::pumpFor(300ms);
        EXPECT_TRUE(desk_.key(kDictationKey, false));
        std::optional<std::string> text;
        waitUntil(
            [&] {
                text = target_->text();
                return text && !text->empty();
            },
            30s);
        return text.value_or("");
    }

    std::vector<std::string> modules_;
};

// Whether every word of `heard` is one of `phrases`, and there is one at least: which source
// was recorded, whatever a gap in the sound did to the words' count.
testing::AssertionResult onlyWordsOf(const std::string& heard,
                                     const std::vector<test::TonePhrase>& phrases) {
    const std::string allowed = " " + test::toneTranscript(phrases) + " ";
    std::istringstream words(heard);
    int count = 0;
    for (std::string word; words >> word; ++count) {
        if (allowed.find(" " + word + " ") == std::string::npos) {
            return testing::AssertionFailure() << "\"" << word << "\" in \"" << heard << "\"";
        }
    }
    if (count == 0) {
        return testing::AssertionFailure() << "nothing heard";
    }
    return testing::AssertionSuccess();
}

// Words played into both microphones at once: only the chosen one's reach the speech server.
// Unplugged, it gives way to the default one, and the user is told.
TEST_F(MicrophoneE2e, RecordsTheChosenMicrophoneAndFallsBackWhenItGoes) {
    ASSERT_NO_FATAL_FAILURE(launch(kHeadset));
    const std::vector<test::TonePhrase> intoHeadset = {{{1, 2}}};
    const std::vector<test::TonePhrase> intoDefault = {{{4, 5}}};
    const auto headsetWav = toneWav("headset", intoHeadset);
    const auto defaultWav = toneWav("default", intoDefault);

    EXPECT_TRUE(
        onlyWordsOf(dictate({{kHeadsetSink, headsetWav}, {testSink(), defaultWav}}), intoHeadset));

    const auto logFrom = app_->logSize();
    ASSERT_TRUE(pactl({"unload-module", modules_.back()}));
    modules_.pop_back();
    EXPECT_TRUE(
        app_->waitForLog("Micrófono elegido no disponible: " + kHeadsetDescription, logFrom, 20s))
        << app_->log();

    EXPECT_TRUE(onlyWordsOf(dictate({{testSink(), defaultWav}}), intoDefault));
    EXPECT_EQ(app_->logLines("Micrófono elegido no disponible", logFrom).size(), 1u)
        << "told more than once: " << app_->log();
}

// A muted microphone is said as the recording starts; a silent one once it has sent nothing
// but silence, until sound comes.
TEST_F(MicrophoneE2e, WarnsOfAMutedOrSilentMicrophoneWhileRecording) {
    ASSERT_NO_FATAL_FAILURE(launch(""));
    const std::string muted = kListening + " · El micrófono está silenciado";
    const std::string silent = kListening + " · El micrófono no envía sonido";

    ASSERT_TRUE(pactl({"set-source-mute", kDefaultSource, "1"}));
    test::pumpFor(1s); // the application hears of the mute
    auto from = hud_->mark();
    ASSERT_TRUE(desk_.key(kDictationKey, true));
    EXPECT_TRUE(hud_->waitFor(muted, from, 10s)) << hud_->shownSince(from);
    test::pumpFor(600ms); // held, not tapped: the release ends the recording
    ASSERT_TRUE(desk_.key(kDictationKey, false));
    ASSERT_TRUE(waitUntil([&] { return !hud_->panelVisible(); }, 10s)) << hud_->shownSince(from);

    ASSERT_TRUE(pactl({"set-source-mute", kDefaultSource, "0"}));
    test::pumpFor(1s);
    from = hud_->mark();
    ASSERT_TRUE(desk_.key(kDictationKey, true));
    ASSERT_TRUE(hud_->waitFor(silent, from, 10s)) << hud_->shownSince(from);
    const auto warned = hud_->mark();
    test::ChildProcess tone(playInto(testSink(), toneWav("tone", {{{3}}})));
    EXPECT_TRUE(hud_->waitFor(kListening, warned, 10s))
        << "the warning stayed after sound came: " << hud_->shownSince(from);
    tone.wait(10s);
    ASSERT_TRUE(desk_.key(kDictationKey, false));
    EXPECT_FALSE(hud_->sawSince(muted, from)) << hud_->shownSince(from);
}

} // namespace
} // namespace vozmo
