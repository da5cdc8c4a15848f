// Which server takes a role's requests: the one on another machine while it answers, the local
// one for a while after it did not, and what the menu says about it.
#include "prefs.h"
#include "secret_store.h"
#include "servers.h"
#include "standin.h"
#include "status_menu.h"
#include "temp_home.h"
#include "wait.h"

#include <gtest/gtest.h>

namespace vozmo {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines(const Servers& servers) {
    return servers.remoteLines();
}

TEST(RemoteRouting, ARemoteRoleIsReadyWithoutALocalServerAndFallsBackWhenSilent) {
    test::TempHome home;
    const int port = test::freePort(); // nothing listens there
    const std::string host = "127.0.0.1:" + std::to_string(port);
    Prefs::setServerAddress(ServerUse::speech, "http://" + host + "/v1");
    auto secrets = makeFileSecretStore(home.path() / "claves.json");
    ASSERT_TRUE(secrets->write("speech", "k1"));

    Servers servers;
    servers.loadRemoteSettings(*secrets);
    auto remote = servers.remote(ServerUse::speech);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->server.endpoint, "http://" + host + "/v1/audio/transcriptions");
    EXPECT_EQ(remote->server.speechApi, SpeechApi::transcriptions);
    EXPECT_EQ(remote->apiKey, "k1");
    EXPECT_FALSE(servers.remote(ServerUse::polish)) << "polishing stays local";
    EXPECT_TRUE(servers.whisperReady());
    EXPECT_TRUE(servers.whisperAvailable());
    EXPECT_EQ(servers.waitForWhisper({}, 0ms), Servers::Wait::ready);

    // The probe finds nobody there; the menu says so.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return lines(servers) == std::vector<std::string>{"Voz: " + host + " · sin respuesta"};
        },
        10s))
        << (lines(servers).empty() ? "" : lines(servers)[0]);

    // No local whisper-server in this account: nothing to fall back on, and it says so.
    EXPECT_FALSE(servers.fallBack(ServerUse::speech));
    EXPECT_FALSE(servers.remote(ServerUse::speech)) << "the fallback lasts a while";
    EXPECT_FALSE(servers.whisperReady());
    EXPECT_EQ(lines(servers),
              std::vector<std::string>{"Voz: " + host + " · sin respuesta, se usa el local"});

    // An answer from there takes the role back, with its round trip.
    servers.remoteAnswered(ServerUse::speech, 0.0042);
    EXPECT_TRUE(servers.remote(ServerUse::speech));
    EXPECT_EQ(lines(servers), std::vector<std::string>{"Voz: " + host + " · 4 ms"});

    // The menu puts each such line right under the status line.
    StatusMenuInputs in;
    in.remoteServers = lines(servers);
    const auto items = describeStatusMenu(in);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[1].title, "Voz: " + host + " · 4 ms");
    EXPECT_FALSE(items[1].enabled);
    servers.stop();
}

TEST(RemoteRouting, AnAddressEditedByHandThatIsRefusedLeavesTheLocalServer) {
    test::TempHome home;
    Prefs::setServerAddress(ServerUse::polish, "http://8.8.8.8:8179");
    Prefs::setServerOnLocalNetwork(ServerUse::polish, true);
    auto secrets = makeFileSecretStore(home.path() / "claves.json");
    Servers servers;
    servers.loadRemoteSettings(*secrets);
    EXPECT_FALSE(servers.remote(ServerUse::polish));
    EXPECT_TRUE(lines(servers).empty());
    EXPECT_FALSE(servers.llmReady());
    servers.stop();
}

} // namespace
} // namespace vozmo
