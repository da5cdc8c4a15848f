// Vozmo's own cost for one dictation through servers on another machine: a transcription and a
// polish over HTTPS with a key, each on a fresh TLS connection as in the application, against
// the same two exchanges made by a bare libcurl client with the bodies built beforehand. The
// servers' time, the network and the TLS handshakes are in both; what is left is ours: encoding
// the audio, building the requests, waiting on them and reading the answers. The two are
// alternated, so that the load of a shared machine falls on both alike.
#include "polish_speed.h"
#include "polisher.h"
#include "standin.h"
#include "temp_home.h"
#include "transcribe.h"

#include <curl/curl.h>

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

size_t keep(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One POST by a bare client: the status, 0 when it failed.
long bareExchange(const std::string& url, const std::string& contentType, const std::string& body,
                  const std::string& caFile) {
    CURL* h = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    headers = curl_slist_append(headers, ("Authorization: Bearer " + kKey).c_str());
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status;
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

    // The bare client's bodies, built once: the same bytes Vozmo sends.
    const std::string boundary = newBoundary();
    const std::string speechBody = *multipartBody(boundary, audio, "es", "");
    const std::string polishBody = Polisher::polishRequest("una nota", {}, polish).body;

    std::vector<double> ours, bare;
    for (int i = 0; i < 12; ++i) {
        auto start = Clock::now();
        auto answer = transcribeAt(speech, audio, "es", "", 0, 30, {});
        if (!answer.transcript) {
            std::fprintf(stderr, "remote_bench: transcription failed (%s)\n",
                         answer.transcript.error().detail.c_str());
            return 1;
        }
        auto polished = polishMeasured(speed, *answer.transcript, {}, polish, 30, {});
        const double oursNow = std::chrono::duration<double>(Clock::now() - start).count();
        if (!polished) {
            std::fprintf(stderr, "remote_bench: polish failed (%s)\n",
                         polished.error().detail.c_str());
            return 1;
        }
        start = Clock::now();
        const long speechStatus = bareExchange(
            speech.url, "multipart/form-data; boundary=" + boundary, speechBody, cert.string());
        const long polishStatus =
            bareExchange(polish.url, "application/json", polishBody, cert.string());
        const double bareNow = std::chrono::duration<double>(Clock::now() - start).count();
        if (speechStatus != 200 || polishStatus != 200) {
            std::fprintf(stderr, "remote_bench: the bare client failed\n");
            return 1;
        }
        if (i > 1) { // the first ones load the TLS library and the certificates
            ours.push_back(oursNow);
            bare.push_back(bareNow);
        }
    }
    const double own = std::max(0.0, median(ours) - median(bare));
    std::printf("remote_round_trip: %.1f ms (target <= 20 ms; %.1f ms vs %.1f ms for a bare "
                "client, TLS on loopback)\n",
                own * 1e3, median(ours) * 1e3, median(bare) * 1e3);
    return 0;
}
