#pragma once

#include "error.h"

#include <optional>
#include <string>
#include <string_view>

namespace vozmo {

// Which of the two servers an address is for.
enum class ServerUse { speech, polish };

// How a speech server is spoken to.
enum class SpeechApi {
    inference,     // whisper-server: POST /inference
    transcriptions // OpenAI style: POST /v1/audio/transcriptions
};

// A server on another machine, checked: where each request goes and how the user sees it.
struct RemoteServer {
    ServerUse use = ServerUse::speech;
    std::string endpoint; // the full address of the work requests
    std::string host;     // for the menu and the log: no path, no key
    bool https = false;
    SpeechApi speechApi = SpeechApi::inference;
};

// Checks what the user typed as a server address. Empty means the local server (absent). The
// path says the kind of server: for speech, nothing (or "/") is whisper-server and "/inference"
// is added; ".../v1" or ".../audio/transcriptions" is an OpenAI-style server; ".../inference" is
// whisper-server. For polishing, nothing, "/", ".../v1" or ".../chat/completions" (an
// OpenAI-style chat server). Plain http is taken only for this machine (localhost, 127.0.0.0/8,
// ::1) and, when `localNetwork` is ticked, for host names and private addresses (10/8, 172.16/12,
// 192.168/16, 169.254/16, 100.64/10, fc00::/7, fe80::/10): audio and text must not cross
// another network unencrypted. Refused: Error::serverAddressRefused, the Spanish reason as
// detail.
Result<std::optional<RemoteServer>> checkServerAddress(std::string_view text, ServerUse use,
                                                       bool localNetwork);

// The address is this machine (a name "localhost" or a loopback address).
bool isLoopbackHost(std::string_view host);
// A private, shared or link-local IPv4 or IPv6 address, written as numbers.
bool isPrivateAddress(std::string_view host);

} // namespace vozmo
