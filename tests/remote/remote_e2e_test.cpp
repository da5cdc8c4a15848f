// The application with its servers on another machine: the stand-in servers run in a network
// namespace of this test, reached over a veth pair on private addresses, with TLS (a
// certificate made here and trusted through CURL_CA_BUNDLE) and a key. The local stand-ins stay
// on PATH for the fallback.
#include "harness_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vozmo {
namespace {

using namespace std::chrono_literals;
using test::AppHome;
using test::kDictationKey;
using test::StandinKind;
using test::waitUntil;

const std::string kKey = "clave-de-prueba-9f3";
const int kSpeechPort = 8443;
const int kPolishPort = 8444;

bool run(const std::vector<std::string>& argv) {
    return test::runProgram(argv, 20s) == 0;
}

// A network namespace joined to this one by a veth pair: 10.231.N.1 here, 10.231.N.2 there.
class RemoteNetwork {
public:
    RemoteNetwork() {
        const std::string id = std::to_string(::getpid());
        name_ = "vozmo-rm-" + id;
        here_ = "vzr" + id + "a";
        there_ = "vzr" + id + "b";
        const std::string net = "10.231." + std::to_string(::getpid() % 250) + ".";
        hereAddress_ = net + "1";
        address_ = net + "2";
        const std::string ip = test::programPath("ip");
        ok_ =
            run({ip, "netns", "add", name_}) &&
            run({ip, "link", "add", here_, "type", "veth", "peer", "name", there_}) &&
            run({ip, "link", "set", there_, "netns", name_}) &&
            run({ip, "addr", "add", hereAddress_ + "/30", "dev", here_}) &&
            run({ip, "link", "set", here_, "up"}) &&
            run({ip, "netns", "exec", name_, ip, "addr", "add", address_ + "/30", "dev", there_}) &&
            run({ip, "netns", "exec", name_, ip, "link", "set", there_, "up"});
    }
    ~RemoteNetwork() {
        const std::string ip = test::programPath("ip");
        run({ip, "link", "del", here_}); // takes its peer along
        run({ip, "netns", "del", name_});
    }
    RemoteNetwork(const RemoteNetwork&) = delete;
    RemoteNetwork& operator=(const RemoteNetwork&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    const std::string& address() const { return address_; }

private:
    std::string name_, here_, there_, hereAddress_, address_;
    bool ok_ = false;
};

class RemoteE2e : public test::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(net_.ok()) << "could not make the network namespace (root and iproute2)";
        cert_ = remoteDir_.path() / "cert.pem";
        certKey_ = remoteDir_.path() / "key.pem";
        ASSERT_TRUE(run({test::programPath("openssl"), "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                         "/CN=vozmo-remote", "-addext", "subjectAltName=IP:" + net_.address(),
                         "-keyout", certKey_.string(), "-out", cert_.string()}));
        // Inherited by the application: the one authority it trusts besides the system's.
        ::setenv("CURL_CA_BUNDLE", cert_.c_str(), 1);
    }

    void TearDown() override {
        AppFixture::TearDown();
        ::unsetenv("CURL_CA_BUNDLE");
    }

    void endMore() override { remote_.clear(); }

    std::string host(int port) const { return net_.address() + ":" + std::to_string(port); }

    // One stand-in inside the namespace, serving HTTPS on the remote address with the key.
    void startRemote(StandinKind kind, int port) {
        const auto listening = [&] {
            int count = 0;
            for (const auto& entry : remoteDir_.records(kind)) {
                count += entry.value("event", "") == "listening";
            }
            return count;
        };
        const int before = listening();
        std::vector<std::string> argv = {test::programPath("ip"), "netns", "exec", net_.name(),
                                         test::standinExecutable(kind).string()};
        for (const auto& argument : test::standinArguments(kind, remoteDir_.model(), port)) {
            argv.push_back(argument);
        }
        remote_.push_back(std::make_unique<test::ChildProcess>(
            argv,
            std::map<std::string, std::string>{{"VOZMO_STANDIN_DIR", remoteDir_.path().string()},
                                               {"VOZMO_STANDIN_HOST", net_.address()},
                                               {"VOZMO_STANDIN_TLS_CERT", cert_.string()},
                                               {"VOZMO_STANDIN_TLS_KEY", certKey_.string()},
                                               {"VOZMO_STANDIN_API_KEY", kKey}}));
        ASSERT_TRUE(waitUntil([&] { return listening() > before; }, 30s))
            << "the remote stand-in never listened";
    }

    // The account with both servers elsewhere and `key` in the key file.
    void launch(const std::string& speechAddress, const std::string& polishAddress,
                const std::string& key) {
        home_ = std::make_unique<AppHome>(AppHome::Options{
            .prefs = {{"speechServer", speechAddress}, {"polishServer", polishAddress}}});
        const auto keys = home_->prefsFile().parent_path() / "claves.json";
        std::ofstream(keys) << nlohmann::json{{"speech", key}, {"polish", key}}.dump();
        ::chmod(keys.c_str(), 0600);

        target_ = std::make_unique<test::Target>(desk_);
        ASSERT_TRUE(target_->ready()) << "the target window never got the focus";
        app_ = std::make_unique<test::RunningApp>(*home_, standins_);
        ASSERT_TRUE(app_->process().started());
        hud_ = std::make_unique<test::HudWatch>(desk_, app_->pid());
        ASSERT_TRUE(app_->waitForLog("Vozmo iniciado. Accesibilidad: true", 0, 30s));
        ASSERT_TRUE(waitUntil([&] { return desk_.activePid() == target_->pid(); }, 10s));
    }

    void holdAndSpeak() {
        if (!speech_) {
            speech_ = test::speechWav(home_->root(), "Una nota para el otro equipo.");
        }
        ASSERT_TRUE(speech_) << "espeak-ng could not speak";
        const auto from = hud_->mark();
        ASSERT_TRUE(desk_.key(kDictationKey, true));
        ASSERT_TRUE(hud_->waitFor("Escuchando", from)) << hud_->shownSince(from);
        ASSERT_TRUE(test::play(*speech_));
        ASSERT_TRUE(desk_.key(kDictationKey, false));
    }

    bool targetShows(const std::string& text, std::chrono::milliseconds limit = 40s) {
        return waitUntil([&] { return target_->text() == text; }, limit);
    }

    RemoteNetwork net_;
    test::StandinDir remoteDir_; // the other machine's stand-ins
    std::filesystem::path cert_, certKey_;
    std::vector<std::unique_ptr<test::ChildProcess>> remote_;
    std::optional<std::filesystem::path> speech_;
};

TEST_F(RemoteE2e, DictationGoesThroughTheRemoteServersWithTheKey) {
    remoteDir_.configure(StandinKind::Whisper, {{"text", " una nota para el otro equipo\n"}});
    remoteDir_.configure(StandinKind::Llama, {{"content", "¡Una nota para el otro equipo!"}});
    standins_.configure(StandinKind::Whisper, {{"text", " texto del equipo local\n"}});
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Whisper, kSpeechPort));
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Llama, kPolishPort));
    // The OpenAI-style path for speech, the plain address for polishing.
    ASSERT_NO_FATAL_FAILURE(
        launch("https://" + host(kSpeechPort) + "/v1", "https://" + host(kPolishPort), kKey));
    ASSERT_TRUE(app_->waitForLog("Voz: el servidor " + host(kSpeechPort) + " responde"));
    ASSERT_TRUE(app_->waitForLog("IA: el servidor " + host(kPolishPort) + " responde"));

    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    EXPECT_TRUE(targetShows("¡Una nota para el otro equipo!"))
        << "the target holds " << target_->text().value_or("?");

    const auto speech = remoteDir_.requests(StandinKind::Whisper, "/v1/audio/transcriptions");
    ASSERT_FALSE(speech.empty());
    for (const auto& request : speech) {
        EXPECT_EQ(test::recordedHeader(request, "Authorization"), "Bearer " + kKey);
        EXPECT_EQ(request["fields"].value("model", ""), "whisper-1");
        EXPECT_EQ(request["fields"].value("language", ""), "es");
    }
    const auto polish = remoteDir_.requests(StandinKind::Llama, "/v1/chat/completions");
    ASSERT_EQ(polish.size(), 1u) << "a remote model is not warmed up by us";
    EXPECT_EQ(test::recordedHeader(polish[0], "Authorization"), "Bearer " + kKey);
    EXPECT_TRUE(app_->standinPids().empty()) << "a local server was started";
    EXPECT_EQ(app_->log().find(kKey), std::string::npos) << "the key reached the log";
    std::ifstream prefs(home_->prefsFile());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(prefs), {}).find(kKey), std::string::npos);
}

TEST_F(RemoteE2e, AWrongKeySaysSoAndKeepsTheRecording) {
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Whisper, kSpeechPort));
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Llama, kPolishPort));
    ASSERT_NO_FATAL_FAILURE(
        launch("https://" + host(kSpeechPort), "https://" + host(kPolishPort), "otra-clave"));
    const auto from = hud_->mark();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    const std::string said = "El servidor " + host(kSpeechPort) +
                             " rechazó la clave: revísala en la configuración y usa «Reintentar "
                             "el último dictado» en el menú";
    EXPECT_TRUE(hud_->waitFor(said, from, 30s)) << hud_->shownSince(from);
    const auto refused = remoteDir_.requests(StandinKind::Whisper, "/inference");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back().value("refused", ""), "api_key");
    EXPECT_TRUE(app_->standinPids().empty()) << "a refused key is no reason to fall back";
    EXPECT_EQ(target_->text(), "");
}

TEST_F(RemoteE2e, ASilentRemoteFallsBackToTheLocalServerAndSaysSo) {
    standins_.configure(StandinKind::Whisper, {{"text", " texto del equipo local\n"}});
    // Nothing listens there: the remote machine is up but its servers are not.
    ASSERT_NO_FATAL_FAILURE(
        launch("https://" + host(kSpeechPort), "https://" + host(kPolishPort), kKey));
    ASSERT_TRUE(app_->waitForLog("Voz: el servidor " + host(kSpeechPort) + " no responde"));
    EXPECT_TRUE(app_->standinPids().empty()) << "a local server started before it was needed";

    const auto from = hud_->mark();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    EXPECT_TRUE(hud_->waitFor(
        "El servidor " + host(kSpeechPort) + " no responde: se usa el de este equipo", from, 30s))
        << hud_->shownSince(from);
    EXPECT_TRUE(targetShows("texto del equipo local", 90s))
        << "the target holds " << target_->text().value_or("?");
    EXPECT_FALSE(standins_.requests(StandinKind::Whisper, "/inference").empty());
    EXPECT_TRUE(app_->waitForLog("Voz: el servidor " + host(kSpeechPort) +
                                 " no responde; se usa el local"));
}

TEST_F(RemoteE2e, ACertificateThatDoesNotPassSendsNothingThere) {
    standins_.configure(StandinKind::Whisper, {{"text", " texto del equipo local\n"}});
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Whisper, kSpeechPort));
    ASSERT_NO_FATAL_FAILURE(startRemote(StandinKind::Llama, kPolishPort));
    // Only the system's authorities: the test's own certificate is a stranger now.
    ::setenv("CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
    ASSERT_NO_FATAL_FAILURE(
        launch("https://" + host(kSpeechPort), "https://" + host(kPolishPort), kKey));
    const auto from = hud_->mark();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    EXPECT_TRUE(hud_->waitFor("El certificado de " + host(kSpeechPort) +
                                  " no es válido: se usa el de este equipo",
                              from, 30s))
        << hud_->shownSince(from);
    EXPECT_TRUE(targetShows("texto del equipo local", 90s))
        << "the target holds " << target_->text().value_or("?");
    EXPECT_TRUE(remoteDir_.requests(StandinKind::Whisper).empty())
        << "a request reached a server whose certificate did not pass";
    EXPECT_TRUE(remoteDir_.requests(StandinKind::Llama).empty());
}

} // namespace
} // namespace vozmo
