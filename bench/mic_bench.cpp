// The real application with its microphone muted: from the dictation key's press to the panel
// saying so, over a few presses. The mute is known before the press, as the sound server tells
// of it when it happens, so the figure is the application's own delay.
#include "harness.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace t = vozmo::test;

const std::string kSource = "vmic"; // the test desktop's default source
const std::string kWarning = "Escuchando · El micrófono está silenciado";

bool pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {t::programPath("pactl")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return t::runProgram(argv, 10s) == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qt(argc, argv);
    constexpr int kPresses = 10;
    t::Desk desk;
    t::StandinDir standins;
    t::AppHome home;
    if (!desk.connected() || !pactl({"set-source-mute", kSource, "1"})) {
        std::printf("mic_warning_latency: failed (no desktop)\n");
        return 1;
    }
    std::vector<double> latencies;
    {
        t::RunningApp app(home, standins);
        t::HudWatch hud(desk, app.pid());
        if (app.waitForLog("whisper listo en", 0, 90s) &&
            hud.waitFor("Listo · mantén Alt derecha", 0, 20s)) {
            for (int i = 0; i < kPresses; ++i) {
                t::waitUntil([&] { return !hud.panelVisible(); }, 10s);
                const auto from = hud.mark();
                const double down = t::monotonicSeconds();
                desk.key(t::kDictationKey, true);
                if (hud.waitFor(kWarning, from, 5s)) {
                    latencies.push_back((*hud.firstSeen(kWarning, from) - down) * 1000.0);
                }
                t::pumpFor(300ms);
                desk.key(t::kDictationKey, false);
            }
        }
        desk.key(t::kDictationKey, false);
        if (latencies.size() < kPresses) {
            std::fprintf(stderr, "mic_bench: %zu of %d warnings seen; the panel showed %s\n",
                         latencies.size(), kPresses, hud.shownSince(0).c_str());
        }
    }
    pactl({"set-source-mute", kSource, "0"});
    if (latencies.size() < kPresses) {
        std::printf("mic_warning_latency: failed\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    std::fprintf(stderr, "mic_bench: fastest %.0f ms, slowest %.0f ms over %d presses\n",
                 latencies.front(), latencies.back(), kPresses);
    // The median, read through a 30 ms poll of the panel's title.
    std::printf("mic_warning_latency: %.0f ms (target <= 500 ms)\n", latencies[kPresses / 2]);
    return 0;
}
