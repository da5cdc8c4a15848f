// What the user may type as the address of a server on another machine, and what each
// address becomes.
#include "server_url.h"

#include <gtest/gtest.h>

namespace vozmo {
namespace {

struct Accepted {
    const char* typed;
    ServerUse use;
    bool localNetwork;
    const char* endpoint;
    const char* host;
    SpeechApi api;
};

TEST(ServerAddress, AcceptedAddressesBecomeTheirWorkEndpoint) {
    const auto speech = ServerUse::speech;
    const auto polish = ServerUse::polish;
    const auto inference = SpeechApi::inference;
    const auto openAi = SpeechApi::transcriptions;
    const Accepted cases[] = {
        {"https://gpu.example.org:8178", speech, false, "https://gpu.example.org:8178/inference",
         "gpu.example.org:8178", inference},
        {"  HTTPS://GPU.example.org/  ", speech, false, "https://gpu.example.org/inference",
         "gpu.example.org", inference},
        {"https://gpu.example.org/whisper/inference", speech, false,
         "https://gpu.example.org/whisper/inference", "gpu.example.org", inference},
        {"https://gpu.example.org/v1", speech, false,
         "https://gpu.example.org/v1/audio/transcriptions", "gpu.example.org", openAi},
        {"https://gpu.example.org/api/v1/audio/transcriptions/", speech, false,
         "https://gpu.example.org/api/v1/audio/transcriptions", "gpu.example.org", openAi},
        {"https://gpu.example.org:8179", polish, false,
         "https://gpu.example.org:8179/v1/chat/completions", "gpu.example.org:8179", inference},
        {"https://gpu.example.org/ollama/v1", polish, false,
         "https://gpu.example.org/ollama/v1/chat/completions", "gpu.example.org", inference},
        {"https://gpu.example.org/v1/chat/completions", polish, false,
         "https://gpu.example.org/v1/chat/completions", "gpu.example.org", inference},
        // Plain http on this machine, and on the local network when the user says so.
        {"http://127.0.0.1:9000", speech, false, "http://127.0.0.1:9000/inference",
         "127.0.0.1:9000", inference},
        {"http://localhost:9000", polish, false, "http://localhost:9000/v1/chat/completions",
         "localhost:9000", inference},
        {"http://[::1]:9000", speech, false, "http://[::1]:9000/inference", "[::1]:9000",
         inference},
        {"http://192.168.1.20:8178", speech, true, "http://192.168.1.20:8178/inference",
         "192.168.1.20:8178", inference},
        {"http://10.0.0.5", speech, true, "http://10.0.0.5/inference", "10.0.0.5", inference},
        {"http://172.31.255.1:1", speech, true, "http://172.31.255.1:1/inference", "172.31.255.1:1",
         inference},
        {"http://[fd12::5]:8178/v1", speech, true, "http://[fd12::5]:8178/v1/audio/transcriptions",
         "[fd12::5]:8178", openAi},
        {"http://escritorio.lan:8179", polish, true,
         "http://escritorio.lan:8179/v1/chat/completions", "escritorio.lan:8179", inference},
        {"https://[2001:db8::1]:65535", speech, false, "https://[2001:db8::1]:65535/inference",
         "[2001:db8::1]:65535", inference},
    };
    for (const Accepted& c : cases) {
        auto checked = checkServerAddress(c.typed, c.use, c.localNetwork);
        ASSERT_TRUE(checked) << c.typed << ": " << checked.error().detail;
        ASSERT_TRUE(checked->has_value()) << c.typed;
        const RemoteServer& server = **checked;
        EXPECT_EQ(server.endpoint, c.endpoint) << c.typed;
        EXPECT_EQ(server.host, c.host) << c.typed;
        EXPECT_EQ(server.https, std::string_view(c.endpoint).starts_with("https:")) << c.typed;
        if (c.use == ServerUse::speech) {
            EXPECT_EQ(server.speechApi, c.api) << c.typed;
        }
    }
}

TEST(ServerAddress, EmptyMeansTheLocalServer) {
    for (const char* typed : {"", "   ", "\t"}) {
        auto checked = checkServerAddress(typed, ServerUse::speech, false);
        ASSERT_TRUE(checked) << '"' << typed << '"';
        EXPECT_FALSE(checked->has_value());
    }
}

struct Refused {
    const char* typed;
    ServerUse use;
    bool localNetwork;
    const char* reason; // a part of the Spanish reason
};

TEST(ServerAddress, RefusedAddressesSayWhyInSpanish) {
    const auto speech = ServerUse::speech;
    const auto polish = ServerUse::polish;
    const Refused cases[] = {
        // Audio and text must not cross another network in the clear.
        {"http://gpu.example.org:8178", speech, false, "usa https://"},
        {"http://192.168.1.20:8178", speech, false, "Red local"},
        {"http://8.8.8.8:8178", speech, true, "no es una dirección de la red local"},
        {"http://[2001:db8::1]:8178", speech, true, "no es una dirección de la red local"},
        {"http://172.32.0.1", speech, true, "no es una dirección de la red local"},
        {"gpu.example.org:8178", speech, false, "https://"},
        {"ftp://gpu.example.org", speech, false, "https://"},
        {"file:///etc/passwd", speech, false, "https://"},
        // A password in the address would be kept in the preferences in the clear.
        {"https://user:secreto@gpu.example.org", speech, false, "usuario ni contraseña"},
        {"https://gpu.example.org:0", speech, false, "puerto"},
        {"https://gpu.example.org:65536", speech, false, "puerto"},
        {"https://gpu.example.org:80a", speech, false, "puerto"},
        {"https://gpu.example.org:", speech, false, "puerto"},
        {"https://", speech, false, "falta el nombre"},
        {"https:///v1", polish, false, "falta el nombre"},
        {"https://gpu example.org", speech, false, "espacios"},
        {"https://gpu_box.example.org", speech, false, "no es válido"},
        {"https://999.1.1.1", speech, false, "IP no es válida"},
        {"https://[::1", speech, false, "]"},
        {"https://[zz::1]:80", speech, false, "IPv6"},
        {"https://gpu.example.org/v1?key=1", polish, false, "(?)"},
        {"https://gpu.example.org/#x", polish, false, "(#)"},
        {"https://gpu.example.org/otra/cosa", speech, false, "/inference"},
        {"https://gpu.example.org/inference", polish, false, "/v1"},
    };
    for (const Refused& c : cases) {
        auto checked = checkServerAddress(c.typed, c.use, c.localNetwork);
        ASSERT_FALSE(checked) << c.typed;
        EXPECT_EQ(checked.error().kind, Error::Kind::serverAddressRefused) << c.typed;
        EXPECT_NE(checked.error().detail.find(c.reason), std::string::npos)
            << c.typed << " gave: " << checked.error().detail;
        EXPECT_EQ(userMessage(checked.error()), "Dirección no válida: " + checked.error().detail);
    }
}

TEST(ServerAddress, LoopbackAndPrivateAddresses) {
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"localhost.example.org", "128.0.0.1", "::2", "10.0.0.1", ""}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"10.1.2.3", "172.16.0.1", "172.31.9.9", "192.168.0.1", "169.254.3.4",
                             "100.64.0.1", "100.127.255.255", "fd00::1", "fc00::1", "fe80::1"}) {
        EXPECT_TRUE(isPrivateAddress(host)) << host;
    }
    for (const char* host : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.128.0.1", "8.8.8.8",
                             "2001:db8::1", "::1", "casa.lan"}) {
        EXPECT_FALSE(isPrivateAddress(host)) << host;
    }
}

} // namespace
} // namespace vozmo
