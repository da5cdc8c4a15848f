// Vozmo's own cost for one dictation through servers on another machine: a transcription and a
// polish over HTTPS with a key, each a fresh TLS connection as in the application, minus the
// time the stand-in servers say they spent answering. What is left is ours: building the
// requests, the TLS handshakes (both ends: the stand-in's share of them is not subtracted) and
// reading the answers. Loopback stands in for the network, whose round trip is not ours.
#include "polish_speed.h"
#include "polisher.h"
#include "standin.h"
#include "temp_home.h"
#include "transcribe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace vozmo;

const std::string kKey = "clave-de-banco";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The seconds the stand-in spent on its last answer.
double lastAnswerSeconds(const test::StandinDir& dir, test::StandinKind kind) {
    double seconds = -1;
    for (const auto& entry : dir.records(kind)) {
        if (entry.value("event", "") == "answered") {
            seconds = entry.value("seconds", 0.0);
        }
    }
    return seconds;
}

} // namespace

int main() {
    test::TempHome home;
    ensureSupport();
    test::StandinDir dir;
    const auto cert = dir.path() / "cert.pem";
    const auto key = dir.path() / "key.pem";
    const std::vector<std::string> openssl = {"/usr/bin/openssl",
                                              "req",
                                              "-x509",
                                              "-newkey",
                                              "ec",
                                              "-pkeyopt",
                                              "ec_paramgen_curve:prime256v1",
                                              "-nodes",
                                              "-days",
                                              "1",
                                              "-subj",
                                              "/CN=127.0.0.1",
                                              "-addext",
                                              "subjectAltName=IP:127.0.0.1",
                                              "-keyout",
                                              key.string(),
                                              "-out",
                                              cert.string()};
    test::ChildProcess made(openssl, {}, dir.path() / "openssl.out");
    const auto status = made.wait(std::chrono::seconds(60));
    if (!status || *status != 0) {
        std::fprintf(stderr, "remote_bench: openssl could not make the certificate\n");
        return 1;
    }
    ::setenv("VOZMO_STANDIN_TLS_CERT", cert.c_str(), 1);
    ::setenv("VOZMO_STANDIN_TLS_KEY", key.c_str(), 1);
    ::setenv("VOZMO_STANDIN_API_KEY", kKey.c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    dir.configure(test::StandinKind::Whisper, {{"text", " una nota\n"}, {"record_bodies", false}});
    dir.configure(test::StandinKind::Llama, {{"content", "Una nota."}, {"record_bodies", false}});
    test::Standin whisper(test::StandinKind::Whisper, dir);
    test::Standin llama(test::StandinKind::Llama, dir);
    if (!whisper.waitUntilListening() || !llama.waitUntilListening()) {
        std::fprintf(stderr, "remote_bench: the stand-ins did not start\n");
        return 1;
    }

    SpeechTarget speech;
    speech.url = "https://127.0.0.1:" + std::to_string(whisper.port()) + "/inference";
    speech.apiKey = kKey;
    speech.connectTimeoutSeconds = 3;
    speech.host = "127.0.0.1";
    Polisher::PolishTarget polish;
    polish.url = "https://127.0.0.1:" + std::to_string(llama.port()) + "/v1/chat/completions";
    polish.apiKey = kKey;
    polish.connectTimeoutSeconds = 3;
    polish.host = "127.0.0.1";
    const std::vector<float> audio(5 * 16000, 0.01f); // a five-second dictation
    PolishSpeed speed;

    std::vector<double> ours;
    for (int i = 0; i < 11; ++i) {
        const auto start = Clock::now();
        auto answer = transcribeAt(speech, audio, "es", "", 0, 30, {});
        if (!answer.transcript) {
            std::fprintf(stderr, "remote_bench: transcription failed (%s)\n",
                         answer.transcript.error().detail.c_str());
            return 1;
        }
        auto polished = polishMeasured(speed, *answer.transcript, {}, polish, 30, {});
        const double total = std::chrono::duration<double>(Clock::now() - start).count();
        if (!polished) {
            std::fprintf(stderr, "remote_bench: polish failed (%s)\n",
                         polished.error().detail.c_str());
            return 1;
        }
        const double servers = lastAnswerSeconds(dir, test::StandinKind::Whisper) +
                               lastAnswerSeconds(dir, test::StandinKind::Llama);
        if (i > 0) { // the first pays for loading the system's TLS library and certificates
            ours.push_back(total - servers);
        }
    }
    std::printf("remote_round_trip: %.1f ms (target <= 20 ms)\n", median(ours) * 1e3);
    return 0;
}
