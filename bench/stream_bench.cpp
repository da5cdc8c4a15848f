// Release to text for long dictations, transcribed while they are spoken: the stand-in
// whisper-server hears tone words (so the text shows any word lost or doubled) and takes as long
// as the fast or the accurate speech model on a two-core machine, one request at a time.
#include "bench_app.h"
#include "wav.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using vozmo::test::StandinKind;
namespace t = vozmo::test;

// Seconds of work per second of encoder window, measured with models of the two versions'
// shapes on two cores (the full 30 s window: 3.6 s for Whisper small, 26 s for large-v3-turbo).
constexpr double kFastSpeed = 0.12;
constexpr double kAccurateSpeed = 0.87;

// The pasted text as the stand-in's words: lower case, without punctuation.
std::string words(std::string text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        out += (c == '.' || c == ',') ? ' ' : c;
    }
    return out;
}

struct Dictation {
    double releaseToText = 0;
    bool complete = false;
    std::size_t requests = 0;
};

class Bench {
public:
    bool start() {
        if (!run_.start()) {
            return false;
        }
        if (!run_.app().waitForLog("whisper listo en", 0, 120s)) {
            return fail("the speech server never got ready");
        }
        settle();
        return true;
    }

    std::optional<Dictation> dictate(double seconds, double speed, unsigned seed) {
        standins_.configure(StandinKind::Whisper, {{"tone_words", t::toneWordNames()},
                                                   {"window_seconds", 30.0 * speed},
                                                   {"record_bodies", false}});
        t::Target& target = run_.target();
        if (!target.setText("")) {
            fail("the target did not answer");
            return std::nullopt;
        }
        // Phrases ending in their pause, about `seconds` long; played whole, never cut short.
        const auto phrases = t::tonePhrases(seconds - 0.5, seed);
        const std::vector<float> audio = t::toneWordAudio(phrases);
        const auto wav = home_.root() / "dictation.wav";
        std::ofstream(wav, std::ios::binary) << *vozmo::wavData(audio);
        const auto before = standins_.requests(StandinKind::Whisper, "/inference").size();
        // The key is let go a little after the sound has ended, as a speaker does.
        const t::HeldDictation held =
            t::holdKeyThroughPlayback(desk_, run_.hud(), target, wav, 0.3, 120s);
        if (!held.failure.empty() || !held.pasted) {
            fail(held.failure.empty() ? "no paste arrived" : held.failure);
            return std::nullopt;
        }
        Dictation out;
        out.releaseToText = *held.pasted - held.released;
        out.requests = standins_.requests(StandinKind::Whisper, "/inference").size() - before;
        std::optional<std::string> text;
        t::waitUntil(
            [&] {
                text = target.text();
                return text && !text->empty();
            },
            5s);
        // The words are what must match: case and a closing period are the pipeline's.
        const std::string expected = t::toneTranscript(phrases);
        const std::string difference = t::wordDifference(expected, words(text.value_or("")));
        out.complete = difference.empty();
        std::fprintf(stderr, "stream_bench: %.0f s at %.2f s/s: %.2f s, %zu requests, %s\n",
                     static_cast<double>(audio.size()) / 16000.0, speed, out.releaseToText,
                     out.requests, out.complete ? "text complete" : difference.c_str());
        if (!out.complete) {
            // Where it went wrong: each piece's transcript as the server gave it.
            std::size_t number = 0;
            for (const auto& entry : standins_.records(StandinKind::Whisper)) {
                if (entry.value("event", "") == "answered" && number++ >= before) {
                    std::fprintf(stderr, "stream_bench:   request %d: %s",
                                 entry.value("request_number", 0),
                                 entry.value("text", std::string("(no text)\n")).c_str());
                }
            }
            std::fprintf(stderr, "stream_bench:   pasted: %s\n", text.value_or("").c_str());
        }
        settle();
        return out;
    }

    bool fail(const std::string& why) { return run_.fail(why); }

private:
    void settle() { run_.settle(1s); }

    vozmo::bench::BenchApp run_{"stream_bench", t::AppHome::Options{"es", false, ""}};
    t::StandinDir& standins_ = run_.standins();
    t::AppHome& home_ = run_.home();
    t::Desk& desk_ = run_.desk();
};

void report(const char* name, const std::optional<Dictation>& d, const char* target) {
    if (!d) {
        std::printf("%s: failed\n", name);
    } else {
        std::printf("%s: %.2f s (%s; %zu requests, text %s)\n", name, d->releaseToText, target,
                    d->requests, d->complete ? "complete" : "INCOMPLETE");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    Bench bench;
    if (!bench.start()) {
        std::printf("release_to_text_5s: failed\nrelease_to_text_50s_fast: failed\n"
                    "release_to_text_100s_accurate: failed\n"
                    "release_to_text_100s_accurate_2x: failed\n");
        return 1;
    }
    const auto short5 = bench.dictate(5.0, kAccurateSpeed, 1);
    report("release_to_text_5s", short5,
           "target: one request after the release, as before; accurate model");
    const auto fast50 = bench.dictate(50.0, kFastSpeed, 2);
    report("release_to_text_50s_fast", fast50, "target <= 1.0 s; 7.4 s sent whole");
    const auto accurate100 = bench.dictate(100.0, kAccurateSpeed, 3);
    report("release_to_text_100s_accurate", accurate100,
           "target <= 8 s; sent whole it took about 105 s and was lost");
    // The same model on a machine twice as fast (4 cores): the speed at which the server gets
    // ahead of the speaker.
    const auto accurate100Faster = bench.dictate(100.0, kAccurateSpeed / 2, 3);
    report("release_to_text_100s_accurate_2x", accurate100Faster,
           "no target; the accurate model on a machine twice as fast");
    return short5 && fast50 && accurate100 && accurate100Faster ? 0 : 1;
}
